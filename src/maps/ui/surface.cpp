#include "maps/ui/surface.h"

#include <QtDataVisualization/qutils.h>

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QScreen>
#include <QToolBar>
#include <QVBoxLayout>
#include <QtDataVisualization/Q3DCamera>
#include <QtDataVisualization/Q3DScene>
#include <QtDataVisualization/Q3DSurface>
#include <QtDataVisualization/Q3DTheme>
#include <QtDataVisualization/QSurface3DSeries>
#include <QtDataVisualization/QSurfaceDataProxy>
#include <QtDataVisualization/QValue3DAxis>
#include <QtDataVisualization/QValue3DAxisFormatter>
#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>

#include "figure/ui/figure_actions.h"
#include "maps/grid_cells.h"
#include "maps/grid_export.h"
#include "maps/ui/grid_formats.h"
#include "maps/ui/heatmap.h"

namespace velmora::maps {

namespace {

// Positions along one horizontal axis. A grid one cell wide is given a second line of vertices a
// cell apart, so that the single row or column shows as a strip rather than nothing.
std::vector<double> positions(std::size_t count) {
    if (count == 1) return {-0.5, 0.5};
    std::vector<double> p(count);
    for (std::size_t i = 0; i < count; ++i) p[i] = static_cast<double>(i);
    return p;
}

QSurfaceDataArray* surface_data(const grid& g) {
    const auto xs = positions(g.cols);
    const auto zs = positions(g.rows);
    auto* array = new QSurfaceDataArray;
    array->reserve(static_cast<qsizetype>(zs.size()));
    for (std::size_t zi = 0; zi < zs.size(); ++zi) {
        const std::size_t row = g.rows == 1 ? 0 : zi;
        auto* line = new QSurfaceDataRow(static_cast<qsizetype>(xs.size()));
        for (std::size_t xi = 0; xi < xs.size(); ++xi) {
            const std::size_t col = g.cols == 1 ? 0 : xi;
            // NaN heights stay NaN: the graph leaves out every triangle touching one.
            (*line)[static_cast<qsizetype>(xi)].setPosition(
                QVector3D(static_cast<float>(xs[xi]), static_cast<float>(g.at(row, col)),
                          static_cast<float>(zs[zi])));
        }
        array->append(line);
    }
    return array;
}

// Tick labels of a horizontal axis in pixel labels: ticks at the cells of tick_cells, labelled
// with that cell's x or y label, so that the axis reads as the camera's pixels rather than as
// positions in the grid.
class pixel_label_formatter : public QValue3DAxisFormatter {
public:
    explicit pixel_label_formatter(std::vector<std::int64_t> labels) : labels_(std::move(labels)) {}

protected:
    QValue3DAxisFormatter* createNewInstance() const override {
        return new pixel_label_formatter(labels_);
    }
    void populateCopy(QValue3DAxisFormatter& copy) const override {
        QValue3DAxisFormatter::populateCopy(copy);
        static_cast<pixel_label_formatter&>(copy).labels_ = labels_;
    }
    void recalculate() override {
        const double lo = axis()->min(), hi = axis()->max();
        gridPositions().clear();
        subGridPositions().clear();
        labelPositions().clear();
        labelStrings().clear();
        if (labels_.empty() || !(hi > lo)) return;
        for (const std::size_t i : tick_cells(labels_.size())) {
            const double at = (static_cast<double>(i) - lo) / (hi - lo);
            if (at < -1e-6 || at > 1 + 1e-6) continue;
            gridPositions() << static_cast<float>(std::clamp(at, 0.0, 1.0));
            labelPositions() << static_cast<float>(std::clamp(at, 0.0, 1.0));
            labelStrings() << QString::number(labels_[i]);
        }
    }

private:
    std::vector<std::int64_t> labels_;
};

// What a surface window needs to take a new filter: the grid as built, before any holes, and
// the export it came from. A child of the window.
class surface_link : public QObject, public figure::linked_view {
public:
    surface_link(surface_window* window, QSurface3DSeries* series, grid built,
                 std::weak_ptr<const model::export_model> source, const colormap_table& colors,
                 std::vector<bool> failed)
        : QObject(window),
          window_(window),
          graph_(window->graph()),
          series_(series),
          drawn_(window->drawn()),
          built_(std::move(built)),
          source_(std::move(source)),
          colors_(colors),
          failed_(std::move(failed)) {
        setObjectName(QStringLiteral("surface_link"));
    }

