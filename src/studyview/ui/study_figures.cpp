/*
 * Turns the prepared numbers of a study into plot windows: Compare, ECDF, Maps and the diffusion
 * law. An opener first prepares its data, then makes a titled window, adds plots, a caption or
 * scales and the exports, and ends in finish, which shows and draws the window. The functions left
 * behind in a window (read-out, export, resize handling) run long after the opener has returned,
 * so they hold copies or shared pointers and no references to its locals. mark_partial works on a
 * window an opener has already finished and adds a row under its title.
 */
#include "studyview/ui/study_figures.h"

#include <qcustomplot.h>

#include <QCheckBox>
#include <QHBoxLayout>
#include <QPainter>
#include <QPixmap>
#include <cmath>
#include <filesystem>
#include <optional>

#include "fcs/observation_area.h"
#include "figure/ui/figure_title.h"
#include "figure/ui/figure_window.h"
#include "figure/ui/view_controls.h"
#include "maps/colormaps.h"
#include "maps/grid_export.h"
#include "maps/ui/heatmap.h"
#include "shell/trace.h"

namespace velmora::studyview {

namespace {

// Colours told apart in print and by most colour-blind readers (Tableau 10).
const QColor palette[] = {QColor(0x1f, 0x77, 0xb4), QColor(0xff, 0x7f, 0x0e),
                          QColor(0x2c, 0xa0, 0x2c), QColor(0xd6, 0x27, 0x28),
                          QColor(0x94, 0x67, 0xbd), QColor(0x8c, 0x56, 0x4b),
                          QColor(0xe3, 0x77, 0xc2), QColor(0x7f, 0x7f, 0x7f),
                          QColor(0xbc, 0xbd, 0x22), QColor(0x17, 0xbe, 0xcf)};

// Wraps round after the ten colours, so index 10 looks like index 0 again.
QColor colour(std::size_t k) { return palette[k % std::size(palette)]; }

// A disc of three pixels across in `c`, on a clear ground.
QPixmap dot_image(const QColor& c) {
    // A new pixmap's contents are undefined, hence the clear fill before painting.
    QPixmap dot(3, 3);
    dot.fill(Qt::transparent);
    QPainter p(&dot);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    // The two bars cross in the middle pixel, which is therefore painted twice: with a colour of
    // alpha 70 the centre comes out at about 121 and the four arms at 70, a soft round dot.
    p.drawRect(1, 0, 1, 3);
    p.drawRect(0, 1, 3, 1);
    return dot;
}

QString text_of(const std::string& s) { return QString::fromStdString(s); }

// Gives an empty text for NaN, so a read-out of a missing value ends after its label.
QString number_qtext(double v) { return QString::fromStdString(number_text(v)); }

QVector<double> vec(const std::vector<double>& v) { return QVector<double>(v.begin(), v.end()); }

// release() gives up the smart pointer's ownership, so no scope in this code deletes the window
// once it is returned. The title also becomes the top row of the canvas layout, which is what lets
// add_caption and mark_partial insert their text at row 1.
figure::figure_window* new_window(const QString& object, const QString& title,
                                  const shell::dialog_seam& ask) {
    figure::figure_window* window = figure::make_figure_window(object, title, ask).release();
    figure::set_title(window->canvas(), title);
    return window;
}

// Inserting at row 1 pushes what is below the title down by one row, the axis rect included. The
// layout owns the caption from then on; the returned pointer serves to set its text.
QCPTextElement* add_caption(QCustomPlot* plot, const QString& name) {
    auto* caption = new QCPTextElement(plot, QString(), plot->font());
    caption->setObjectName(name);
    plot->plotLayout()->insertRow(1);
    plot->plotLayout()->addElement(1, 0, caption);
    return caption;
}

// Makes the box but connects nothing: the value axis is the vertical one in Compare and the
// horizontal one in ECDF, so each opener connects the box to its own. The cast relies on the strip
// being laid out by a QHBoxLayout.
QCheckBox* add_log_box(figure::figure_window* window) {
    QWidget* strip = figure::add_control_strip(window);
    auto* row = static_cast<QHBoxLayout*>(strip->layout());
    auto* box = new QCheckBox(QStringLiteral("Log axis"), strip);
    box->setObjectName(QStringLiteral("log_axis_box"));
    box->setAccessibleName(QStringLiteral("Log axis"));
    row->addWidget(box);
    row->addStretch(1);
    return box;
}

// Export Data of every study figure: `first`, the figure's own numbers, then the per-workbook
// summaries and the pixel values, with workbook and condition, of the workbooks the figure draws.
void add_exports(figure::figure_window* window, item_list items, std::vector<std::size_t> which,
                 const QString& parameter, figure::data_format first) {
    // The savers keep the item list and build their tables when a file is written, so opening a
    // figure does not pay for them. Formats are added in the order offered, the figure's own
    // numbers first.
    const std::string name = parameter.toStdString();
    window->add_data_format(std::move(first));
    window->add_data_format({QStringLiteral("Workbook summaries, CSV (*.csv)"),
                             QStringLiteral("csv"),
                             {},
                             [items, name](const std::filesystem::path& p) {
                                 // The summaries take every row of the list and are not narrowed
                                 // by `which`, since the comparison itself works out which rows it
                                 // can use; `which` narrows the pixel values below.
                                 const auto rows = rows_of(*items);
                                 data_export::save_csv(p, study::workbook_summaries_table(
                                                              rows, study::compare(rows), name));
                             }});
    window->add_data_format({QStringLiteral("Pixel values, CSV (*.csv)"),
                             QStringLiteral("csv"),
                             {},
                             [items, which, name](const std::filesystem::path& p) {
                                 data_export::save_csv(p, pixel_values_of(*items, which, name));
                             }});
}

// For a figure whose own numbers are one table: wraps the function that makes it as a CSV format
// and passes the rest on.
void add_exports(figure::figure_window* window, item_list items, std::vector<std::size_t> which,
                 const QString& parameter, std::function<data_export::table()> first) {
    add_exports(window, std::move(items), std::move(which), parameter,
                figure::csv_format(std::move(first)));
}

// The order matters. Showing first gives the canvas its real size, and the replot lays it out at
// that size; in the Maps window that layout also sets the ranges that make the cells square. The
// home view is remembered last, so that it is the fitted view and not the provisional one.
void finish(figure::figure_window* window) {
    window->show();
    window->canvas()->replot();
    window->remember_home();
}

}  // namespace

// Draws in layers, later graphs over earlier ones: for each workbook its dots and then its median,
// and after all of them the means with their intervals. `c` refers into the local `data`, so
// whatever outlives this call has to copy from it.
figure::figure_window* open_compare_window(item_list items, const QString& parameter,
                                           const shell::dialog_seam& ask) {
    const compare_data data = prepare_compare(*items);
    const study::comparison& c = data.comparison;
    auto* window =
        new_window(QStringLiteral("compare_window"), QStringLiteral("Compare - ") + parameter, ask);
    QCustomPlot* plot = window->canvas();
    add_caption(plot, QStringLiteral("compare_caption"))->setText(text_of(compare_caption(c)));

    // The colour follows the strip's index and not its condition, so neighbouring workbooks of one
    // condition can be told apart; the columns already show the condition. Dots and median share
    // `k`, which ties them together.
    for (std::size_t k = 0; k < data.strips.size(); ++k) {
        const strip& s = data.strips[k];
        QColor faint = colour(k);
        // Translucent dots add up where they overlap, so dense stretches of a strip look darker.
        faint.setAlpha(70);
        auto* points = plot->addGraph();
        points->setLineStyle(QCPGraph::lsNone);
        // Thousands of faint dots per workbook: one small image stamped at each is several
        // times faster to draw than as many ellipses.
        points->setScatterStyle(QCPScatterStyle(dot_image(faint)));
        points->setAntialiasedScatters(false);
        points->setData(vec(s.x), vec(s.y));
        points->setName(text_of((*items)[s.item].row.path));
        auto* median = plot->addGraph();
        median->setLineStyle(QCPGraph::lsNone);
        // A disc takes its pen's colour whatever the brush: a circle filled in the workbook's own
        // colour, outlined so that it stands out from its dots.
        median->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssCircle, QPen(Qt::black, 1.2),
                                                QBrush(colour(k)), 11));
        median->setData({s.median_x}, {s.median});
        median->setName(text_of((*items)[s.item].row.path) + QStringLiteral(" median"));
    }
    // Which cell a median stands for, an outlier above all, is what a reader asks of a dot: the
    // read-out names the workbook of the dot under the cursor.
    struct median_dot {
        double x, y;
        QString name;
    };
    // Position and name are copied out of `data`, because the read-out is called while the window
    // lives and `data` ends with this function.
    std::vector<median_dot> dots;
    for (const strip& s : data.strips)
        dots.push_back({s.median_x, s.median, text_of((*items)[s.item].row.path)});
    window->set_readout([plot, dots = std::move(dots), parameter](double x, double y) {
        // Distance is measured in screen pixels: the two axes have different units, and zooming or
        // the log axis would change what a distance in axis units means to the eye.
        const double px = plot->xAxis->coordToPixel(x), py = plot->yAxis->coordToPixel(y);
        const median_dot* nearest = nullptr;
        // The squared limit shrinks to the nearest dot found so far. A dot 5 pixels across and 6
        // up is named (25 + 36 = 61, within 64), one 6 across and 6 up is not (72).
        double best = 8.0 * 8.0;  // within the dot's radius and a little
        for (const median_dot& d : dots) {
            const double dx = plot->xAxis->coordToPixel(d.x) - px;
            const double dy = plot->yAxis->coordToPixel(d.y) - py;
            if (dx * dx + dy * dy <= best) {
                best = dx * dx + dy * dy;
                nearest = &d;
            }
        }
        if (nearest) return nearest->name + QStringLiteral(": median ") + number_qtext(nearest->y);
        // Away from the medians the read-out gives the height of the cursor, not the value of a
        // pixel's dot.
        return parameter + QStringLiteral(" = ") + number_qtext(y);
    });
    // The mean of the workbook medians with its 95 % interval, right of each column. A condition
    // of one workbook has no interval: its mark stands alone, without a bar of no length that
    // would read as certainty, and the caption says "n = 1".
    QVector<double> x, mean, low, high, single_x, single;
    QSharedPointer<QCPAxisTickerText> ticker(new QCPAxisTickerText);
    for (const mean_mark& m : data.means) {
        if (m.interval()) {
            x << m.x;
            mean << m.mean;
            // Error bars take distances from the mean, not end points: a mean of 5 with an
            // interval from 4.2 to 6.1 gives 0.8 below and 1.1 above.
            low << m.mean - m.low;
            high << m.high - m.mean;
        } else {
            single_x << m.x;
            single << m.mean;
        }
        // The tick sits at the condition's index, the centre of its column. The number is filled
        // into the literal before the name is joined to it, so a "%1" in a condition's name stays
        // as it is.
        const study::condition_summary& cs = c.conditions[m.condition];
        ticker->addTick(static_cast<double>(m.condition),
                        text_of(cs.name) + QStringLiteral("\n(n = %1)").arg(cs.rows.size()));
    }
    auto* means = plot->addGraph();
    means->setName(QStringLiteral("mean of medians, 95 % CI"));
    means->setLineStyle(QCPGraph::lsNone);
    means->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssSquare, Qt::black, Qt::black, 9));
    means->setData(x, mean);
    auto* bars = new QCPErrorBars(plot->xAxis, plot->yAxis);
    // Bars are matched to the points of `means` by index while a graph sorts its points by x, so
    // `x`, `low` and `high` must be filled together and in rising x.
    bars->setDataPlottable(means);
    bars->setData(low, high);
    bars->setPen(QPen(Qt::black, 1.5));
    if (!single.isEmpty()) {
        auto* alone = plot->addGraph();
        alone->setName(QStringLiteral("median of one workbook, n = 1, no CI"));
        alone->setLineStyle(QCPGraph::lsNone);
        // Hollow, so that a lone median is not taken for a mean with an interval too short to see.
        alone->setScatterStyle(
            QCPScatterStyle(QCPScatterStyle::ssSquare, QPen(Qt::black, 1.5), Qt::white, 9));
        alone->setData(single_x, single);
    }

    plot->xAxis->setTicker(ticker);
    // Columns are centred on 0, 1, 2 and so on. The right side gets 0.2 more than the left, for
    // the mean marks beside the last column: three conditions give -0.6 to 2.8.
    plot->xAxis->setRange(-0.6, static_cast<double>(c.conditions.size()) - 0.4 + 0.2);
    plot->xAxis->grid()->setVisible(false);
    plot->yAxis->setLabel(parameter);
    // Must follow the last plottable, as the range is taken from what the plot holds now. The
    // factor then widens it about its middle: 0 to 10 becomes -0.5 to 10.5.
    plot->yAxis->rescale(true);
    plot->yAxis->scaleRange(1.1);

    QCheckBox* log = add_log_box(window);
    QObject::connect(log, &QCheckBox::toggled, plot, [plot](bool on) {
        figure::set_value_axis(plot->yAxis, on);
        // The range is taken afresh on each switch, since a linear range may reach zero or below,
        // which a log axis cannot show.
        plot->yAxis->rescale(true);
        plot->replot();
    });

    const std::string name = parameter.toStdString();
    // The lambda's `c` is a full copy of the comparison although `c` is a reference here, so the
    // exported table matches the figure drawn even after `data` is gone.
    add_exports(window, items, data.items, parameter,
                [c, name] { return study::comparison_table(c, name); });
    shell::trace(study::compare_trace(name, c));
    finish(window);
    return window;
}

