// The diffusion law of a cell from a study: workbooks of the same image analysed at several
// binnings are the points of one law, each binning's tau against its observation area, and the
// straight line through them gives tau0 and the slope, comparable across conditions.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "data_export/table.h"
#include "fcs/diffusion_law.h"

namespace velmora::study {

// What one row of the study gives the law.
struct law_row {
    std::string image;  // the "Image path" setting; empty for none
    std::string condition;
    bool included = true;
    std::optional<fcs::law_point> point;  // none where the workbook gave none
};

// One image: its points by ascending Aeff and the weighted fit of tau against Aeff.
struct image_law {
    std::string image;
    std::string condition;          // of its first row
    std::vector<std::size_t> rows;  // indices of the rows, in the order of `points`
    std::vector<fcs::law_point> points;
    std::optional<fcs::line_fit> fit;  // none with fewer than two usable points
};

// The included rows with an image and a point, grouped by image in the order the images first
// appear.
std::vector<image_law> laws_by_image(std::span<const law_row> rows);

// Per row, the law of its image; none for a row in no law.
std::vector<const image_law*> law_of_rows(std::span<const image_law> laws, std::size_t rows);

// What a point's tau is, as its column and axis say.
inline constexpr std::string_view law_tau_heading = "tau = Aeff / mean D [s]";

// One line per point: image, condition, Aeff [um2], tau (law_tau_heading), its SD over the
// pixels and SE of the mean [s], pixels, and the image's tau0 [s], its standard error, slope
// [s/um2] and its standard error.
data_export::table image_laws_table(std::span<const image_law> laws);

// "LAW: <I> images <P> points".
std::string laws_trace(std::span<const image_law> laws);

}  // namespace velmora::study
