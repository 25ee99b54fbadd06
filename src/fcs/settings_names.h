// The optical settings an export records, under whichever names its version of the analysis
// software gave them, read into numbers with their units fixed.
//
// "Experimental settings" is a list of name/value pairs: column A holds the name and column B
// the value, one setting per row. A row whose column A is empty or blank is no setting; any other
// column is not read. A heading row ("Parameter Name", "Parameter Value") reads as a pair like
// any other and matches no quantity.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "workbook/workbook.h"

namespace velmora::fcs {

// Name/value pairs in sheet order. Values are text: a number cell gives its shortest
// round-trip form, so reading it back gives the same double.
using settings = std::vector<std::pair<std::string, std::string>>;

// The settings sheet (fcs::settings_sheet) as pairs. Throws workbook_error when the
// workbook has no such sheet.
settings read_settings(const workbook::workbook& wb);

// The value stored under `name` (blanks at both ends and the case of letters ignored); the first
// such row wins. None when no row has that name.
std::optional<std::string_view> find_setting(const settings& s, std::string_view name);

// What the derived parameters need of the settings.
enum class quantity : std::uint8_t {
    pixel_size,     // camera pixel, um
    magnification,  // of the objective and any relay optics together
    na,             // numerical aperture
    binning,        // camera pixels per analysed pixel along each side
    lambda1,        // emission wavelength of channel 1, nm
    lambda2,        // emission wavelength of channel 2, nm
    sigma1,         // lateral PSF factor of channel 1: 1/e2 radius in units of lambda / NA
    sigma2,         // the same for channel 2
};
inline constexpr std::size_t quantity_count = 8;

struct setting_names {
    quantity what;
    std::string_view display;  // as the status bar and tooltips name it
    // Every name a version of the exports writes it under, tried in this order.
    std::span<const std::string_view> names;
    // The values a microscope gives, in the unit the quantity is read in: a value outside is most
    // likely in another unit (a wavelength of 0.515, in um) or mistyped, and goes into every
    // concentration and area all the same, so the user is told.
    double plausible_low = 0.0;
    double plausible_high = 0.0;
    std::string_view unit;  // "nm", "um"; empty for a plain number
};

// The one table of names, in quantity order.
std::span<const setting_names> setting_name_table();
std::string_view display_name(quantity q);

// The names of the image the export was analysed from; text, not a quantity.
std::span<const std::string_view> image_path_names();

// "2 x 2", "2x2", "2 X 2" or "2" (blanks anywhere around the numbers) as the binning of a square
// pixel. None for anything else, for a binning that is not square ("2 x 1": the observation area
// assumes a square pixel), and for values below 1 or not whole.
std::optional<double> parse_binning(std::string_view text);

struct optics {
    // Indexed by quantity. A quantity is present only as a finite number above 0: a pixel size,
    // NA or wavelength of 0 would give an area of 0 or infinity, not a concentration.
    std::array<std::optional<double>, quantity_count> values{};
    std::optional<std::string> image_path;
    // Display names of the absent quantities, in quantity order.
    std::vector<std::string> missing;

    std::optional<double> operator[](quantity q) const {
        return values[static_cast<std::size_t>(q)];
    }
};

// Each quantity from the first of its names whose value reads (names compared with blanks and
// case ignored): numbers with fcs::to_number ("488", " 0.8 "), the binning with
// parse_binning. The image path is the first of its names present, trimmed.
optics read_optics(const settings& s);

// Display names of those of `needed` that `o` lacks, in the order of `needed`.
std::vector<std::string> missing_of(const optics& o, std::span<const quantity> needed);

// Of `needed`, those `o` holds outside their plausible range, in the order of `needed`, each as
// "Emission wavelength 1 = 0.515 (plausible: 200 to 2000 nm)".
std::vector<std::string> implausible_of(const optics& o, std::span<const quantity> needed);

// "from implausible settings: <each of implausible_of>, ..." for a tooltip or the status bar;
// empty for none.
std::string implausible_text(std::span<const std::string> implausible);

// "needs Pixel size, NA" for a tooltip or the status bar; empty for nothing missing.
std::string needs_text(std::span<const std::string> missing);

}  // namespace velmora::fcs
