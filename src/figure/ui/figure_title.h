// The title of a figure's plot area: a text element in the top row of the plot layout, set by
// Plot and by the plot-properties editor alike.
#pragma once

#include <QString>

class QCPTextElement;
class QCustomPlot;
class QFont;

namespace velmora::figure {

// The title element, or null when the plot has none.
QCPTextElement* title_element(QCustomPlot* plot);

// Adds a title element in `font` in a new top row of the plot layout.
QCPTextElement* add_title(QCustomPlot* plot, const QString& title, const QFont& font);

// Sets the title's text, adding the element (at 1.2 times the plot's font) when there is none.
// An empty title adds nothing: an empty row would still take room above the axes.
void set_title(QCustomPlot* plot, const QString& title);

}  // namespace velmora::figure
