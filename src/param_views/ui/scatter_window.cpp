/*
 * Draws two values per pixel as points and lets the user choose some with a rectangle or a lasso.
 * New samples and the log boxes lead to redraw, which rebuilds points, ranges and summary and then
 * has show_selection mark the chosen ones. A mouse stroke runs through press, move and release to
 * a select method, which tests the points in canvas pixels and ends in choose, where on_selection
 * is called. set_picked replaces the same selection without that call. The selection holds pixels
 * and not sample positions, so it survives a change of samples.
 */
#include "param_views/ui/scatter_window.h"

#include <qcustomplot.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "figure/ui/figure_title.h"
#include "figure/ui/figure_window.h"
#include "figure/ui/view_controls.h"
#include "figure/ui/wrapping_text.h"
#include "param_views/param_export.h"
#include "param_views/param_samples.h"
#include "param_views/point_selection.h"

namespace velmora::param_views {

namespace {

QPushButton* tool_button(QWidget* parent, const char* name, const QString& text,
                         const QString& tip) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setAccessibleName(text);
    b->setToolTip(tip);
    // Keeps Enter from pressing the button when the window is a dialog.
    b->setAutoDefault(false);
    return b;
}

QCheckBox* check_box(QWidget* parent, const char* name, const QString& text) {
    auto* b = new QCheckBox(text, parent);
    b->setObjectName(name);
    b->setAccessibleName(text);
    return b;
}

// A point drawn once and stamped at every position: tens of thousands of painted circles take
// ten times as long as copying one small image.
QPixmap disc(const QColor& edge, const QColor& fill, int diameter) {
    // The image is allocated in device pixels but painted in logical ones, so the disc stays sharp
    // on a dense screen: diameter 4 at ratio 2 gives 12 by 12 device pixels. The extra logical
    // pixel on each side leaves room for the outline and its smoothing.
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    QPixmap pixmap(QSize(diameter + 2, diameter + 2) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(edge, 1.0));
    painter.setBrush(fill);
    painter.drawEllipse(QRectF(1, 1, diameter, diameter));
    return pixmap;
}

// The span of the values with a little room on either side, as a factor on a log axis.
QCPRange padded_range(double lo, double hi, bool log) {
    // True when no point was drawn, since redraw then passes +infinity and -infinity; the negated
    // form catches NaN as well.
    if (!(lo <= hi)) return log ? QCPRange(0.1, 10) : QCPRange(0, 1);
    if (log) {
        // From 1 to 100 the factor is about 1.2, giving about 0.83 to 120. A single value of 5
        // gets 0.5 to 50, as a factor of 1 would leave the axis without width.
        const double pad = hi > lo ? std::pow(hi / lo, 0.04) : 10.0;
        return QCPRange(lo / pad, hi * pad);
    }
    // From 0 to 100 the room is 4 on each side. A single value of 8 gets 4 to 12, and a single 0
    // gets -0.5 to 0.5, so the range always has a width here.
    const double pad = hi > lo ? (hi - lo) * 0.04 : (lo != 0.0 ? std::fabs(lo) / 2 : 0.5);
    return QCPRange(lo - pad, hi + pad);
}

}  // namespace

