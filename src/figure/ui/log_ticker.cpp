/*
 * Gives a logarithmic QCustomPlot axis its tick positions and label texts. Each generate() call
 * measures the axis and its labels in pixels, lets log_value_ticks() or lag_axis_ticks() plan the
 * ticks for that room, and copies the plan into QCustomPlot's vectors. The two set functions
 * install scale, ticker and number format together, since the label texts rely on that format to
 * be drawn as powers.
 */
#include "figure/ui/log_ticker.h"

#include <QFontMetricsF>

#include "figure/log_ticks.h"

namespace velmora::figure {

log_ticker::log_ticker(QCPAxis* axis, labels kind) : axis_(axis), kind_(kind) {}

double log_ticker::axis_pixels() const {
    // The axis shares ownership of its ticker, so the ticker can outlive it; the guarded pointer
    // is then null and the length 0.
    if (!axis_ || !axis_->axisRect()) return 0.0;
    const QRect r = axis_->axisRect()->rect();
    return axis_->orientation() == Qt::Horizontal ? r.width() : r.height();
}

// Measures "10" with a raised "-10", one sample width for planning the powers.
double log_ticker::label_pixels() const { return label_pixels(QStringLiteral("1"), -10); }

double log_ticker::label_pixels(const QString& mantissa, int exponent) const {
    const QFont font = axis_ ? axis_->tickLabelFont() : QFont();
    const QFontMetricsF base(font);
    // Labels on a vertical axis stack, so their height counts and their text does not.
    if (axis_ && axis_->orientation() == Qt::Vertical) return 2.0 * base.height();
    // QCustomPlot draws the exponent at three quarters of the label font, after "10" or after
    // the mantissa, a multiplication sign and "10".
    QFont exponent_font = font;
    exponent_font.setPointSizeF(font.pointSizeF() * 0.75);
    const QFontMetricsF raised(exponent_font);
    QString front = QStringLiteral("10");
    if (mantissa != QLatin1String("1")) front = mantissa + QChar(0x00D7) + front;
    // For 2 x 10^-6 this is the width of "2×10" in the label font, of "-6" in the smaller one, and
    // two average characters as a gap.
    return base.horizontalAdvance(front) + raised.horizontalAdvance(QString::number(exponent)) +
           2.0 * base.averageCharWidth();
}

// Locale, format character and precision are ignored, as the plan brings its own texts.
// `sub_ticks` and `tick_labels` may be null when not wanted.
void log_ticker::generate(const QCPRange& range, const QLocale&, QChar, int, QVector<double>& ticks,
                          QVector<double>* sub_ticks, QVector<QString>* tick_labels) {
    ticks.clear();
    if (tick_labels) tick_labels->clear();
    if (kind_ == labels::values) {
        const log_value_plan plan =
            log_value_ticks(range.lower, range.upper, axis_pixels(), [this](const value_tick& t) {
                return label_pixels(QString::fromStdString(t.mantissa), t.exponent);
            });
        for (const value_tick& t : plan.majors) {
            ticks.push_back(t.value);
            if (tick_labels) tick_labels->push_back(QString::fromStdString(t.text()));
        }
        if (sub_ticks) *sub_ticks = QVector<double>(plan.minors.begin(), plan.minors.end());
        return;
    }
    const log_value_plan plan = lag_axis_ticks(
        range.lower, range.upper, axis_pixels(), label_pixels(), [this](const value_tick& t) {
            return label_pixels(QString::fromStdString(t.mantissa), t.exponent);
        });
    for (const value_tick& t : plan.majors) {
        ticks.push_back(t.value);
        // "1e-6" is what QCustomPlot's beautiful powers turn into 10 with a raised -6 on a
        // logarithmic axis, "2e-6" into 2 times that.
        if (tick_labels) tick_labels->push_back(QString::fromStdString(t.text()));
    }
    if (sub_ticks) *sub_ticks = QVector<double>(plan.minors.begin(), plan.minors.end());
}

void set_log_axis(QCPAxis* axis) {
    axis->setScaleType(QCPAxis::stLogarithmic);
    // A ticker measures the one axis it was given, so each axis needs its own.
    axis->setTicker(QSharedPointer<QCPAxisTicker>(new log_ticker(axis)));
    // "b" turns on the raised powers; with "e" alone the label would read "1e-6".
    axis->setNumberFormat(QStringLiteral("eb"));
    axis->setSubTicks(true);
}

void set_log_value_axis(QCPAxis* axis) {
    axis->setScaleType(QCPAxis::stLogarithmic);
    axis->setTicker(
        QSharedPointer<QCPAxisTicker>(new log_ticker(axis, log_ticker::labels::values)));
    // "c": the multiplication sign, as the statistics write m x 10^k.
    axis->setNumberFormat(QStringLiteral("ebc"));
    axis->setSubTicks(true);
}

}  // namespace velmora::figure
