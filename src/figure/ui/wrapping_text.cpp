#include "figure/ui/wrapping_text.h"

#include <QFontMetricsF>
#include <vector>

#include "figure/text_wrap.h"

namespace velmora::figure {

namespace {

// Statements are set apart by three blanks; a single blank belongs to a statement ("N = 5").
const QString kGap = QStringLiteral("   ");

}  // namespace

wrapping_text::wrapping_text(QCustomPlot* plot, const QString& text, const QFont& font)
    : QCPTextElement(plot, text, font) {}

double wrapping_text::room() const {
    // The element spans the plot's width, as titles do; the width of the last layout may be
    // stale while the layout is being made.
    const int width = mParentPlot ? mParentPlot->viewport().width() : mOuterRect.width();
    return width - mMargins.left() - mMargins.right();
}

QString wrapping_text::shown_text() const {
    const QStringList pieces = mText.split(kGap, Qt::SkipEmptyParts);
    if (pieces.size() < 2) return mText;
    const QFontMetricsF metrics(mFont);
    std::vector<double> widths;
    widths.reserve(static_cast<std::size_t>(pieces.size()));
    for (const QString& p : pieces) widths.push_back(metrics.horizontalAdvance(p));
    const std::vector<std::size_t> lines =
        wrap_pieces(widths, metrics.horizontalAdvance(kGap), room());
    QStringList out;
    qsizetype next = 0;
    for (std::size_t count : lines) {
        out << pieces.mid(next, static_cast<qsizetype>(count)).join(kGap);
        next += static_cast<qsizetype>(count);
    }
    return out.join(QLatin1Char('\n'));
}

void wrapping_text::draw(QCPPainter* painter) {
    painter->setFont(mainFont());
    painter->setPen(QPen(mainTextColor()));
    painter->drawText(mRect, mTextFlags, shown_text(), &mTextBoundingRect);
}

QSize wrapping_text::minimumOuterSizeHint() const {
    // As tall as the lines it needs; no wider than the plot, so that it never widens the layout.
    const QFontMetrics metrics(mFont);
    const QSize text = metrics.boundingRect(0, 0, 0, 0, Qt::TextDontClip, shown_text()).size();
    return QSize(mMargins.left() + mMargins.right(),
                 text.height() + mMargins.top() + mMargins.bottom());
}

QSize wrapping_text::maximumOuterSizeHint() const {
    QSize result = minimumOuterSizeHint();
    result.setWidth(QWIDGETSIZE_MAX);
    return result;
}

}  // namespace velmora::figure