scatter_view::scatter_view(figure::figure_window* window, const QString& metric,
                           const QString& second, param_samples samples)
    : QObject(window), window_(window), metric_(metric), second_(second) {
    setObjectName(QStringLiteral("scatter_view"));
    QWidget* strip = add_control_strip(window);
    auto* row = static_cast<QHBoxLayout*>(strip->layout());
    log_x_box_ = check_box(strip, "log_x_box", QStringLiteral("Log x"));
    log_y_box_ = check_box(strip, "log_y_box", QStringLiteral("Log y"));
    rectangle_btn_ = tool_button(strip, "rectangle_select_btn", QStringLiteral("Rectangle"),
                                 QStringLiteral("Drag a rectangle around points to choose them"));
    lasso_btn_ = tool_button(strip, "lasso_select_btn", QStringLiteral("Lasso"),
                             QStringLiteral("Draw around points to choose them"));
    rectangle_btn_->setCheckable(true);
    lasso_btn_->setCheckable(true);
    plot_btn_ = tool_button(strip, "plot_selection_btn", QStringLiteral("Plot Selection"),
                            QStringLiteral("Plot the curves of the chosen pixels (All mode)"));
    // show_selection enables the button as soon as there is a selection.
    plot_btn_->setEnabled(false);
    selection_label_ = new QLabel(strip);
    selection_label_->setObjectName(QStringLiteral("selection_label"));
    selection_label_->setAccessibleDescription(QStringLiteral("selection status"));
    row->addWidget(log_x_box_);
    row->addWidget(log_y_box_);
    row->addSpacing(12);
    row->addWidget(rectangle_btn_);
    row->addWidget(lasso_btn_);
    row->addWidget(plot_btn_);
    row->addWidget(selection_label_);
    row->addStretch(1);

    QCustomPlot* plot = window->canvas();
    const QString title = QStringLiteral("Scatter - %1 vs %2").arg(metric, second);
    figure::set_title(plot, title);
    summary_ = new figure::wrapping_text(plot, QString(), plot->font());
    summary_->setObjectName(QStringLiteral("scatter_summary"));
    plot->plotLayout()->insertRow(1);
    plot->plotLayout()->addElement(1, 0, summary_);
    plot->xAxis->setLabel(second);
    plot->yAxis->setLabel(metric);

    points_ = new QCPGraph(plot->xAxis, plot->yAxis);
    points_->setLineStyle(QCPGraph::lsNone);
    points_->setScatterStyle(
        QCPScatterStyle(disc(QColor(0x2a, 0x6f, 0xb8), QColor(0x2a, 0x6f, 0xb8), 4)));
    // Made after points_, so it is drawn over it; the larger disc covers the ordinary point below.
    chosen_ = new QCPGraph(plot->xAxis, plot->yAxis);
    chosen_->setLineStyle(QCPGraph::lsNone);
    chosen_->setScatterStyle(
        QCPScatterStyle(disc(QColor(0xa6, 0x3d, 0x00), QColor(0xff, 0x8c, 0x1a), 7)));
    band_ = new QCPCurve(plot->xAxis, plot->yAxis);
    band_->setPen(QPen(Qt::black, 1.0, Qt::DashLine));
    band_->setVisible(false);

    window->set_readout([this](double x, double y) {
        // One pass: a chained arg() would fill markers such as %3 inside a parameter's name.
        return QStringLiteral("%1=%2  %3=%4")
            .arg(second_, figure::readout_number(x), metric_, figure::readout_number(y));
    });

    window->set_data_table(
        [this] { return scatter_table(samples_, metric_.toStdString(), second_.toStdString()); });

    connect(log_x_box_, &QCheckBox::toggled, this, [this] { redraw(); });
    connect(log_y_box_, &QCheckBox::toggled, this, [this] { redraw(); });
    connect(rectangle_btn_, &QPushButton::clicked, this, [this] { set_tool(rectangle_btn_); });
    connect(lasso_btn_, &QPushButton::clicked, this, [this] { set_tool(lasso_btn_); });
    connect(plot_btn_, &QPushButton::clicked, this, [this] {
        // on_plot is looked up at the click, so it may be set after construction or not at all.
        if (on_plot && !selected_.empty()) on_plot(selected_);
    });
    // Pan and Zoom of the toolbar and the two tools all claim the left mouse button.
    for (QAction* mode : {window->pan_action(), window->zoom_action()}) {
        connect(mode, &QAction::toggled, this, [this](bool on) {
            // Only switching a mode on releases the tools. set_tool switches modes off, and that
            // must not undo the tool just chosen.
            if (!on) return;
            rectangle_btn_->setChecked(false);
            lasso_btn_->setChecked(false);
        });
    }
    connect(plot, &QCustomPlot::mousePress, this, &scatter_view::press);
    connect(plot, &QCustomPlot::mouseMove, this, &scatter_view::move);
    connect(plot, &QCustomPlot::mouseRelease, this, &scatter_view::release);

    // Last, because the redraw it starts uses the graphs, the summary, the button and the label
    // made above.
    set_samples(std::move(samples));
}