// Draws the thin workbook curves first and the thick pooled ones over them, both coloured by
// condition, so a workbook's curve can be traced to its pooled one.
figure::figure_window* open_ecdf_window(item_list items, const QString& parameter,
                                        const shell::dialog_seam& ask) {
    const ecdf_data data = prepare_ecdf(*items);
    auto* window =
        new_window(QStringLiteral("ecdf_window"), QStringLiteral("ECDF - ") + parameter, ask);
    QCustomPlot* plot = window->canvas();
    add_caption(plot, QStringLiteral("ecdf_caption"))->setText(text_of(ecdf_caption(data)));
    for (const ecdf_curve& w : data.workbooks) {
        QColor faint = colour(w.condition);
        faint.setAlpha(110);
        auto* g = plot->addGraph();
        // Holds each fraction from its value up to the next one, as a distribution function does:
        // for the values 1, 2 and 4 the line stays at 2/3 from 2 until 4.
        g->setLineStyle(QCPGraph::lsStepLeft);
        g->setPen(QPen(faint, 1.0));
        // The last argument says that the points are already in rising x and skips the sort. The
        // curves from prepare_ecdf must keep that order, or the graph's lookups by x would go
        // wrong.
        g->setData(vec(w.x), vec(w.fraction), true);
        // Legend entries are removed and added explicitly for these curves, so the legend does not
        // depend on whether the plot adds new graphs by itself.
        g->removeFromLegend();
    }
    for (const ecdf_curve& p : data.pooled) {
        auto* g = plot->addGraph();
        g->setLineStyle(QCPGraph::lsStepLeft);
        g->setPen(QPen(colour(p.condition), 2.5));
        g->setData(vec(p.x), vec(p.fraction), true);
        g->setName(text_of(data.conditions[p.condition]) + QStringLiteral(", pooled pixels"));
        g->addToLegend();
    }
    if (!data.workbooks.empty()) {
        // One key for the thin lines, which are as many as the workbooks.
        auto* key = plot->addGraph();
        // This graph never gets data: it exists for its legend line and has no effect on the
        // rescaling below.
        key->setPen(QPen(QColor(0x7f, 0x7f, 0x7f), 1.0));
        key->setName(QStringLiteral("one workbook (thin, in its condition's colour)"));
        key->addToLegend();
    }
    plot->legend->setVisible(!data.pooled.empty());
    // Every curve climbs from the lower left to the upper right: the lower right stays clear.
    plot->axisRect()->insetLayout()->setInsetAlignment(0, Qt::AlignRight | Qt::AlignBottom);
    plot->xAxis->setLabel(parameter);
    plot->yAxis->setLabel(QStringLiteral("Fraction of pixels"));
    plot->rescaleAxes(true);
    // Replaces the range just taken from the data, so that the fraction reads from 0 in every
    // figure; the 0.02 above 1 keeps the top of the curves off the frame. The log switch rescales
    // x alone and leaves this range as it is.
    plot->yAxis->setRange(0.0, 1.02);

    QCheckBox* log = add_log_box(window);
    QObject::connect(log, &QCheckBox::toggled, plot, [plot](bool on) {
        figure::set_value_axis(plot->xAxis, on);
        plot->xAxis->rescale(true);
        plot->replot();
    });

    // The pixel values exported are those of the workbooks that have a curve here.
    std::vector<std::size_t> which;
    for (const ecdf_curve& w : data.workbooks) which.push_back(w.item);
    const std::string name = parameter.toStdString();
    // The table is made from the items and not from `data`, whose curves may have been thinned for
    // drawing.
    add_exports(window, items, which, parameter,
                [items, name] { return ecdf_table(*items, name); });
    shell::trace(study::ecdf_trace(name, data.conditions.size(), data.workbook_count));
    finish(window);
    return window;
}