    std::shared_ptr<const model::export_model> source() const override { return source_.lock(); }
    // The window deletes itself when closed; until it goes it is hidden.
    bool closed() const override { return window_->isHidden(); }
    void set_passing(const figure::filter_change& change) override { show(change.passing); }
    // A surface outlines nothing.
    void set_picked(const std::vector<fcs::pixel_coord>&) override {}

    void show(const fcs::valid_pixels* passing) {
        *drawn_ = passing ? with_holes(built_, *passing) : built_;
        // The heights axis spans what is drawn, as the heatmap's colour scale does.
        const QCPRange heights = value_range(summarize(*drawn_));
        graph_->axisY()->setRange(static_cast<float>(heights.lower),
                                  static_cast<float>(heights.upper));
        series_->dataProxy()->resetArray(surface_data(*drawn_));
        // The graph has no marks of its own: a surface with failed fits is painted instead, in
        // the same colours, with their cells crossed.
        if (std::find(failed_.begin(), failed_.end(), true) != failed_.end()) {
            series_->setTexture(
                surface_texture(*drawn_, colors_, heights.lower, heights.upper, failed_));
        }
    }

    const std::vector<bool>& failed() const { return failed_; }

private:
    QWidget* window_;
    Q3DSurface* graph_;
    QSurface3DSeries* series_;
    std::shared_ptr<grid> drawn_;
    grid built_;
    std::weak_ptr<const model::export_model> source_;
    const colormap_table& colors_;
    std::vector<bool> failed_;
};

struct opengl_probe {
    std::optional<QString> unavailable;
    bool software = false;  // rendered by the CPU, as under Xvfb
};

opengl_probe probe_opengl() {
    if (qGuiApp == nullptr) return {QStringLiteral("no graphical application is running")};
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) {
        return {QStringLiteral("the \"%1\" display platform offers no OpenGL for 3-D graphs")
                    .arg(platform)};
    }
    QOpenGLContext context;
    if (!context.create()) return {QStringLiteral("no OpenGL context could be created")};
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    if (!surface.isValid() || !context.makeCurrent(&surface)) {
        return {QStringLiteral("the OpenGL context could not be made current")};
    }
    const auto* renderer =
        reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
    const QString name = QString::fromLatin1(renderer ? renderer : "").toLower();
    context.doneCurrent();
    opengl_probe probe;
    probe.software = name.contains(QLatin1String("llvmpipe")) ||
                     name.contains(QLatin1String("softpipe")) ||
                     name.contains(QLatin1String("swrast"));
    return probe;
}

}  // namespace

std::optional<QString> surface_unavailable_reason() { return probe_opengl().unavailable; }

QImage surface_texture(const grid& g, const colormap_table& colors, double low, double high,
                       const std::vector<bool>& failed) {
    const auto xs = positions(g.cols);
    const auto zs = positions(g.rows);
    // Texels enough per cell for a cross to be seen, within a texture graphics cards take.
    const std::size_t longest = std::max(g.rows, g.cols);
    const int per_cell = static_cast<int>(std::clamp<std::size_t>(1024 / longest, 2, 16));
    const int width = static_cast<int>(std::max<std::size_t>(g.cols, 2)) * per_cell;
    const int height = static_cast<int>(std::max<std::size_t>(g.rows, 2)) * per_cell;
    QImage image(width, height, QImage::Format_RGB32);
    const QRgb none = no_value_qcolor().rgb();
    const auto color_of = [&](double v) {
        if (std::isnan(v) || colors.empty()) return none;
        const double t = high > low ? std::clamp((v - low) / (high - low), 0.0, 1.0) : 0.5;
        return to_qcolor(colors[static_cast<std::size_t>(std::lround(t * (colors.size() - 1)))])
            .rgb();
    };
    // From a texel's centre to its cell and where in the cell it lies (0 to 1 across).
    const auto place = [](const std::vector<double>& p, std::size_t count, int texel, int texels) {
        const double coord = p.front() + (texel + 0.5) / texels * (p.back() - p.front());
        const auto cell = static_cast<std::size_t>(
            std::clamp<double>(std::floor(coord + 0.5), 0.0, static_cast<double>(count - 1)));
        return std::pair{cell, coord - static_cast<double>(cell) + 0.5};
    };
    for (int ty = 0; ty < height; ++ty) {
        const auto [row, fy] = place(zs, g.rows, ty, height);
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(ty));
        for (int tx = 0; tx < width; ++tx) {
            const auto [col, fx] = place(xs, g.cols, tx, width);
            const std::size_t cell = row * g.cols + col;
            QRgb c = color_of(g.at(row, col));
            if (cell < failed.size() && failed[cell]) {
                // The heatmap's strokes across the corners, as in draw_cross.
                const double d = std::fabs(std::fabs(fx - fy) - 0.5);
                if (d < 0.09) {
                    c = qRgb(0, 0, 0);
                } else if (d < 0.17) {
                    c = qRgb(255, 255, 255);
                }
            }
            line[tx] = c;
        }
    }
    return image;
}