scatter_view* scatter_view::of(const figure::figure_window* window) {
    return window ? window->findChild<scatter_view*>(QString(), Qt::FindDirectChildrenOnly)
                  : nullptr;
}

bool scatter_view::closed() const { return window_->closed(); }

void scatter_view::set_samples(param_samples samples) {
    samples_ = std::move(samples);
    redraw();
}

void scatter_view::set_passing(const figure::filter_change& change) {
    if (!change.model || !change.columns) return;
    auto samples = sample_named(*change.model, *change.columns, change.passing,
                                metric_.toStdString(), second_.toStdString());
    if (!samples) return;
    // Stored before set_samples, whose redraw counts the filtered-out pixels with it. The early
    // returns above leave both the old samples and the old filter, so the two still match.
    if (change.passing) {
        passing_ = *change.passing;
    } else {
        passing_.reset();
    }
    set_samples(std::move(*samples));
}

void scatter_view::set_picked(const std::vector<fcs::pixel_coord>& pixels) {
    // The same list in the same order changes nothing, which saves a replot and stops a selection
    // that comes back to the plot it started from.
    if (pixels == selected_) return;
    selected_ = pixels;
    show_selection();
    if (window_->isVisible()) window_->canvas()->replot();
}

bool scatter_view::drawable(std::size_t i) const {
    // The negated test rejects 0, negative values and NaN alike. On linear axes every sample
    // counts as drawable.
    if (log_x_box_->isChecked() && !(samples_.second[i] > 0.0)) return false;
    if (log_y_box_->isChecked() && !(samples_.first[i] > 0.0)) return false;
    return true;
}

std::size_t scatter_view::shown_count() const {
    std::size_t n = 0;
    for (std::size_t i = 0; i < samples_.pixels.size(); ++i) n += drawable(i) ? 1 : 0;
    return n;
}

scatter_view::tool scatter_view::active_tool() const {
    if (rectangle_btn_->isChecked()) return tool::rectangle;
    if (lasso_btn_->isChecked()) return tool::lasso;
    return tool::none;
}

void scatter_view::set_tool(QPushButton* button) {
    QPushButton* other = button == rectangle_btn_ ? lasso_btn_ : rectangle_btn_;
    // A click has already toggled the button, so this is its new state; a second click on the same
    // tool just releases it. Unchecking the other button does not come back here, since setChecked
    // emits no clicked signal.
    if (button->isChecked()) {
        other->setChecked(false);
        for (QAction* mode : {window_->pan_action(), window_->zoom_action()}) {
            // Triggering a checked mode of the toolbar releases it the way a click would.
            if (mode->isChecked()) mode->trigger();
        }
    }
}

void scatter_view::press(QMouseEvent* event) {
    if (active_tool() == tool::none || event->button() != Qt::LeftButton) return;
    dragging_ = true;
    stroke_.clear();
    // While dragging_ is true the stroke therefore has at least this point, on which the front()
    // calls in move and release rely.
    stroke_ << event->position();
}

void scatter_view::move(QMouseEvent* event) {
    if (!dragging_) return;
    const QPointF p = event->position();
    if (active_tool() == tool::lasso) {
        stroke_ << p;
    } else {
        // A rectangle needs just its starting corner and the current position, so the previous
        // position is dropped.
        stroke_.resize(1);
        stroke_ << p;
    }
    QCustomPlot* plot = window_->canvas();
    QPolygonF outline = stroke_;
    if (active_tool() == tool::rectangle) {
        // Normalized, so that a drag up or to the left also gives the corners in order.
        const QRectF r = QRectF(stroke_.front(), p).normalized();
        outline = QPolygonF({r.topLeft(), r.topRight(), r.bottomRight(), r.bottomLeft()});
    }
    // The curve does not close itself, so the first corner is repeated at the end.
    outline << outline.front();
    QVector<double> keys, values;
    for (const QPointF& q : outline) {
        // The curve is stored in axis coordinates while the stroke is in screen pixels; converting
        // each corner through its axis puts it back under the mouse, on a log axis too.
        keys << plot->xAxis->pixelToCoord(q.x());
        values << plot->yAxis->pixelToCoord(q.y());
    }
    band_->setData(keys, values);
    band_->setVisible(true);
    // Queued, so that several mouse moves arriving together cost one drawing.
    plot->replot(QCustomPlot::rpQueuedReplot);
}

