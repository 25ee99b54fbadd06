// The fit report of one pixel: the measured curve with its standard deviation as error bars, the
// fitted curve, and the residuals below on the same lag axis; all three follow the measured
// curve's normalisation, so that what is drawn together still fits together.
#pragma once

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "curves/normalize.h"
#include "fcs/sheet_readers.h"

namespace velmora::curves {

// Error-bar half heights for a curve drawn through `map`: |factor| times each standard deviation.
std::vector<double> scaled_deviations(std::span<const double> sd, const affine_map& map);

// Residuals (measured less fit) of two curves both drawn through `map`: the base cancels, so each
// is divided by the map's divisor; all 0 where the map flattens the curves.
std::vector<double> scaled_residuals(std::span<const double> residuals, const affine_map& map);

// A fit parameter as the report shows it: a number with 4 significant digits and "." as decimal
// point whatever the locale ("1.235e-12", "0.5", "1e+06"), any other value as its text.
std::string parameter_text(const workbook::cell_value& value, bool date1904);

// The pixel's fit row under its header names, in header order, each (name, parameter_text);
// names whose cell is empty or beyond the row are left out.
std::vector<std::pair<std::string, std::string>> fit_parameter_lines(const fcs::fit_row& row,
                                                                     const fcs::col_map& columns,
                                                                     bool date1904);

// A fit of the report's pixel made after the export was written, drawn beside the export's own:
// its curve and residuals at every lag of the lag axis (lag 0 included, as the sheets hold it),
// and its parameters under its name, each (name, value text). A fit with no curve (the later fit
// has no valid fit of the pixel) shows its lines alone; a line of no name is its text alone.
struct report_fit {
    std::string name;
    std::vector<double> fit;
    std::vector<double> residuals;
    std::vector<std::pair<std::string, std::string>> lines;
};

}  // namespace velmora::curves