namespace {

// One tick per pixel index or per several, never between two.
QSharedPointer<QCPAxisTicker> index_ticker() {
    auto ticker = QSharedPointer<QCPAxisTickerFixed>::create();
    ticker->setTickStep(1.0);
    ticker->setScaleStrategy(QCPAxisTickerFixed::ssMultiples);
    return ticker;
}

// A map's axis rect and the size its grid was last fitted to.
struct map_rect {
    // The layout owns the rect. The sides are kept as doubles so that dividing by a pixel size
    // gives fractions, and `fitted` starts out as an invalid size, which no laid-out rect equals,
    // so the first layout always fits.
    QCPAxisRect* rect;
    double cols, rows;
    QSize fitted;
};

// Square cells: each rect shows its whole grid at the scale the tighter side allows, centred.
// Refitted only when a rect's size changes (a resize), so that a zoom or pan stays; the rects'
// margins are fixed, so that their size does not follow the tick labels of what is in view.
void keep_square_cells(QCustomPlot* plot, std::vector<map_rect>& rects) {
    bool changed = false;
    for (map_rect& m : rects) {
        const QSize size = m.rect->size();
        // A rect without a size yet is left for a later layout; the division below needs both
        // sides above zero.
        if (size.width() <= 0 || size.height() <= 0 || size == m.fitted) continue;
        m.fitted = size;
        // Grid cells per screen pixel, the larger of the two so that both sides fit. A grid of 64
        // columns and 32 rows in 320 by 320 pixels gives max(0.2, 0.1) = 0.2: x runs from -0.5 to
        // 63.5, and y from -16.5 to 47.5 with empty space above and below.
        const double units = std::max(m.cols / size.width(), m.rows / size.height());
        // Cells are centred on whole indices, so the middle of 64 columns is 31.5 and not 32.
        const double cx = 0.5 * (m.cols - 1.0), cy = 0.5 * (m.rows - 1.0);
        const double hx = 0.5 * units * size.width(), hy = 0.5 * units * size.height();
        m.rect->axis(QCPAxis::atBottom)->setRange(cx - hx, cx + hx);
        m.rect->axis(QCPAxis::atLeft)->setRange(cy - hy, cy + hy);
        changed = true;
    }
    // This runs inside a replot, during its layout step, so a new one is queued for afterwards. It
    // does not loop: the next layout finds the sizes unchanged and asks for nothing.
    if (changed) plot->replot(QCustomPlot::rpQueuedReplot);
}

// Puts the title in row 0 of `cell` and the map in row 1, which leaves column 1 of that row for a
// colour scale. The rect is also added to `rects`, through which keep_square_cells finds it.
QCPColorMap* add_map(QCustomPlot* plot, QCPLayoutGrid* cell, const maps::grid& g,
                     const QString& title, std::vector<map_rect>& rects) {
    auto* rect = new QCPAxisRect(plot);
    cell->addElement(0, 0, new QCPTextElement(plot, title, plot->font()));
    cell->addElement(1, 0, rect);
    QCPColorMap* map =
        maps::add_grid_map(rect->axis(QCPAxis::atBottom), rect->axis(QCPAxis::atLeft), g);
    for (QCPAxis* axis : rect->axes()) axis->grid()->setVisible(false);
    for (QCPAxis* axis : {rect->axis(QCPAxis::atBottom), rect->axis(QCPAxis::atLeft)})
        axis->setTicker(index_ticker());
    // The outer edges of the first and last cells, half an index beyond their centres. A
    // provisional range: the first layout replaces it with the square-celled one.
    rect->axis(QCPAxis::atBottom)->setRange(-0.5, g.cols - 0.5);
    rect->axis(QCPAxis::atLeft)->setRange(-0.5, g.rows - 0.5);
    // Room for the indices a zoom out or a pan can show (up to ten times the grid's side, with a
    // minus sign), whatever is in view.
    const QFontMetrics metrics(rect->axis(QCPAxis::atLeft)->tickLabelFont());
    const int widest = metrics.horizontalAdvance(QStringLiteral("-") +
                                                 QString::number(std::max(g.rows, g.cols) * 10));
    // Automatic margins would grow and shrink with the tick labels, and a changed rect size makes
    // keep_square_cells refit, which would undo the user's zoom or pan.
    rect->setAutoMargins(QCP::msNone);
    rect->setMargins(QMargins(widest + 12, 6, 10, metrics.height() + 12));
    rects.push_back({rect, static_cast<double>(g.cols), static_cast<double>(g.rows), QSize()});
    return map;
}

QCPColorScale* add_scale(QCustomPlot* plot, QCPLayoutGrid* cell, int row, int column,
                         const maps::colormap_table& colors, double low, double high,
                         const QString& label) {
    auto* scale = new QCPColorScale(plot);
    cell->addElement(row, column, scale);
    scale->setType(QCPAxis::atRight);
    scale->setGradient(maps::make_gradient(colors));
    // The statistics object only carries the two ends to maps::value_range, which makes the range
    // the scale takes; this is not the function of the same name here that scans a grid.
    maps::grid_stats range;
    range.min = low;
    range.max = high;
    scale->setDataRange(maps::value_range(range));
    scale->axis()->setLabel(label);
    // Room on the right for the label, which the scale's own margin leaves out of its size.
    const QFontMetrics metrics(scale->axis()->labelFont());
    scale->setMinimumMargins(QMargins(0, 0, metrics.height(), 0));
    return scale;
}

// Export Data's matrices and images of the maps: one file per map, CSV or 32-bit float TIFF by
// the extension of the name typed, named after it (map_files).
figure::data_format maps_format(std::shared_ptr<const maps_data> data,
                                std::vector<std::string> names, std::vector<std::string> metrics,
                                std::vector<std::optional<double>> sides) {
    return {QStringLiteral("Maps, a CSV matrix or a 32-bit float TIFF image each (*.csv *.tif "
                           "*.tiff)"),
            QStringLiteral("csv"),
            {QStringLiteral("tif"), QStringLiteral("tiff")},
            [data, names, metrics, sides](const std::filesystem::path& p) {
                // Names, metrics and sides are matched to the grids by position, so this order has
                // to stay the one they are built in: the workbooks' maps, then B - A, then B / A.
                // The pointers stay valid because the lambda shares ownership of `data`.
                std::vector<const maps::grid*> grids;
                for (const maps::grid& g : data->grids) grids.push_back(&g);
                if (data->difference) grids.push_back(&*data->difference);
                if (data->ratio) grids.push_back(&*data->ratio);
                const std::vector<std::filesystem::path> files = map_files(p, names);
                const std::string ext = p.extension().string();
                const bool tiff =
                    ext == ".tif" || ext == ".tiff" || ext == ".TIF" || ext == ".TIFF";
                for (std::size_t k = 0; k < grids.size(); ++k) {
                    if (tiff) {
                        // The image also carries the metric's name and the pixel side; the CSV
                        // matrix is made from the grid alone.
                        data_export::save_float_tiff(
                            files[k], maps::grid_image(*grids[k], metrics[k], sides[k]));
                    } else {
                        data_export::save_csv(files[k], maps::grid_table(*grids[k]));
                    }
                }
            }};
}

}  // namespace

