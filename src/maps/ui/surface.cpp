#include "maps/ui/surface.h"

#include <QtDataVisualization/qutils.h>

#include <QGuiApplication>
#include <QLabel>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QVBoxLayout>
#include <QtDataVisualization/Q3DSurface>
#include <QtDataVisualization/Q3DTheme>
#include <QtDataVisualization/QSurface3DSeries>
#include <QtDataVisualization/QSurfaceDataProxy>
#include <QtDataVisualization/QValue3DAxis>
#include <cmath>
#include <memory>
#include <stdexcept>

#include "maps/grid_cells.h"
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

// What a surface window needs to take a new filter: the grid as built, before any holes, and
// the workbook it came from. A child of the window.
class surface_link : public QObject, public linked_view {
public:
    surface_link(QWidget* window, Q3DSurface* graph, QSurface3DSeries* series, grid built,
                 std::weak_ptr<const workbook::workbook> source)
        : QObject(window),
          window_(window),
          graph_(graph),
          series_(series),
          built_(std::move(built)),
          source_(std::move(source)) {
        setObjectName(QStringLiteral("surface_link"));
    }

    std::shared_ptr<const workbook::workbook> source() const override { return source_.lock(); }
    // The window deletes itself when closed; until it goes it is hidden.
    bool closed() const override { return window_->isHidden(); }
    void set_passing(const filter_change& change) override { show(change.passing); }
    // A surface outlines nothing.
    void set_picked(const std::vector<workbook::pixel_coord>&) override {}

    void show(const workbook::valid_pixels* passing) {
        const grid drawn = passing ? with_holes(built_, *passing) : built_;
        // The heights axis spans what is drawn, as the heatmap's colour scale does.
        const QCPRange heights = value_range(summarize(drawn));
        graph_->axisY()->setRange(static_cast<float>(heights.lower),
                                  static_cast<float>(heights.upper));
        series_->dataProxy()->resetArray(surface_data(drawn));
    }

private:
    QWidget* window_;
    Q3DSurface* graph_;
    QSurface3DSeries* series_;
    grid built_;
    std::weak_ptr<const workbook::workbook> source_;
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

QWidget* open_surface_window(const grid& g, const workbook::valid_pixels* passing,
                             std::weak_ptr<const workbook::workbook> source,
                             const colormap_table& colors, const QString& title,
                             view_registry* views) {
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
    auto owned = std::make_unique<QWidget>(nullptr, Qt::Window);
    QWidget* window = owned.get();
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(title);
    auto* layout = new QVBoxLayout(window);
    auto* heading = new QLabel(title, window);
    QFont heading_font = heading->font();
    heading_font.setBold(true);
    heading->setFont(heading_font);
    heading->setAlignment(Qt::AlignCenter);
    layout->addWidget(heading);
    // The container owns the graph from here on and deletes it with the window.
    layout->addWidget(QWidget::createWindowContainer(owned_graph.release(), window), 1);
    layout->addWidget(make_no_value_key(window));

    // Shadows need a second pass over every triangle and say nothing about the values.
    graph->setShadowQuality(QAbstract3DGraph::ShadowQualityNone);
    // A hole shows the floor behind it: in the colour of no value rather than the theme's white,
    // which is the top of afmhot.
    graph->activeTheme()->setBackgroundColor(no_value_qcolor());

    const auto xs = positions(g.cols);
    const auto zs = positions(g.rows);
    graph->axisX()->setRange(static_cast<float>(xs.front()), static_cast<float>(xs.back()));
    graph->axisZ()->setRange(static_cast<float>(zs.front()), static_cast<float>(zs.back()));

    auto* series = new QSurface3DSeries(new QSurfaceDataProxy);
    // Heights and their axis are set by the link; the axis is set rather than derived, so that
    // the range gradient spans exactly it and NaN heights take no part in it.
    auto* link = new surface_link(window, graph, series, g, std::move(source));
    link->show(passing);
    graph->addSeries(series);
    series->setBaseGradient(make_linear_gradient(colors));
    series->setColorStyle(Q3DTheme::ColorStyleRangeGradient);
    series->setDrawMode(g.rows * g.cols > wireframe_cell_limit
                            ? QSurface3DSeries::DrawSurface
                            : QSurface3DSeries::DrawSurfaceAndWireframe);

    window->resize(640, 520);
    window->show();
    owned.release();
    if (views) views->add(link);
    return window;
}

}  // namespace velmora::maps
