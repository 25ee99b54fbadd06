// The tickers of logarithmic axes. The lag axis: labelled powers of ten only, thinned to every
// second or further decade when the axis is too short for all labels, and unlabelled minor ticks
// at 2..9 times every decade (QCPAxisTickerLog spaces its minor ticks by the labelled step and so
// loses them in skipped decades). A value axis (histogram, scatter plot): the densest labels of
// one form, m x 10^k, that do not overlap, down to a sliver of one decade.
#pragma once

#include <qcustomplot.h>

#include <QPointer>

namespace velmora::figure {

class log_ticker : public QCPAxisTicker {
public:
    enum class labels { powers, values };

    // `axis` gives the length and label font that decide how many decades a label may take.
    explicit log_ticker(QCPAxis* axis, labels kind = labels::powers);

    void generate(const QCPRange& range, const QLocale& locale, QChar format_char, int precision,
                  QVector<double>& ticks, QVector<double>* sub_ticks,
                  QVector<QString>* tick_labels) override;

private:
    double axis_pixels() const;
    double label_pixels() const;
    // The room the label "mantissa x 10^exponent" needs along the axis, padding included.
    double label_pixels(const QString& mantissa, int exponent) const;

    QPointer<QCPAxis> axis_;
    labels kind_;
};

// Makes `axis` a base-10 logarithmic axis with log_ticker and labels "10" with a raised exponent.
void set_log_axis(QCPAxis* axis);

// Makes `axis` a base-10 logarithmic axis of measured values: log_ticker's value labels, each
// drawn as m x 10 with a raised exponent (10 alone for m = 1).
void set_log_value_axis(QCPAxis* axis);

}  // namespace velmora::figure
