/*
 * Turns the rows of the settings sheet into text pairs, and those pairs into checked optical
 * numbers plus messages about what is absent or doubtful. One constant table drives this: for each
 * quantity it gives the names to look up, the display name, the unit and the plausible range. The
 * pairs go through the name lookup and a number conversion that drops whatever is not finite and
 * above 0. The resulting optics then feed the functions that list missing or implausible
 * quantities, whose lists the two text functions join into one phrase. The plausible range only
 * produces messages and never rejects a value.
 */
#include "fcs/settings_names.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "fcs/sheet_readers.h"
#include "shell/number_format.h"
#include "text/field_text.h"
#include "workbook/cell_text.h"

namespace velmora::fcs {

namespace {

using namespace std::string_view_literals;

// Older exports wrote the short names, newer ones the long; some versions mixed them.
constexpr std::string_view pixel_size_names[] = {"Pixel size"sv, "PixelSize"sv};
constexpr std::string_view magnification_names[] = {"Magnification"sv};
constexpr std::string_view na_names[] = {"NA"sv};
constexpr std::string_view binning_names[] = {"Binning"sv, "Binning X"sv};
constexpr std::string_view lambda1_names[] = {"Emission wavelength 1"sv, "Lambda"sv, "Em Lambda"sv};
constexpr std::string_view lambda2_names[] = {"Emission wavelength 2"sv, "Lambda 2"sv};
constexpr std::string_view sigma1_names[] = {"Lateral PSF (xy) 1"sv, "Sigma"sv};
constexpr std::string_view sigma2_names[] = {"Lateral PSF (xy) 2"sv, "Sigma 2"sv};
constexpr std::string_view image_path_name_list[] = {"Image path"sv};

// Camera pixels run from about 1 to 30 um; objectives with relay optics from 1 to a few hundred
// times; NAs from 0.05 to 1.7 (oil, TIRF); emission from the near UV to the near infrared; the
// lateral PSF factor near 0.8, never an order of magnitude away.
constexpr setting_names name_table[] = {
    {quantity::pixel_size, "Pixel size", pixel_size_names, 0.5, 100.0, "um"},
    {quantity::magnification, "Magnification", magnification_names, 1.0, 1000.0, ""},
    {quantity::na, "NA", na_names, 0.05, 1.7, ""},
    {quantity::binning, "Binning", binning_names, 1.0, 256.0, ""},
    {quantity::lambda1, "Emission wavelength 1", lambda1_names, 200.0, 2000.0, "nm"},
    {quantity::lambda2, "Emission wavelength 2", lambda2_names, 200.0, 2000.0, "nm"},
    {quantity::sigma1, "Lateral PSF (xy) 1", sigma1_names, 0.1, 5.0, ""},
    {quantity::sigma2, "Lateral PSF (xy) 2", sigma2_names, 0.1, 5.0, ""},
};
static_assert(std::size(name_table) == quantity_count);

// display_name and implausible_of index name_table directly with the enumerator's value, so row i
// must describe quantity i. Swapping two rows would pair a quantity with another's name and range;
// checking this at compile time stops the build instead.
constexpr bool table_in_quantity_order() {
    for (std::size_t i = 0; i < std::size(name_table); ++i) {
        if (static_cast<std::size_t>(name_table[i].what) != i) return false;
    }
    return true;
}
static_assert(table_in_quantity_order());

// Folds ASCII letters only and does not depend on the locale; every other byte must match exactly.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Trims only the ends: blanks inside a name count, which is why "Pixel size" and "PixelSize" are
// separate entries in the name list.
bool same_name(std::string_view a, std::string_view b) {
    a = velmora::text::trim_space(a);
    b = velmora::text::trim_space(b);
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// isfinite turns away NaN and infinity, the comparison 0 and negatives. All become none, so
// read_optics treats them like text that is no number.
std::optional<double> positive(std::optional<double> v) {
    if (v && std::isfinite(*v) && *v > 0.0) return v;
    return std::nullopt;
}

}  // namespace

settings read_settings(const workbook::workbook& wb) {
    const workbook::sheet& sheet = wb.sheet_by_name(fcs::settings_sheet);
    settings out;
    out.reserve(sheet.row_count());
    // Numbers keep their round-trip form, so a value read back is the double stored.
    const auto text_of = [&](const workbook::cell_value& v) {
        return v.kind == workbook::cell_kind::number ? shell::number_in_full(v.number)
                                                     : workbook::cell_text(v, wb.date1904());
    };
    for (std::uint32_t r = 0; r < sheet.row_count(); ++r) {
        const workbook::row_view row = sheet.row(r);
        const std::string name = text_of(row.at(0));
        if (velmora::text::trim_space(name).empty()) continue;
        // The name is stored untrimmed, since same_name trims when comparing. A row with a name is
        // kept whatever column B holds.
        out.emplace_back(name, text_of(row.at(1)));
    }
    return out;
}

// The returned view points into the string held by `s`, so it must not outlive or be used after a
// change to `s`.
std::optional<std::string_view> find_setting(const settings& s, std::string_view name) {
    for (const auto& [key, value] : s) {
        if (same_name(key, name)) return std::string_view(value);
    }
    return std::nullopt;
}

std::span<const setting_names> setting_name_table() { return name_table; }

std::string_view display_name(quantity q) {
    return name_table[static_cast<std::size_t>(q)].display;
}

std::span<const std::string_view> image_path_names() { return image_path_name_list; }

std::optional<double> parse_binning(std::string_view text) {
    text = velmora::text::trim_space(text);
    std::string_view first = text, second;
    if (const std::size_t x = text.find_first_of("xX"); x != std::string_view::npos) {
        first = text.substr(0, x);
        second = text.substr(x + 1);
    }
    const auto whole = [](std::string_view t) -> std::optional<double> {
        const auto v = velmora::text::parse_int(t);
        // A binning beyond 64 bits is held at the largest whole number: it does not fit, and
        // taken as that number it would be another binning.
        if (!v || *v < 1 || *v == std::numeric_limits<std::int64_t>::max()) return std::nullopt;
        return static_cast<double>(*v);
    };
    const auto bx = whole(first);
    if (!bx) return std::nullopt;
    // A null data pointer means no "x" was found: "2" leaves `second` default-constructed and
    // passes on `bx` alone. For "2x" the view is empty but not null, so the missing half is still
    // checked.
    if (second.data() != nullptr) {
        const auto by = whole(second);
        if (!by || *by != *bx) return std::nullopt;
    }
    return bx;
}

optics read_optics(const settings& s) {
    optics o;
    for (const setting_names& row : name_table) {
        // A reference into `o.values`, so the last assignment in the loop below is what stays.
        std::optional<double>& value = o.values[static_cast<std::size_t>(row.what)];
        for (std::string_view name : row.names) {
            const auto text = find_setting(s, name);
            if (!text) continue;
            value = positive(row.what == quantity::binning ? parse_binning(*text)
                                                           : velmora::text::to_number(*text));
            // A name that is present but does not read falls through to the next one: with "Pixel
            // size" at 0 and "PixelSize" at 16, the result is 16. Only the first row of each name
            // is tried.
            if (value) break;
        }
        if (!value) o.missing.emplace_back(row.display);
    }
    for (std::string_view name : image_path_name_list) {
        if (const auto text = find_setting(s, name)) {
            o.image_path = std::string(velmora::text::trim_space(*text));
            // Unlike the quantities, the first name present ends the search even when its text is
            // blank, leaving an empty path rather than none.
            break;
        }
    }
    return o;
}

std::vector<std::string> missing_of(const optics& o, std::span<const quantity> needed) {
    std::vector<std::string> out;
    for (quantity q : needed) {
        if (!o[q]) out.emplace_back(display_name(q));
    }
    return out;
}

std::vector<std::string> implausible_of(const optics& o, std::span<const quantity> needed) {
    std::vector<std::string> out;
    for (quantity q : needed) {
        const auto v = o[q];
        const setting_names& row = name_table[static_cast<std::size_t>(q)];
        // Absent values are left to missing_of, and both limits count as plausible. An NA of 1.7
        // passes, while 1.8 gives "NA = 1.8 (plausible: 0.05 to 1.7)", with no unit because that
        // row's is empty.
        if (!v || (*v >= row.plausible_low && *v <= row.plausible_high)) continue;
        std::string text = std::string(row.display) + " = " + shell::number_in_full(*v) +
                           " (plausible: " + shell::number_in_full(row.plausible_low) + " to " +
                           shell::number_in_full(row.plausible_high);
        if (!row.unit.empty()) text += " " + std::string(row.unit);
        out.push_back(text + ")");
    }
    return out;
}

std::string implausible_text(std::span<const std::string> implausible) {
    std::string out;
    for (const std::string& m : implausible) {
        // `out` is empty only before the first item, so that item gets the lead-in and later ones
        // a comma; an empty list yields no lead-in at all.
        out += out.empty() ? "from implausible settings: " : ", ";
        out += m;
    }
    return out;
}

std::string needs_text(std::span<const std::string> missing) {
    std::string out;
    for (const std::string& m : missing) {
        out += out.empty() ? "needs " : ", ";
        out += m;
    }
    return out;
}

}  // namespace velmora::fcs
