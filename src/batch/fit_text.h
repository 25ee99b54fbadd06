// A fit asked for in one line of text, as velmora-study --fit and velmora-fit --optics take it:
// comma-separated items, each a word or NAME=VALUE, blanks around them ignored.
//
//   components=K     1 (default) to 3 diffusing species
//   flow, triplet    fit a flow vx, vy; a triplet fraction and time
//   group=G          the curves of CF (default), ACF1 or ACF2
//   fix NAME=VALUE   hold a parameter at a value in the export's unit ("fix G=0")
//   start NAME=VALUE start a parameter there instead of from the curve
//   unweighted       fit without the standard deviation
//   a=UM, w=UM       the pixel side and the PSF's 1/e2 radius on the sample instead of the
//                    settings'
//   wz=UM            a light sheet's 1/e2 half-thickness: the model in three dimensions
//   rx=UM, ry=UM     the separation of the pixels correlated instead of the "CCF" setting's
//   q2=X, q3=X       the brightness of species 2 and 3 relative to the first (1 by default)
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "batch/export_fit.h"

namespace velmora::batch {

// A text that names no fit: what() quotes the item and says what would do.
class fit_text_error : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// The options of the text over `base` (its other fields kept). Throws fit_text_error for an
// unknown item, a value that is no number or out of range, a parameter the model lacks, or a
// request fit::check refuses.
export_fit_options parse_fit_text(std::string_view text, export_fit_options base = {});

// Only the optics items (a, w, wz, rx, ry, q2, q3) over `base`; any other item is refused.
export_fit_options parse_optics_text(std::string_view text, export_fit_options base);

// The text of the items, for --help and the man page.
std::string_view fit_text_help();

}  // namespace velmora::batch
