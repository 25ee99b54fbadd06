/*
 * Draws a list of values as a histogram and keeps it in step with the bin box, the log box and the
 * filter. New values pass through set_values, which stores them, computes the statistics, resets
 * the bins and redraws; the log box enters that path at the bin reset, the bin box at the redraw.
 * redraw leaves its bins in shown_, which also feeds the summary, the mouse readout and the data
 * table.
 */
#include "param_views/ui/histogram_window.h"

#include <qcustomplot.h>

#include <QBoxLayout>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QSpinBox>
#include <algorithm>
#include <cmath>

#include "figure/ui/figure_title.h"
#include "figure/ui/figure_window.h"
#include "figure/ui/view_controls.h"
#include "figure/ui/wrapping_text.h"
#include "maps/sci.h"
#include "param_views/param_export.h"
#include "param_views/param_samples.h"

namespace velmora::param_views {

namespace {

QString sci_text(double v) { return QString::fromStdString(maps::sci(v)); }

// "[lo, hi) n pixels" of the bin under the mouse.
QString bin_readout(const histogram& h, double x) {
    // Empty counts are tested first, so front() and back() are not called on a histogram without
    // edges. The negated range test also turns away a NaN position.
    if (h.counts.empty() || !(x >= h.edges.front() && x <= h.edges.back())) return {};
    // The first edge above x closes the bin, so the bin is one position to its left. With edges 0,
    // 1, 2, x = 1 finds edge 2 and gives bin 1; x = 2 finds no edge, gives 2 and is held to bin 1,
    // which is why the last bin is written with "]".
    const auto it = std::upper_bound(h.edges.begin(), h.edges.end(), x);
    const std::size_t bin = std::min<std::size_t>(
        std::max<std::ptrdiff_t>(it - h.edges.begin() - 1, 0), h.counts.size() - 1);
    const bool last = bin + 1 == h.counts.size();
    return QStringLiteral("[%1, %2%3 %4 pixels")
        .arg(figure::readout_number(h.edges[bin]), figure::readout_number(h.edges[bin + 1]),
             last ? QStringLiteral("]") : QStringLiteral(")"), QString::number(h.counts[bin]));
}

}  // namespace

QString histogram_summary(const value_stats& stats, const histogram& h) {
    // The status bar's format would show "0" for the NaN of an empty mean.
    if (stats.n == 0) return QStringLiteral("N = 0");
    QString text = QStringLiteral("N = %1   mean = %2   SD = %3   median = %4")
                       .arg(stats.n)
                       .arg(sci_text(stats.mean), sci_text(stats.sd), sci_text(stats.median));
    if (h.scale == value_scale::log && h.dropped > 0) {
        text += QStringLiteral("   (%1 at or below 0 not on the log axis)").arg(h.dropped);
    }
    return text;
}

histogram_view::histogram_view(figure::figure_window* window, const QString& metric,
                               std::vector<double> values)
    : QObject(window), window_(window), metric_(metric) {
    setObjectName(QStringLiteral("histogram_view"));
    QWidget* strip = add_control_strip(window);
    // The cast is unchecked and relies on add_control_strip giving the strip a QHBoxLayout.
    auto* row = static_cast<QHBoxLayout*>(strip->layout());
    auto* bins_label = new QLabel(QStringLiteral("Bins"), strip);
    bins_box_ = new QSpinBox(strip);
    bins_box_->setObjectName(QStringLiteral("bins_box"));
    bins_box_->setAccessibleName(QStringLiteral("Bins"));
    bins_box_->setAccessibleDescription(QStringLiteral("number of histogram bins"));
    // The spin box holds any value set from code to this range too, so an automatic number above
    // max_bins ends at max_bins.
    bins_box_->setRange(1, static_cast<int>(max_bins));
    bins_label->setBuddy(bins_box_);
    log_box_ = new QCheckBox(QStringLiteral("Log axis"), strip);
    log_box_->setObjectName(QStringLiteral("log_axis_box"));
    log_box_->setAccessibleName(QStringLiteral("Log axis"));
    row->addWidget(bins_label);
    row->addWidget(bins_box_);
    row->addSpacing(12);
    row->addWidget(log_box_);
    row->addStretch(1);

    QCustomPlot* plot = window->canvas();
    figure::set_title(plot, QStringLiteral("Histogram - ") + metric);
    QFont small = plot->font();
    summary_ = new figure::wrapping_text(plot, QString(), small);
    summary_->setObjectName(QStringLiteral("histogram_summary"));
    plot->plotLayout()->insertRow(1);
    plot->plotLayout()->addElement(1, 0, summary_);
    plot->xAxis->setLabel(metric);
    plot->yAxis->setLabel(QStringLiteral("Pixels"));
    plot->xAxis->grid()->setVisible(false);

    // A curve joins its points in the order given, which the upright sides of the bars need: they
    // have two points at the same x.
    bars_ = new QCPCurve(plot->xAxis, plot->yAxis);
    bars_->setPen(QPen(QColor(0x1f, 0x4e, 0x8c), 1.0));
    bars_->setBrush(QColor(0x4c, 0x8b, 0xd6, 200));

    // Both functions read shown_ when they are called, so they follow every redraw without being
    // set again.
    window->set_readout([this](double x, double) { return bin_readout(shown_, x); });
    window->set_data_table([this] { return histogram_table(shown_, metric_.toStdString()); });
    connect(bins_box_, &QSpinBox::valueChanged, this, [this] { redraw(); });
    connect(log_box_, &QCheckBox::toggled, this, [this] {
        // The automatic number depends on the scale, so a number the user typed is replaced when
        // the axis changes.
        reset_bins();
        redraw();
    });
    // Last, because it fills the spin box, the summary and the curve made above.
    set_values(std::move(values));
}

histogram_view* histogram_view::of(const figure::figure_window* window) {
    return window ? window->findChild<histogram_view*>(QString(), Qt::FindDirectChildrenOnly)
                  : nullptr;
}

bool histogram_view::closed() const { return window_->closed(); }

void histogram_view::set_passing(const figure::filter_change& change) {
    // Without a model or columns, or when the metric yields no samples, the old histogram stays as
    // it is.
    if (!change.model || !change.columns) return;
    auto samples =
        sample_named(*change.model, *change.columns, change.passing, metric_.toStdString());
    if (!samples) return;
    set_values(std::move(samples->first));
}

value_scale histogram_view::scale() const {
    return log_box_->isChecked() ? value_scale::log : value_scale::linear;
}

std::size_t histogram_view::automatic_bins() const {
    return freedman_diaconis_bins(values_, scale());
}

void histogram_view::reset_bins() {
    // Blocked signals keep setValue from starting a redraw of its own; both callers redraw right
    // afterwards. If the automatic number is 0, the box shows 1 and is disabled.
    const QSignalBlocker quiet(bins_box_);
    bins_box_->setValue(static_cast<int>(std::max<std::size_t>(automatic_bins(), 1)));
    bins_box_->setEnabled(automatic_bins() > 0);
}

void histogram_view::set_values(std::vector<double> values) {
    values_ = std::move(values);
    // Taken from the whole list and not from the bins, so changing the axis or the bin number
    // leaves the statistics alone.
    stats_ = describe_values(values_);
    reset_bins();
    redraw();
}

void histogram_view::redraw() {
    const value_scale s = scale();
    shown_ = make_histogram(values_, static_cast<std::size_t>(bins_box_->value()), s);
    summary_->setText(histogram_summary(stats_, shown_));

    // One outline: up, across and down for each bin, so every bar keeps its edges.
    QVector<double> keys, heights;
    double top = 0.0;
    for (std::size_t i = 0; i < shown_.counts.size(); ++i) {
        const double c = static_cast<double>(shown_.counts[i]);
        // A bin from 2 to 5 with 7 pixels gives (2,0), (2,7), (5,7), (5,0); the next bin starts
        // again at (5,0).
        keys << shown_.edges[i] << shown_.edges[i] << shown_.edges[i + 1] << shown_.edges[i + 1];
        heights << 0.0 << c << c << 0.0;
        top = std::max(top, c);
    }
    bars_->setData(keys, heights);

    QCustomPlot* plot = window_->canvas();
    figure::set_value_axis(plot->xAxis, s == value_scale::log);
    if (shown_.counts.empty()) {
        // A log axis cannot reach 0, so the empty plot gets a range of its own there.
        plot->xAxis->setRange(s == value_scale::log ? QCPRange(0.1, 10) : QCPRange(0, 1));
        plot->yAxis->setRange(0, 1);
    } else {
        const double lo = shown_.edges.front(), hi = shown_.edges.back();
        if (s == value_scale::log) {
            // The margin is a factor, equally wide on both sides of a log axis and never taking lo
            // to 0 or below. From 1 to 100 it is about 1.15, so the axis runs from about 0.87 to
            // 115; the linear branch would give -3 to 103.
            const double pad = std::pow(hi / lo, 0.03);
            plot->xAxis->setRange(lo / pad, hi * pad);
        } else {
            const double pad = (hi - lo) * 0.03;
            plot->xAxis->setRange(lo - pad, hi + pad);
        }
        plot->yAxis->setRange(0, top * 1.05);
    }
    window_->remember_home();
    // Not before the window is shown: its size is not final, and the opener draws it then.
    if (window_->isVisible()) plot->replot();
}

figure::figure_window* open_histogram_window(const QString& metric, std::vector<double> values,
                                             const shell::dialog_seam& ask) {
    figure::figure_window* window =
        figure::make_figure_window(QStringLiteral("histogram_window"),
                                   QStringLiteral("Histogram - ") + metric, ask)
            .release();
    // The view is not kept here: the window is its parent and deletes it.
    new histogram_view(window, metric, std::move(values));
    window->show();
    // Drawn once, at the size the window was shown at.
    window->canvas()->replot();
    return window;
}

}  // namespace velmora::param_views
