/*
 * Adds a fit report's parts to the correlation plot: error bars, a residual plot area under the
 * main one and a box of fit parameters at its right. The panel and the box are found again by
 * object name, so the plot itself carries the state from call to call. draw_residuals makes the
 * panel when needed, while draw_report_fit adds residuals only to a panel that already exists.
 * arrange_residual_panel belongs after the drawing, since it scales the panel to the lines in it,
 * and remove_residual_panel takes the box and panel away again.
 */
#include "curves/ui/fit_report_panel.h"

#include <qcustomplot.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "curves/fit_report.h"
#include "figure/ui/log_ticker.h"

namespace velmora::curves {

// The correlation figure is drawn with the figure kit throughout.
using namespace figure;

namespace {

// These names are set when the panel and the box are made and compared in residual_panel and
// fit_parameter_box, so no other axis rect or text item of the plot may use them.
constexpr const char* panel_name = "residual_panel";
constexpr const char* box_name = "fit_parameters";

// Where `element` sits in the top-level layout grid, as (row, column); (-1, -1) if it does not.
std::pair<int, int> place_of(QCPLayoutGrid* grid, QCPLayoutElement* element) {
    for (int r = 0; r < grid->rowCount(); ++r) {
        for (int c = 0; c < grid->columnCount(); ++c) {
            if (grid->element(r, c) == element) return {r, c};
        }
    }
    return {-1, -1};
}

// Returns the first curve layer found in the plot area, or makes one on its bottom and left axes,
// so the result is not null. QCustomPlot may enter a new plottable in the legend by itself, hence
// the removal.
curve_layer* layer_of(QCPAxisRect* rect) {
    for (QCPAbstractPlottable* p : rect->plottables()) {
        if (auto* layer = qobject_cast<curve_layer*>(p)) return layer;
    }
    auto* layer = new curve_layer(rect->axis(QCPAxis::atBottom), rect->axis(QCPAxis::atLeft));
    layer->removeFromLegend();
    return layer;
}

QCPAxisRect* make_panel(QCustomPlot* plot) {
    QCPLayoutGrid* grid = plot->plotLayout();
    QCPAxisRect* main = plot->axisRect();
    // Read before the insertion, and the main plot area has to be in the top-level grid. With it
    // in row 0, the panel becomes row 1 and whatever was in row 1 moves to row 2.
    const auto [row, column] = place_of(grid, main);
    auto* panel = new QCPAxisRect(plot);
    panel->setObjectName(QString::fromLatin1(panel_name));
    grid->insertRow(row + 1);
    grid->addElement(row + 1, column, panel);
    // The main area and the panel share their height two to one.
    grid->setRowStretchFactor(row, 2.0);
    grid->setRowStretchFactor(row + 1, 1.0);
    // The two plot areas line up at the left and right, so one lag is one column of pixels.
    auto* margins = new QCPMarginGroup(plot);
    main->setMarginGroup(QCP::msLeft | QCP::msRight, margins);
    panel->setMarginGroup(QCP::msLeft | QCP::msRight, margins);
    QCPAxis* lag = panel->axis(QCPAxis::atBottom);
    set_log_axis(lag);
    // Both lag axes start from the same range before they are tied together.
    lag->setRange(plot->xAxis->range());
    // The axes follow each other in both directions, so zooming either moves both. This does not
    // loop, because setRange emits nothing when the range is unchanged.
    QObject::connect(plot->xAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), lag,
                     qOverload<const QCPRange&>(&QCPAxis::setRange));
    QObject::connect(lag, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), plot->xAxis,
                     qOverload<const QCPRange&>(&QCPAxis::setRange));
    panel->axis(QCPAxis::atLeft)->setLabel(QStringLiteral("Residuals"));
    // A short panel: a few ticks, or their labels would run into each other.
    panel->axis(QCPAxis::atLeft)->ticker()->setTickCount(3);
    for (QCPAxis* edge : {panel->axis(QCPAxis::atTop), panel->axis(QCPAxis::atRight)}) {
        edge->setVisible(true);
        edge->setTicks(false);
        edge->setTickLabels(false);
    }
    return panel;
}