surface_window::surface_window(std::unique_ptr<Q3DSurface> graph, const QString& title,
                               const QString& metric, std::optional<double> pixel_size_um,
                               const std::vector<bool>& failed)
    : QWidget(nullptr, Qt::Window), graph_(graph.get()), drawn_(std::make_shared<grid>()) {
    setObjectName(QStringLiteral("surface_window"));
    setAccessibleName(title);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(title);
    choose_save_file = figure::desktop_save_chooser;
    choose_data_file = figure::desktop_data_chooser;
    report_error = figure::desktop_error_report;
    formats_ = grid_formats(drawn_, failed, metric, pixel_size_um);

    using figure::figure_action;
    save_ = figure::make_figure_action(this, figure_action::save);
    export_ = figure::make_figure_action(this, figure_action::export_data);
    copy_ = figure::make_figure_action(this, figure_action::copy);
    close_ = figure::make_figure_action(this, figure_action::close);
    figure::keep_figure_keys(this);
    connect(save_, &QAction::triggered, this, &surface_window::save);
    connect(export_, &QAction::triggered, this, &surface_window::export_data);
    connect(copy_, &QAction::triggered, this, &surface_window::copy_image);
    connect(close_, &QAction::triggered, this, &QWidget::close);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* toolbar = new QToolBar(this);
    toolbar->setObjectName(QStringLiteral("figure_toolbar"));
    toolbar->setAccessibleName(QStringLiteral("figure toolbar"));
    toolbar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    toolbar->addActions({save_, export_, copy_});
    layout->addWidget(toolbar);

    auto* heading = new QLabel(title, this);
    heading->setObjectName(QStringLiteral("surface_title"));
    QFont heading_font = heading->font();
    heading_font.setBold(true);
    heading->setFont(heading_font);
    heading->setAlignment(Qt::AlignCenter);
    heading->setContentsMargins(0, 6, 0, 6);
    layout->addWidget(heading);
    QWidget* key =
        make_no_value_key(this, std::find(failed.begin(), failed.end(), true) != failed.end());
    // The container owns the graph from here on and deletes it with the window.
    QWidget* container = QWidget::createWindowContainer(graph.release(), this);
    container->setObjectName(QStringLiteral("surface_graph"));
    container->setAccessibleName(QStringLiteral("3-D surface"));
    container->setFocusPolicy(Qt::StrongFocus);
    layout->addWidget(container, 1);
    layout->addWidget(key);
}

QImage surface_window::image() const {
    // Drawn afresh at the graph's size on screen; a multisampled image would cost a CPU renderer
    // seconds for a large grid.
    return graph_->renderToImage(0, graph_->size() * graph_->devicePixelRatio());
}

void surface_window::save() {
    const figure::save_choice choice = choose_save_file(this, figure::image_filters());
    if (choice.path.isEmpty()) return;
    try {
        figure::save_image(image(), choice.path,
                           figure::chosen_format(choice, figure::image_formats()));
    } catch (const std::exception& e) {
        report_error(this, QStringLiteral("Save failed"), QString::fromUtf8(e.what()));
    }
}

void surface_window::export_data() {
    figure::export_data_as(this, formats_, choose_data_file, report_error);
}

void surface_window::copy_image() { QGuiApplication::clipboard()->setImage(image()); }

