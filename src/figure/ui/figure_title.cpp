/*
 * Treats the first text element found directly in the plot layout as the title; set_title changes
 * that one, or has add_title insert a new one.
 */
#include "figure/ui/figure_title.h"

#include <qcustomplot.h>

namespace velmora::figure {

QCPTextElement* title_element(QCustomPlot* plot) {
    QCPLayoutGrid* layout = plot->plotLayout();
    for (int i = 0; i < layout->elementCount(); ++i) {
        if (auto* text = qobject_cast<QCPTextElement*>(layout->elementAt(i))) return text;
    }
    return nullptr;
}

void set_title(QCustomPlot* plot, const QString& title) {
    if (QCPTextElement* text = title_element(plot)) {
        // An empty text leaves the element and its row in place.
        text->setText(title);
        return;
    }
    if (title.isEmpty()) return;
    QFont font = plot->font();
    font.setPointSizeF(font.pointSizeF() * 1.2);
    add_title(plot, title, font);
}

QCPTextElement* add_title(QCustomPlot* plot, const QString& title, const QFont& font) {
    QCPLayoutGrid* layout = plot->plotLayout();
    // Shifts the existing rows down, so that cell (0, 0) is free for the title.
    layout->insertRow(0);
    auto* text = new QCPTextElement(plot, title, font);
    layout->addElement(0, 0, text);
    return text;
}

}  // namespace velmora::figure