void scatter_view::release(QMouseEvent* event) {
    if (!dragging_) return;
    dragging_ = false;
    // No replot is needed here, as both select methods end in choose, which replots.
    band_->setVisible(false);
    band_->data()->clear();
    // A click without a drag empties the choice with the lasso, because two vertices enclose
    // nothing. The rectangle then has no size and takes just points lying exactly on that spot.
    if (active_tool() == tool::lasso) {
        QPolygonF outline = stroke_;
        outline << event->position();
        select_lasso(outline);
    } else {
        select_rectangle(stroke_.front(), event->position());
    }
}

namespace {

// Positions of the drawable samples on the canvas. `index` must come in empty and is filled in
// step with the result: if sample 1 of four is not drawable it becomes 0, 2, 3, so a hit at
// position 1 means sample 2. Points the log axes hide can thus not be chosen unseen.
std::vector<plane_point> screen_points(QCustomPlot* plot, const param_samples& s,
                                       std::vector<std::size_t>& index,
                                       const std::function<bool(std::size_t)>& drawable) {
    std::vector<plane_point> out;
    out.reserve(s.pixels.size());
    for (std::size_t i = 0; i < s.pixels.size(); ++i) {
        if (!drawable(i)) continue;
        out.push_back(
            {plot->xAxis->coordToPixel(s.second[i]), plot->yAxis->coordToPixel(s.first[i])});
        index.push_back(i);
    }
    return out;
}

}  // namespace

void scatter_view::select_rectangle(QPointF a, QPointF b) {
    std::vector<std::size_t> index;
    // Converted afresh for each selection, because pan, zoom and resizing all move the points on
    // the canvas.
    const auto pts =
        screen_points(window_->canvas(), samples_, index, [this](auto i) { return drawable(i); });
    std::vector<std::size_t> chosen;
    for (std::size_t k : points_in_rectangle(pts, {a.x(), a.y()}, {b.x(), b.y()})) {
        chosen.push_back(index[k]);
    }
    choose(chosen);
}

void scatter_view::select_lasso(const QPolygonF& outline) {
    std::vector<std::size_t> index;
    const auto pts =
        screen_points(window_->canvas(), samples_, index, [this](auto i) { return drawable(i); });
    std::vector<plane_point> polygon;
    polygon.reserve(outline.size());
    // The outline need not be closed, since inside_polygon joins the last vertex to the first.
    for (const QPointF& q : outline) polygon.push_back({q.x(), q.y()});
    std::vector<std::size_t> chosen;
    for (std::size_t k : points_in_polygon(pts, polygon)) chosen.push_back(index[k]);
    choose(chosen);
}

void scatter_view::clear_selection() { choose({}); }

// Replaces the previous choice and does not add to it. The indices must belong to the current
// samples_; they are turned into pixels at once, so nothing refers to sample positions later. The
// callback comes last, when the list, the marks and the label already agree.
void scatter_view::choose(const std::vector<std::size_t>& indices) {
    selected_.clear();
    selected_.reserve(indices.size());
    for (std::size_t i : indices) selected_.push_back(samples_.pixels[i]);
    show_selection();
    window_->canvas()->replot();
    if (on_selection) on_selection(selected_);
}