QSize surface_window_size(const QRect& available) {
    // At 640 x 520 the graph's tick labels were a few pixels high; they scale with the graph.
    const QSize wanted(1000, 820);
    if (available.isEmpty()) return wanted;
    return wanted.boundedTo(available.size() * 0.9);
}

surface_window* open_surface_window(const grid& g, const fcs::valid_pixels* passing,
                                    std::weak_ptr<const model::export_model> source,
                                    const colormap_table& colors, const QString& title,
                                    const QString& metric, figure::view_registry* views,
                                    std::optional<double> pixel_size_um, std::vector<bool> failed) {
    const opengl_probe probe = probe_opengl();
    if (probe.unavailable) {
        throw std::runtime_error("cannot draw a 3-D surface: " + probe.unavailable->toStdString());
    }
    // Multisampling on a CPU renderer costs a 128 x 128 surface seconds per frame.
    const QSurfaceFormat format = qDefaultSurfaceFormat(!probe.software);
    auto owned_graph = std::make_unique<Q3DSurface>(&format);
    Q3DSurface* graph = owned_graph.get();
    if (!graph->hasContext()) {
        throw std::runtime_error("cannot draw a 3-D surface: the graph got no OpenGL context");
    }

    // Owned here until it is shown, so that a failed allocation takes the window with it.
    auto owned = std::make_unique<surface_window>(std::move(owned_graph), title, metric,
                                                  pixel_size_um, failed);
    surface_window* window = owned.get();
    // Shadows need a second pass over every triangle and say nothing about the values.
    graph->setShadowQuality(QAbstract3DGraph::ShadowQualityNone);
    // A hole shows the floor behind it: in the colour of no value rather than the theme's white,
    // which is the top of afmhot.
    graph->activeTheme()->setBackgroundColor(no_value_qcolor());

    const auto xs = positions(g.cols);
    const auto zs = positions(g.rows);
    graph->axisX()->setRange(static_cast<float>(xs.front()), static_cast<float>(xs.back()));
    graph->axisZ()->setRange(static_cast<float>(zs.front()), static_cast<float>(zs.back()));
    // Tick labels lie in the floor's plane unless turned towards the viewer, and from the
    // default camera that plane is seen edge-on: the column and row numbers could not be read.
    for (QValue3DAxis* axis : {graph->axisX(), graph->axisY(), graph->axisZ()}) {
        axis->setLabelAutoRotation(90.0f);
        axis->setTitleVisible(true);
    }
    // Across and along the floor the camera's pixels, as their labels name them; up, the value.
    graph->axisX()->setTitle(QStringLiteral("x [pixel]"));
    graph->axisZ()->setTitle(QStringLiteral("y [pixel]"));
    graph->axisY()->setTitle(QString::fromStdString(parameter_label(metric.toStdString())));
    // Fit parameters in SI units (D near 1e-12 m2/s) read "0.00" in the default format.
    graph->axisY()->setLabelFormat(QStringLiteral("%.3g"));
    if (g.x_labels.size() == g.cols && g.y_labels.size() == g.rows && !g.x_labels.empty()) {
        graph->axisX()->setFormatter(new pixel_label_formatter(g.x_labels));
        graph->axisZ()->setFormatter(new pixel_label_formatter(g.y_labels));
    }
    graph->scene()->activeCamera()->setCameraPreset(Q3DCamera::CameraPresetIsometricRight);

    auto* series = new QSurface3DSeries(new QSurfaceDataProxy);
    // Heights and their axis are set by the link; the axis is set rather than derived, so that
    // the range gradient spans exactly it and NaN heights take no part in it.
    auto* link = new surface_link(window, series, g, std::move(source), colors, std::move(failed));
    link->show(passing);
    graph->addSeries(series);
    series->setBaseGradient(make_linear_gradient(colors));
    series->setColorStyle(Q3DTheme::ColorStyleRangeGradient);
    series->setDrawMode(g.rows * g.cols > wireframe_cell_limit
                            ? QSurface3DSeries::DrawSurface
                            : QSurface3DSeries::DrawSurfaceAndWireframe);

    const QScreen* screen = QGuiApplication::primaryScreen();
    window->resize(surface_window_size(screen ? screen->availableGeometry() : QRect()));
    window->show();
    owned.release();
    if (views) views->add(link);
    return window;
}

}  // namespace velmora::maps
