// What one Plot draws, as a plain value: read once from the main window's controls and the
// normalisation settings, before anything is drawn, and checked as it is read. Plot hands it to
// the drawing function of its mode; a command that plots without the controls (a click on a map,
// a chosen set of pixels) builds one itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "curves/lag_window.h"
#include "curves/normalize.h"
#include "curves/plot_modes.h"
#include "fcs/sheet_readers.h"

namespace velmora::curves {

// The pixels of Range mode: a rectangle of labels, bounds included.
struct pixel_rect {
    std::int64_t x_lo = 0, x_hi = 0;
    std::int64_t y_lo = 0, y_hi = 0;

    // From two opposite corners given in either order.
    static pixel_rect from_corners(const fcs::pixel_coord& a, const fcs::pixel_coord& b);
    bool contains(const fcs::pixel_coord& p) const {
        return p.x >= x_lo && p.x <= x_hi && p.y >= y_lo && p.y <= y_hi;
    }
    bool operator==(const pixel_rect&) const = default;
};

// "N Points" as the summary band reads it: the text and, when it is a whole number (or empty),
// the count. Without a count the band ends Plot with an error that quotes the text.
struct summary_points {
    std::string text;
    std::optional<std::int64_t> count;

    static summary_points read(std::string_view text);
};

// Why X1 and Y1 give no pixel: "X1 is empty", "Y1 "2.5" is not a whole number", the two joined
// by "; ". Empty when both are whole numbers.
std::string pixel_entry_problem(std::string_view x1, std::string_view y1);

// Why Single mode drew nothing, gathered over the sheets of a view: each reason once, the sheets
// it holds for named together ("pixel (40, 2) is not in sheets CF and CF - Fit Functions, whose
// pixels run over x 0 to 7, y 0 to 7").
class nothing_drawn {
public:
    // The reason `before` + "sheet <sheet>" + `after`; with no sheet, `before` + `after`.
    void note(std::string before, std::string sheet = {}, std::string after = {});
    bool empty() const { return reasons_.empty(); }
    // The reasons in the order first given, joined by "; ".
    std::string text() const;

private:
    struct reason {
        std::string before, after;
        std::vector<std::string> sheets;
    };
    std::vector<reason> reasons_;
};

struct plot_request {
    // The view list's shown text: the plot's title unless one is set; empty means no Plot at
    // all, and text that names no view draws nothing.
    std::string view;
    std::optional<plot_mode> mode;  // none: a mode text that draws nothing
    // Single mode's X1, Y1; none unless both are whole numbers.
    std::optional<fcs::pixel_coord> pixel;
    // Range mode's X1, Y1 to X2, Y2; none unless all four are whole numbers.
    std::optional<pixel_rect> rect;
    lag_limits lags;
    bool overlay = true;  // "Plot on top": add to the figure instead of starting afresh
    bool normalize = false;
    norm_method method = norm_method::mean;
    norm_counts counts;  // "N Points" and the tail count, as each curve's normalisation reads them
    summary_points summary_n;
    std::string file_label;  // the file list's shown text, which Single mode's label names
    // Why `pixel` is none (pixel_entry_problem), which Single mode says when it draws nothing.
    std::string pixel_problem;
    // decimal_comma_notice of the lag-limit fields: what Plot tells besides drawing.
    std::string lag_notice;
    // Only these pixels, for Range, All and the summary band: the points chosen in a scatter
    // plot. None leaves every pixel to the mode; the main window's controls never set it.
    std::optional<fcs::valid_pixels> only;
};

}  // namespace velmora::curves
