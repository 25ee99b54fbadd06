// A line of text under a figure's title that breaks into further lines, between its statements,
// when the figure is too narrow for it, instead of being cut at both ends: "N = 10497   mean =
// 1.234×10^-12   SD = ..." keeps every digit at any window size.
#pragma once

#include <qcustomplot.h>

#include <QStringList>

namespace velmora::figure {

class wrapping_text : public QCPTextElement {
    Q_OBJECT
public:
    wrapping_text(QCustomPlot* plot, const QString& text, const QFont& font);

    // The text as drawn at the plot's present width, lines joined by "\n". text() stays the
    // whole line.
    QString shown_text() const;

protected:
    void draw(QCPPainter* painter) override;
    QSize minimumOuterSizeHint() const override;
    QSize maximumOuterSizeHint() const override;

private:
    double room() const;
};

}  // namespace velmora::figure
