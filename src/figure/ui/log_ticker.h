// The lag axis' ticker: labelled powers of ten only, thinned to every second or further decade
// when the axis is too short for all labels, and unlabelled minor ticks at 2..9 times every
// decade. QCPAxisTickerLog spaces its minor ticks by the labelled step and so loses them in
// skipped decades.
#pragma once

#include <qcustomplot.h>

#include <QPointer>

namespace velmora::figure {

class log_ticker : public QCPAxisTicker {
public:
    // `axis` gives the length and label font that decide how many decades a label may take.
    explicit log_ticker(QCPAxis* axis);

    void generate(const QCPRange& range, const QLocale& locale, QChar format_char, int precision,
                  QVector<double>& ticks, QVector<double>* sub_ticks,
                  QVector<QString>* tick_labels) override;

private:
    double axis_pixels() const;
    double label_pixels() const;

    QPointer<QCPAxis> axis_;
};

// Makes `axis` a base-10 logarithmic axis with log_ticker and labels "10" with a raised exponent.
void set_log_axis(QCPAxis* axis);

}  // namespace velmora::figure