// Cuts the values with the window that x_vals was cut with, so each value keeps its lag.
std::vector<double> windowed(const plot_frame& frame, std::span<const double> values) {
    const line_points pts = windowed_line(*frame.x_vals, values, frame.window);
    return std::vector<double>(pts.y.begin(), pts.y.end());
}

}  // namespace

void add_error_bars(const plot_frame& frame, const sheet_curves& measured,
                    const model::curve_matrix& deviations, curve_layer& layer, std::size_t index,
                    const affine_map& scale) {
    // The index names an entry already in the layer, so the measured curve has to be added before
    // its error bars; an index past the end is ignored.
    if (index >= layer.entries().size() || !frame.request.pixel) return;
    const fcs::pixel_coord pixel = *frame.request.pixel;
    const auto sd_row = deviations.find(pixel);
    // The measured sheet is consulted only to make sure the pixel has a curve there.
    if (!sd_row || !measured.curves.find(pixel)) return;
    const std::span<const double> sd = deviations.numbers(*sd_row);
    // The deviations are scaled before the cut. They match the drawn curve only if scale is the
    // map that curve was drawn through.
    layer.set_error_bars(index, windowed(frame, scaled_deviations(sd, scale)),
                         line_source(deviations.sheet(), pixel));
}

QCPAxisRect* add_residual_panel(QCustomPlot* plot) {
    QCPAxisRect* panel = residual_panel(plot);
    // An existing panel is reused, so repeated calls do not stack panels.
    return panel ? panel : make_panel(plot);
}

QCPAxisRect* residual_panel(QCustomPlot* plot) {
    for (int i = 0; i < plot->axisRectCount(); ++i) {
        if (plot->axisRect(i)->objectName() == QLatin1String(panel_name)) return plot->axisRect(i);
    }
    return nullptr;
}

void draw_residuals(const plot_frame& frame, const model::curve_matrix& residuals,
                    const QColor& color, QCustomPlot* plot, const affine_map& scale) {
    // The panel is made before the checks below, so it is there, perhaps empty, even when this
    // pixel has no residuals to draw. A later draw_report_fit can then add its own.
    curve_layer* layer = layer_of(add_residual_panel(plot));
    if (!frame.request.pixel) return;
    const fcs::pixel_coord pixel = *frame.request.pixel;
    if (!frame.valid.contains(pixel)) return;
    const auto row = residuals.find(pixel);
    if (!row) return;
    const std::vector<double> r = scaled_residuals(residuals.numbers(*row), scale);

    // The zero line gets no source, which is how residual_lines knows to leave it out of the data.
    curve_entry zero;
    zero.x = frame.x_vals;
    zero.y.assign(frame.x_vals->size(), 0.0);
    zero.color = QColor(0x80, 0x80, 0x80);
    zero.width = 1.0;
    zero.style = Qt::DashLine;
    layer->add(std::move(zero));
    curve_entry line;
    line.x = frame.x_vals;
    line.y = windowed(frame, r);
    line.color = color;
    line.width = frame.line_width;
    line.source = line_source(residuals.sheet(), pixel);
    line.workbook = workbook_label(frame);
    layer->add(std::move(line));
}

QCPItemText* fit_parameter_box(QCustomPlot* plot) {
    for (int i = 0; i < plot->itemCount(); ++i) {
        if (auto* text = qobject_cast<QCPItemText*>(plot->item(i));
            text && text->objectName() == QLatin1String(box_name))
            return text;
    }
    return nullptr;
}

