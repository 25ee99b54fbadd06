// Pixel-filter bounds written as text, the way a command line or a script gives them:
// "reduced Chi2<=2", "N>=0", "0<=N<=50".
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "fcs/pixel_filter.h"

namespace velmora::batch {

// Text that is not one of the accepted forms; what() says which forms are.
class filter_syntax_error : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// One bound or a pair: NAME<=V, NAME>=V, LOW<=NAME<=HIGH or HIGH>=NAME>=LOW. Bounds are inclusive,
// as in the viewer's filter, so "<" and ">" alone are refused rather than read as "<=". The name
// is taken with white space removed at both ends; the values by the number conversion ("." as
// decimal point whatever the locale). Throws filter_syntax_error.
fcs::param_range parse_filter_expression(std::string_view text);

// A range given as values (a script's dict): checked as parse_filter_expression checks text, a
// NaN bound and a lower bound above the upper one refused. Throws filter_syntax_error.
fcs::param_range checked_range(std::string name, std::optional<double> min,
                               std::optional<double> max);

// Adds the range to the filter and turns it on; a second range for the same name narrows the
// first, so that "N>=0" and "N<=50" together keep 0 to 50. Ranges of one name that leave nothing
// between them ("N>=5" with "N<=2") throw filter_syntax_error, the filter unchanged.
void add_range(fcs::pixel_filter& filter, const fcs::param_range& range);

}  // namespace velmora::batch
