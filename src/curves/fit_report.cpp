/*
 * Prepares fit results for display: deviations and residuals are carried onto the scale of a
 * mapped curve, and a fit table row becomes name and text pairs. The scaling functions work on
 * copies, so the caller's numbers stay as they were.
 */
#include "curves/fit_report.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "shell/number_format.h"
#include "workbook/cell_text.h"

namespace velmora::curves {

std::vector<double> scaled_deviations(std::span<const double> sd, const affine_map& map) {
    std::vector<double> out(sd.begin(), sd.end());
    // The absolute value keeps deviations from turning negative: a factor of -2 makes 0.5 into
    // 1.0.
    const double f = std::abs(map.factor);
    for (double& v : out) v *= f;
    return out;
}

std::vector<double> scaled_residuals(std::span<const double> residuals, const affine_map& map) {
    std::vector<double> out(residuals.begin(), residuals.end());
    // Tested before the division, so a flattening map gives zeros whatever its divisor is.
    if (map.flattens()) {
        std::fill(out.begin(), out.end(), 0.0);
    } else if (map.divisor != 1.0) {
        for (double& v : out) v /= map.divisor;
    }
    return out;
}

std::string parameter_text(const workbook::cell_value& value, bool date1904) {
    if (value.kind != workbook::cell_kind::number) return workbook::cell_text(value, date1904);
    return shell::number_to_digits(value.number, 4);
}

std::vector<std::pair<std::string, std::string>> fit_parameter_lines(const fcs::fit_row& row,
                                                                     const fcs::col_map& columns,
                                                                     bool date1904) {
    std::vector<std::pair<std::string, std::string>> lines;
    for (const auto& [name, column] : columns) {
        // A column that is negative or past the row's end is left out, as are empty cells below,
        // so there may be fewer lines than columns.
        if (column < 0 || static_cast<std::size_t>(column) >= row.size()) continue;
        const workbook::cell_value v = row[static_cast<std::size_t>(column)];
        if (v.empty()) continue;
        lines.emplace_back(name, parameter_text(v, date1904));
    }
    return lines;
}

}  // namespace velmora::curves