namespace {

// The box beside the plot area holding `text`, replacing an earlier one; no box for no text.
void set_parameter_box(QCustomPlot* plot, const QStringList& text) {
    // The old box goes first and the margins return to zero before the empty check, so calling
    // this with no text also gives back the room the box took.
    if (QCPItemText* old = fit_parameter_box(plot)) plot->removeItem(old);
    QCPAxisRect* main = plot->axisRect();
    main->setMinimumMargins(QMargins());
    if (text.isEmpty()) return;
    auto* box = new QCPItemText(plot);
    box->setObjectName(QString::fromLatin1(box_name));
    // The box lies outside the plot area, so clipping to that area would hide it. Its anchor,
    // ratio (1, 0), is the area's top right corner, and the left and top alignment makes it grow
    // right and down from there.
    box->setClipToAxisRect(false);
    box->position->setType(QCPItemPosition::ptAxisRectRatio);
    box->position->setAxisRect(main);
    box->position->setCoords(1.0, 0.0);
    box->setPositionAlignment(Qt::AlignLeft | Qt::AlignTop);
    box->setTextAlignment(Qt::AlignLeft);
    box->setPadding(QMargins(6, 4, 6, 4));
    box->setPen(QPen(QColor(0xcc, 0xcc, 0xcc)));
    box->setBrush(QColor(255, 255, 255));
    box->setText(text.join(QLatin1Char('\n')));
    // Room on the right for the box, the same below for the residuals, so the lag axes line up.
    const QFontMetrics metrics(box->font());
    int width = 0;
    for (const QString& line : text) width = std::max(width, metrics.horizontalAdvance(line));
    // The 12 is the box's left and right padding of 6 each, with 8 more beside it. A widest line
    // of 100 pixels reserves 120.
    main->setMinimumMargins(QMargins(0, 0, width + 12 + 8, 0));
}

// The heading comes first, then one line for each pair. The pair "a" and "5" becomes "a = 5",
// while a pair with an empty name shows its value alone.
QStringList parameter_text(const QString& heading,
                           const std::vector<std::pair<std::string, std::string>>& lines) {
    QStringList text{heading};
    for (const auto& [name, value] : lines) {
        text << (name.empty() ? QString::fromStdString(value)
                              : QString::fromStdString(name) + QStringLiteral(" = ") +
                                    QString::fromStdString(value));
    }
    return text;
}

}  // namespace

void show_fit_parameters(QCustomPlot* plot, const QString& heading,
                         const std::vector<std::pair<std::string, std::string>>& lines) {
    // Without lines the heading is dropped too and an earlier box is removed;
    // remove_residual_panel relies on this.
    set_parameter_box(plot, lines.empty() ? QStringList() : parameter_text(heading, lines));
}

namespace {

// The fit's model curve and, below, its residuals.
void draw_report_curves(const plot_frame& frame, const report_fit& fit, const QColor& color,
                        QCustomPlot* plot, const affine_map& scale, const fcs::pixel_coord& pixel) {
    const QString source = line_source(fit.name, pixel);
    curve_entry line;
    line.x = frame.x_vals;
    // The model goes through the scale passed in, not a normalisation of its own, so that it can
    // be compared with a curve drawn through the same map.
    line.y = windowed(frame, process(frame.request, fit.fit, scale));
    line.color = color;
    line.width = frame.line_width;
    line.source = source;
    line.label = QString::fromStdString(fit.name);
    line.workbook = workbook_label(frame);
    curve_layer::of(plot)->add(std::move(line));

    // The panel is optional: without one, the fit still gets its curve and its lines of text.
    if (QCPAxisRect* panel = residual_panel(plot)) {
        curve_entry residual;
        residual.x = frame.x_vals;
        residual.y = windowed(frame, scaled_residuals(fit.residuals, scale));
        residual.color = color;
        residual.width = frame.line_width;
        // The added word keeps the heading of the residuals' data apart from that of the model
        // curve. The entry has no label of its own.
        residual.source = line_source(fit.name + " residuals", pixel);
        residual.workbook = workbook_label(frame);
        layer_of(panel)->add(std::move(residual));
    }
}

}  // namespace

