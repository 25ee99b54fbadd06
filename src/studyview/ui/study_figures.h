// The Study window's figures: Compare, ECDF, Maps and the diffusion law of each image, each in a
// figure window with the usual toolbar, asking its Save and Export Data questions and reporting
// their failures through `ask`. Each takes a copy of the items it draws, so that it stays
// as it was drawn whatever the Study window does later.
#pragma once

#include <QString>
#include <memory>
#include <vector>

#include "shell/ui/dialogs.h"
#include "studyview/study_data.h"

namespace velmora::figure {
class figure_window;
}

namespace velmora::studyview {

using item_list = std::shared_ptr<const std::vector<study_item>>;

// "Compare - <parameter>": per condition a column of every compared workbook's points, its median
// as a large dot, and the mean of the medians with its 95 % interval; the tests in the figure.
// Writes the COMPARE trace line.
figure::figure_window* open_compare_window(item_list items, const QString& parameter,
                                           const shell::dialog_seam& ask);

// "ECDF - <parameter>": per condition the pooled pixels' distribution, per workbook a thin line.
figure::figure_window* open_ecdf_window(item_list items, const QString& parameter,
                                        const shell::dialog_seam& ask);

// "Maps - <parameter>": the maps of `chosen` (the compared workbooks when empty) on one colour
// scale, and for two maps of one grid their difference and ratio.
figure::figure_window* open_maps_window(item_list items, std::vector<std::size_t> chosen,
                                        const QString& parameter, const shell::dialog_seam& ask);

// "Diffusion law - <image>": one per image of `laws`.
figure::figure_window* open_law_window(const study::image_law& law, const shell::dialog_seam& ask);

// Marks a figure made from a partial study: "(partial)" after its window title and `note` in red
// under the plot's title, where a saved image keeps it.
void mark_partial(figure::figure_window* window, const QString& note);

}  // namespace velmora::studyview