// Lays the maps out in a grid of cells nested in the canvas layout, under the title and beside one
// shared colour scale. With a difference to show, B - A and B / A follow as further cells with
// scales of their own.
figure::figure_window* open_maps_window(item_list items, std::vector<std::size_t> chosen,
                                        const QString& parameter, const shell::dialog_seam& ask) {
    // Prepared before the window is made: a grid that is too large throws here, while there is no
    // window yet to be left behind. The result is shared because the export needs the grids later.
    const auto data = std::make_shared<const maps_data>(prepare_maps(*items, chosen));
    auto* window =
        new_window(QStringLiteral("maps_window"), QStringLiteral("Maps - ") + parameter, ask);
    QCustomPlot* plot = window->canvas();
    // The default axis rect is not drawn on: the maps bring their own.
    plot->plotLayout()->remove(plot->axisRect());
    // Removes the row left empty by the default rect, so that the cells can take row 1.
    plot->plotLayout()->simplify();
    auto* cells = new QCPLayoutGrid;
    plot->plotLayout()->addElement(1, 0, cells);
    // Both colour maps are looked up by name and dereferenced at once, so the names must be known
    // to find_colormap.
    const maps::colormap_table& colors = *maps::find_colormap(maps::colormap_names()[0]);
    // B - A around no difference: blue below, red above, white at 0.
    const maps::colormap_table& diverging = *maps::find_colormap("coolwarm");

    // B - A and B / A come as a pair: the ratio is counted here and read below on the strength of
    // the difference alone, so prepare_maps must set both or neither.
    const std::size_t shown = data->grids.size() + (data->difference ? 2 : 0);
    // As near to a square as the count allows: four maps make two columns, five make three columns
    // in two rows. At least one column, because places are divided by this number.
    const std::size_t columns =
        std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil(std::sqrt(double(shown)))));
    std::vector<QCPColorMap*> shared;
    // Shared with the layout handler below, which keeps using the rects and updating their fitted
    // sizes after this function has returned.
    auto rects = std::make_shared<std::vector<map_rect>>();
    std::size_t place = 0;
    const auto next_cell = [&] {
        auto* cell = new QCPLayoutGrid;
        // Fills row by row: with three columns, place 4 is row 1, column 1.
        cells->addElement(static_cast<int>(place / columns), static_cast<int>(place % columns),
                          cell);
        ++place;
        return cell;
    };
    std::vector<std::string> metrics;
    std::vector<std::optional<double>> sides;
    for (std::size_t k = 0; k < data->grids.size(); ++k) {
        const study_item& item = (*items)[data->items[k]];
        shared.push_back(add_map(plot, next_cell(), data->grids[k],
                                 text_of(map_title(item.row.path, item.row.condition)), *rects));
        metrics.push_back(parameter.toStdString());
        // Without a model the side is unknown, but an empty entry is still added so that the list
        // stays in step with the grids.
        sides.push_back(item.model ? fcs::areas_of(item.model->optics()).side : std::nullopt);
    }
    if (!shared.empty()) {
        QCPColorScale* scale =
            add_scale(plot, plot->plotLayout(), 1, 1, colors, data->low, data->high, parameter);
        // One scale drives all workbook maps, so a colour means the same value in each of them and
        // the maps can be compared by eye.
        for (QCPColorMap* map : shared) map->setColorScale(scale);
    }
    if (data->difference) {
        const std::string a = (*items)[data->items[0]].row.path;
        const std::string b = (*items)[data->items[1]].row.path;
        struct derived {
            const maps::grid* g;
            QString title, label;
            const maps::colormap_table* colors;
            std::pair<double, double> range;
        };
        // The difference is centred on 0 so that the neutral colour falls on "no change": cells
        // from -2 to 5 need a range of at least -5 to 5. The ratio has no such centre and takes
        // its plain lowest to highest.
        for (const derived& d :
             {derived{&*data->difference, QStringLiteral("Difference, B - A"),
                      QStringLiteral("B - A"), &diverging, centred_range(*data->difference, 0.0)},
              derived{&*data->ratio, QStringLiteral("Ratio, B / A"), QStringLiteral("B / A"),
                      &colors, value_range(*data->ratio)}}) {
            QCPLayoutGrid* cell = next_cell();
            QCPColorMap* map = add_map(plot, cell, *d.g, d.title, *rects);
            map->setColorScale(
                add_scale(plot, cell, 1, 1, *d.colors, d.range.first, d.range.second, d.label));
            metrics.push_back(parameter.toStdString() + " " + d.label.toStdString());
            // The two maps lie on one pixel grid, so the derived ones take the side of the first.
            sides.push_back(sides.front());
        }
        plot->plotLayout()->insertRow(2);
        plot->plotLayout()->addElement(
            2, 0, new QCPTextElement(plot, text_of("A = " + a + ", B = " + b), plot->font()));
    }
    // The row count is the index just past the last row, so the key goes to the bottom whether or
    // not the A and B line was added.
    plot->plotLayout()->addElement(plot->plotLayout()->rowCount(), 0, new maps::no_value_key(plot));
    // Connected before finish, whose first replot then already fits the cells.
    QObject::connect(plot, &QCustomPlot::afterLayout, plot,
                     [plot, rects] { keep_square_cells(plot, *rects); });
    // The read-out names no cell: several maps share the window.
    window->set_readout([](double, double) { return QString(); });

    const std::string name = parameter.toStdString();
    add_exports(window, items, data->items, parameter,
                maps_format(data, map_names(*items, *data), std::move(metrics), std::move(sides)));
    shell::trace(study::maps_trace(name, data->grids.size()));
    finish(window);
    return window;
}