// Fills the marks, the button and the label from selected_ but does not replot; that is left to
// the callers.
void scatter_view::show_selection() {
    const std::unordered_set<fcs::pixel_coord, fcs::pixel_coord_hash> chosen(selected_.begin(),
                                                                             selected_.end());
    QVector<double> keys, values;
    for (std::size_t i = 0; i < samples_.pixels.size(); ++i) {
        // The log axes are checked here too, so a chosen pixel they cannot show gets no mark yet
        // stays in selected_.
        if (!drawable(i) || !chosen.count(samples_.pixels[i])) continue;
        keys << samples_.second[i];
        values << samples_.first[i];
    }
    chosen_->setData(keys, values);
    plot_btn_->setEnabled(!selected_.empty());
    if (selected_.empty()) {
        selection_label_->clear();
        return;
    }
    // Chosen pixels this plot has no point for stay chosen; the label says why they are not seen.
    const std::unordered_set<fcs::pixel_coord, fcs::pixel_coord_hash> present(
        samples_.pixels.begin(), samples_.pixels.end());
    // With 5 chosen, 3 of them among the samples, 1 stopped by the filter and 1 missing for
    // another reason, the label reads "5 pixels chosen, 1 filtered out, 1 not in this plot".
    // Without a filter all missing pixels count as not in this plot. A sample hidden by a log axis
    // is present and adds to neither number.
    std::size_t filtered = 0, elsewhere = 0;
    for (const auto& p : selected_) {
        if (present.count(p)) continue;
        if (passing_ && !passing_->count(p)) {
            ++filtered;
        } else {
            ++elsewhere;
        }
    }
    QString text = QStringLiteral("%1 pixels chosen").arg(selected_.size());
    if (filtered > 0) text += QStringLiteral(", %1 filtered out").arg(filtered);
    if (elsewhere > 0) text += QStringLiteral(", %1 not in this plot").arg(elsewhere);
    selection_label_->setText(text);
}

void scatter_view::redraw() {
    QCustomPlot* plot = window_->canvas();
    const bool log_x = log_x_box_->isChecked(), log_y = log_y_box_->isChecked();
    QVector<double> keys, values;
    keys.reserve(static_cast<qsizetype>(samples_.pixels.size()));
    values.reserve(static_cast<qsizetype>(samples_.pixels.size()));
    // Starting from reversed infinities, the first point sets both ends; with no point they stay
    // reversed, which padded_range recognizes.
    double x_lo = qInf(), x_hi = -qInf(), y_lo = qInf(), y_hi = -qInf();
    for (std::size_t i = 0; i < samples_.pixels.size(); ++i) {
        if (!drawable(i)) continue;
        const double x = samples_.second[i], y = samples_.first[i];
        keys << x;
        values << y;
        x_lo = std::min(x_lo, x);
        x_hi = std::max(x_hi, x);
        y_lo = std::min(y_lo, y);
        y_hi = std::max(y_hi, y);
    }
    points_->setData(keys, values);
    // Of 100 samples with 3 not drawable, the summary says N = 97 and names the 3.
    const std::size_t hidden = samples_.pixels.size() - static_cast<std::size_t>(keys.size());
    QString text = QStringLiteral("N = %1").arg(keys.size());
    if (hidden > 0) text += QStringLiteral("   (%1 at or below 0 not on the log axes)").arg(hidden);
    summary_->setText(text);

    // The scale is set before the range, because QCustomPlot adjusts a range to the scale the axis
    // has at that moment: one reaching below 0 would be cut on an axis still logarithmic.
    figure::set_value_axis(plot->xAxis, log_x);
    figure::set_value_axis(plot->yAxis, log_y);
    plot->xAxis->setRange(padded_range(x_lo, x_hi, log_x));
    plot->yAxis->setRange(padded_range(y_lo, y_hi, log_y));
    // Needed after a log box changes as well as after new samples, since both change which chosen
    // pixels can be marked.
    show_selection();
    window_->remember_home();
    // Not before the window is shown: its size is not final, and the opener draws it then.
    if (window_->isVisible()) plot->replot();
}

figure::figure_window* open_scatter_window(const QString& metric, const QString& second,
                                           param_samples samples, const shell::dialog_seam& ask) {
    const QString title = QStringLiteral("Scatter - %1 vs %2").arg(metric, second);
    figure::figure_window* window =
        figure::make_figure_window(QStringLiteral("scatter_window"), title, ask).release();
    // Owned by the window as its child; scatter_view::of finds it again from there.
    new scatter_view(window, metric, second, std::move(samples));
    window->show();
    // Drawn once, at the size the window was shown at.
    window->canvas()->replot();
    return window;
}

}  // namespace velmora::param_views