void draw_report_fit(const plot_frame& frame, const report_fit& fit, const QColor& color,
                     QCustomPlot* plot, const affine_map& scale) {
    // Without a pixel neither the curves nor the text are touched.
    if (!frame.request.pixel) return;
    // A fit without a curve (no valid fit of the pixel) adds its lines alone.
    if (!fit.fit.empty()) draw_report_curves(frame, fit, color, plot, scale, *frame.request.pixel);

    QStringList text;
    // The box's own text is the only record of the fits shown so far. It is split back into lines,
    // the new block is appended and the box is rebuilt, so the blocks stand in the order of the
    // calls.
    if (const QCPItemText* box = fit_parameter_box(plot))
        text = box->text().split(QLatin1Char('\n'));
    // A blank line separates blocks but does not precede the first. Two fits with two lines each
    // make 3 + 1 + 3 = 7 lines.
    if (!text.isEmpty()) text << QString();
    text << parameter_text(QString::fromStdString(fit.name), fit.lines);
    set_parameter_box(plot, text);
}

// Collects the panel's lines that name a source, which leaves out bands and the zero line; without
// a panel the result is empty. Each x is taken as a plain pointer from the entry's shared axis, so
// use the result while the layer still holds its entries.
std::vector<figure::line_data> residual_lines(QCustomPlot* plot) {
    std::vector<figure::line_data> lines;
    QCPAxisRect* panel = residual_panel(plot);
    if (!panel) return lines;
    for (QCPAbstractPlottable* p : panel->plottables()) {
        const auto* layer = qobject_cast<curve_layer*>(p);
        if (!layer) continue;
        for (const curve_entry& e : layer->entries()) {
            if (!e.band && !e.source.isEmpty())
                lines.push_back({e.source.toStdString(), e.x.get(), e.y, e.workbook.toStdString()});
        }
    }
    return lines;
}

void arrange_residual_panel(QCustomPlot* plot) {
    QCPAxisRect* panel = residual_panel(plot);
    if (!panel) return;
    QCPAxis* lag = panel->axis(QCPAxis::atBottom);
    // The label moves from the main axis to the panel, so it has to be copied before it is cleared
    // below. Another call needs the main label set afresh, or the panel would receive the empty
    // one.
    lag->setLabel(plot->xAxis->label());
    lag->setRange(plot->xAxis->range());
    plot->xAxis->setTickLabels(false);
    plot->xAxis->setLabel(QString());
    if (curve_layer* layer = layer_of(panel)) {
        bool found = false;
        const QCPRange r = layer->getValueRange(found);
        // With residuals from -2 to 0.5 the reach is 2 and the axis runs from -2.2 to 2.2. When no
        // values are found, or all are zero, the reach is 0 and the axis falls back to -1 to 1.
        const double reach = found ? std::max(std::abs(r.lower), std::abs(r.upper)) : 0.0;
        // Symmetric about zero, so that a fit's bias shows as lopsided residuals.
        const double half = reach > 0.0 ? reach * 1.1 : 1.0;
        panel->axis(QCPAxis::atLeft)->setRange(-half, half);
    }
}

void remove_residual_panel(QCustomPlot* plot) {
    // The box and the tick labels are dealt with before the check for a panel, because a plot can
    // have a parameter box without one.
    show_fit_parameters(plot, QString(), {});
    QCPAxisRect* panel = residual_panel(plot);
    plot->xAxis->setTickLabels(true);
    if (!panel) return;
    plot->plotLayout()->remove(panel);
    // Removing the panel leaves an empty row, which simplify drops. Rows may shift in doing so, so
    // the main area's place is looked up only afterwards.
    plot->plotLayout()->simplify();
    const auto [row, column] = place_of(plot->plotLayout(), plot->axisRect());
    // Takes back the factor of 2 that make_panel set; row is -1 if the main area is not in the
    // top-level grid.
    if (row >= 0) plot->plotLayout()->setRowStretchFactor(row, 1.0);
    // Leaving the margin group lets the main area work out its side margins by itself again.
    plot->axisRect()->setMarginGroup(QCP::msLeft | QCP::msRight, nullptr);
}

}  // namespace velmora::curves
