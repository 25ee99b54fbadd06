/*
 * Turns a grid into a table or a float image, and supplies axis titles and tick positions. Both
 * exports name columns and rows through the same label lookup, which falls back to the index when
 * a grid has no labels. `valid_only` changes only the wording, so the caller must already have
 * blanked the failed fits.
 */
#include "maps/grid_export.h"

#include <algorithm>
#include <string>

#include "fcs/derived_params.h"

namespace velmora::maps {

namespace {

std::int64_t label(const std::vector<std::int64_t>& labels, std::size_t i) {
    return i < labels.size() ? labels[i] : static_cast<std::int64_t>(i);
}

std::string label_list(const std::vector<std::int64_t>& labels, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) out += ' ';
        out += std::to_string(label(labels, i));
    }
    return out;
}

}  // namespace

std::string parameter_label(std::string_view metric) {
    std::string label(metric);
    if (label.empty() || label.find('[') != std::string::npos) return label;
    // A further group's column is offered as "ACF1: D".
    std::string_view column = metric;
    // The prefix is cut only for the comparison; the returned title keeps it, so "ACF1: D" becomes
    // "ACF1: D [m2/s]".
    if (const auto colon = column.rfind(": "); colon != std::string_view::npos)
        column = column.substr(colon + 2);
    namespace h = fcs::header;
    for (const std::string_view d : {h::d, h::d2, h::d3}) {
        if (column == d) return label + " [m2/s]";
    }
    if (column == h::vx || column == h::vy) return label + " [m/s]";
    return label;
}

std::vector<std::size_t> tick_cells(std::size_t count) {
    std::vector<std::size_t> cells;
    // The step is count / 8 rounded up, so there are at most eight ticks: 20 cells give step 3 and
    // ticks 0, 3, ..., 18. A count of 0 gives none.
    const std::size_t step = std::max<std::size_t>(1, (count + 7) / 8);
    for (std::size_t i = 0; i < count; i += step) cells.push_back(i);
    return cells;
}

data_export::table grid_table(const grid& g, bool valid_only) {
    data_export::table t;
    t.columns.reserve(g.cols + 1);
    data_export::column rows{valid_only ? "y \\ x (valid fits only)" : "y \\ x", {}};
    rows.values.reserve(g.rows);
    for (std::size_t r = 0; r < g.rows; ++r) {
        rows.values.push_back(static_cast<double>(label(g.y_labels, r)));
    }
    t.columns.push_back(std::move(rows));
    // The grid is stored by rows and the table by columns, so each column is gathered with one
    // read per row.
    for (std::size_t c = 0; c < g.cols; ++c) {
        data_export::column col{std::to_string(label(g.x_labels, c)), {}};
        col.values.reserve(g.rows);
        for (std::size_t r = 0; r < g.rows; ++r) col.values.push_back(g.at(r, c));
        t.columns.push_back(std::move(col));
    }
    return t;
}

data_export::float_image grid_image(const grid& g, std::string_view metric,
                                    std::optional<double> pixel_size_um, bool valid_only) {
    data_export::float_image image;
    image.pixel_size_um = pixel_size_um;
    image.width = g.cols;
    image.height = g.rows;
    image.pixels.reserve(g.cells.size());
    // Cells keep their row-major order, with no flip. Narrowing to float leaves about seven
    // significant digits and keeps NaN.
    for (double v : g.cells) image.pixels.push_back(static_cast<float>(v));
    image.description = "Velmora parameter map: " + std::string(metric) +
                        "\nx labels, left to right: " + label_list(g.x_labels, g.cols) +
                        "\ny labels, top to bottom: " + label_list(g.y_labels, g.rows) +
                        (valid_only ? "\nValid fits only\nNaN: no value or no valid fit (fit "
                                      "status not 1)\n"
                                    : "\nNaN: no value\n");
    return image;
}

}  // namespace velmora::maps