// Plots tau against Aeff with error bars and, where the law has a fit, its line from Aeff = 0. The
// caption is built up along the way and added once the fit's figures are known.
figure::figure_window* open_law_window(const study::image_law& law, const shell::dialog_seam& ask) {
    const QString image =
        QString::fromStdString(std::filesystem::path(law.image).filename().string());
    // A path that ends in a separator has no file name; the whole text is shown then.
    auto* window = new_window(QStringLiteral("law_window"),
                              QStringLiteral("Diffusion law - ") +
                                  (image.isEmpty() ? QString::fromStdString(law.image) : image),
                              ask);
    QCustomPlot* plot = window->canvas();
    QString caption = QString::fromStdString(law.condition + ", " +
                                             std::to_string(law.points.size()) + " binnings");
    QVector<double> x, y, sd;
    for (const fcs::law_point& p : law.points) {
        x << p.aeff;
        y << p.tau;
        // The bars are the points' errors the fit weighs by: of the mean, not the pixels' spread.
        sd << (std::isfinite(p.se) ? p.se : 0.0);
    }
    auto* points = plot->addGraph();
    points->setName(QStringLiteral("tau per binning"));
    points->setLineStyle(QCPGraph::lsNone);
    points->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssDisc, colour(0), colour(0), 8));
    points->setData(x, y);
    auto* bars = new QCPErrorBars(plot->xAxis, plot->yAxis);
    bars->setDataPlottable(points);
    bars->setData(sd);
    if (law.fit) {
        caption += QStringLiteral("   tau0 = %1 s   slope = %2 s/um2")
                       .arg(number_qtext(law.fit->intercept), number_qtext(law.fit->slope));
        auto* line = plot->addGraph();
        line->setName(QStringLiteral("weighted fit"));
        line->setPen(QPen(Qt::black, 1.5));
        // The line starts at 0, where its height is tau0, and ends 5 % beyond the last point (2.0
        // gives 2.1). The last point is taken as the farthest, so the law's points should come in
        // rising Aeff.
        const double x1 = x.isEmpty() ? 1.0 : x.last() * 1.05;
        line->setData({0.0, x1}, {law.fit->intercept, law.fit->intercept + law.fit->slope * x1});
    }
    add_caption(plot, QStringLiteral("law_caption"))->setText(caption);
    plot->xAxis->setLabel(QStringLiteral("Aeff [um2]"));
    plot->yAxis->setLabel(QString::fromUtf8(study::law_tau_heading.data(),
                                            static_cast<qsizetype>(study::law_tau_heading.size())));
    plot->rescaleAxes(true);
    // Keeps the vertical axis at Aeff = 0, so tau0 can be read where the line meets it.
    plot->xAxis->setRangeLower(0.0);
    plot->yAxis->scaleRange(1.15);
    points->addToLegend();
    // Index 1 is the fit's line because error bars are not counted among the graphs. Another graph
    // added before the line would shift it.
    if (law.fit) plot->graph(1)->addToLegend();
    plot->legend->setVisible(true);
    // tau rises with Aeff from tau0 near the origin: the upper left stays clear.
    plot->axisRect()->insetLayout()->setInsetAlignment(0, Qt::AlignLeft | Qt::AlignTop);
    // The law is copied into the lambda, as the caller's may be gone by the time the table is
    // asked for.
    window->set_data_table([law] { return study::image_laws_table(std::span(&law, 1)); });
    finish(window);
    return window;
}

// Call it on a finished window: it extends the title that is there, and it replots itself because
// the window has been drawn already. A caption, if the figure has one, moves down below the note.
void mark_partial(figure::figure_window* window, const QString& note) {
    const QString title = window->windowTitle() + QStringLiteral(" (partial)");
    window->setWindowTitle(title);
    window->setAccessibleName(title);
    QCustomPlot* plot = window->canvas();
    auto* text = new QCPTextElement(plot, note, plot->font());
    text->setObjectName(QStringLiteral("partial_note"));
    text->setTextColor(QColor(0xa0, 0x00, 0x00));
    // Under the title, which is the top row.
    plot->plotLayout()->insertRow(1);
    plot->plotLayout()->addElement(1, 0, text);
    plot->replot();
}

}  // namespace velmora::studyview
