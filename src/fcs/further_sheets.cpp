/*
 * Holds the table that describes the further sheets and the functions that turn each such sheet
 * into plain vectors. The readers that work by column names build a headers object from row 1,
 * look their columns up once, then walk the rows and push one entry per kept row into every
 * vector, so that one index means the same point, pixel or binning throughout. The two matrix
 * readers work in a fixed order: labels first, then the caller's size check, then the values. Text
 * or gaps in a value cell become NaN rather than ending the read.
 */
#include "fcs/further_sheets.h"

#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <utility>

#include "text/field_text.h"
#include "workbook/cell_text.h"

namespace velmora::fcs {

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

using workbook::cell_kind;
using workbook::cell_value;
using workbook::row_view;
using workbook::sheet;
using workbook::workbook_error;

// Folds A to Z only; other bytes, such as those of UTF-8 letters, must match exactly.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// A header or label cell as the spreadsheet shows it, blanks trimmed.
std::string header_text(const cell_value& v, bool date1904) {
    return std::string(velmora::text::trim_space(v.kind == cell_kind::number
                                                     ? workbook::general_number_text(v.number)
                                                     : workbook::cell_text(v, date1904)));
}

double number_or_nan(const cell_value& v) { return fcs::to_number(v).value_or(nan); }

// The header row of a sheet read by names.
class headers {
public:
    // Keeps references to the workbook and the sheet for the error text of require, so both must
    // outlive this object. A sheet without rows leaves the list empty, and require then reports
    // the missing column as usual.
    headers(const workbook::workbook& wb, const sheet& s) : wb_(wb), sheet_(s) {
        if (s.row_count() == 0) return;
        const row_view row = s.row(0);
        for (const auto& c : row) {
            if (c.kind == cell_kind::empty) continue;
            names_.emplace_back(header_text(row.value(c), wb.date1904()), c.col);
        }
    }
    const std::vector<std::pair<std::string, std::uint32_t>>& all() const { return names_; }
    // With two headers of the same name, the first one stored is taken.
    std::optional<std::uint32_t> find(std::string_view name) const {
        for (const auto& [text, col] : names_) {
            if (same_name(text, name)) return col;
        }
        return std::nullopt;
    }
    std::uint32_t require(std::string_view name) const {
        if (auto c = find(name)) return *c;
        throw workbook_error(wb_.path().string(),
                             "no column headed \"" + std::string(name) + "\" in row 1",
                             sheet_.name());
    }

private:
    const workbook::workbook& wb_;
    const sheet& sheet_;
    std::vector<std::pair<std::string, std::uint32_t>> names_;
};

// "D (0.8)" with `prefix` "D" gives 0.8; anything else none.
std::optional<double> psf_of(std::string_view header, std::string_view prefix) {
    // The prefix must be followed by something, so a bare "D" is no series. "SD (0.8)" does not
    // match the prefix "D", as its first letter differs.
    if (header.size() <= prefix.size() || !same_name(header.substr(0, prefix.size()), prefix))
        return std::nullopt;
    std::string_view rest = velmora::text::trim_space(header.substr(prefix.size()));
    // The length is tested first because front and back need a character, and because a lone
    // bracket cannot both open and close. "(0.8)" has 5 characters, so the 3 from index 1 are
    // "0.8".
    if (rest.size() < 2 || rest.front() != '(' || rest.back() != ')') return std::nullopt;
    return velmora::text::to_number(rest.substr(1, rest.size() - 2));
}

// Runs `check`, if any, turning its refusal into an error naming the file and the sheet.
void run_check(const matrix_check& check, const workbook::workbook& wb, const sheet& s,
               std::uint64_t rows, std::uint64_t columns) {
    if (!check) return;
    try {
        // A workbook_error from the check goes on unchanged; any other std::exception becomes a
        // too_large error with its text as the reason.
        check(rows, columns, s.cell_count());
    } catch (const workbook_error&) {
        throw;
    } catch (const std::exception& e) {
        throw workbook_error(workbook::error_kind::too_large, wb.path().string(), e.what(),
                             s.name());
    }
}

}  // namespace

namespace {

// The table's span points at this array without owning it, so it needs static storage.
constexpr std::array<std::string_view, 2> number_brightness_params{number_param, brightness_param};

// One row per further_kind in the order of the enumerators, as further_sheet_of indexes it
// directly.
constexpr std::array<further_sheet, 5> further_table{{
    {further_kind::msd, " - MSD", true, false, {}, further_figure::views},
    {further_kind::diffusion_law,
     diffusion_law_sheet,
     false,
     false,
     {},
     further_figure::diffusion_law,
     "Diffusion Law"},
    {further_kind::number_brightness, number_brightness_sheet, false, true,
     number_brightness_params, further_figure::views},
    {further_kind::dccf, dccf_prefix, true, false, {}, further_figure::dccf},
    {further_kind::psf, psf_sheet, false, false, {}, further_figure::psf, "PSF"},
}};
// Runs at compile time: a row out of its place stops the build instead of handing out another
// sheet's entry.
static_assert(
    [] {
        for (std::size_t i = 0; i < further_table.size(); ++i) {
            if (static_cast<std::size_t>(further_table[i].kind) != i) return false;
        }
        return true;
    }(),
    "the table is indexed by its kind");

}  // namespace

std::span<const further_sheet> further_sheets() { return further_table; }

const further_sheet& further_sheet_of(further_kind kind) {
    return further_table[static_cast<std::size_t>(kind)];
}

// Compares the name exactly, unlike the header lookup, which ignores case. The pointer refers to
// the static table and stays valid.
const further_sheet* further_sheet_offering(std::string_view name) {
    for (const further_sheet& f : further_table) {
        for (std::string_view p : f.params) {
            if (p == name) return &f;
        }
    }
    return nullptr;
}

std::string msd_sheet_name(group g) { return sheet_name(g, group_sheet::msd); }

// Pixels and values are filled in one loop, so values[i] belongs to pixels[i]. Rows may differ in
// length, as each keeps as many values as the lookup holds for it.
msd_curves read_msd(const workbook::workbook& wb, group g) {
    const auto table = fcs::build_lookup(wb.sheet_by_name(msd_sheet_name(g)));
    msd_curves out;
    out.pixels.reserve(table.size());
    out.values.reserve(table.size());
    for (const auto& [pixel, cells] : table) {
        out.pixels.push_back(pixel);
        std::vector<double>& v = out.values.emplace_back();
        v.reserve(cells.size());
        for (const cell_value& c : cells) v.push_back(number_or_nan(c));
    }
    return out;
}

diffusion_law_table read_diffusion_law(const workbook::workbook& wb) {
    const sheet& s = wb.sheet_by_name(diffusion_law_sheet);
    const headers h(wb, s);
    const std::uint32_t aeff = h.require("Aeff"), time = h.require("Time");
    const auto sd = h.find("SD");
    diffusion_law_table out;
    // Pairs an optional column with the field of `out` it fills, so one loop serves all four
    // stored fit values.
    struct stored {
        std::optional<std::uint32_t> col;
        std::optional<double>* into;
    };
    const stored fit[] = {{h.find("intercept"), &out.intercept},
                          {h.find("slope"), &out.slope},
                          {h.find("fit start"), &out.fit_start},
                          {h.find("fit end"), &out.fit_end}};
    for (std::uint32_t r = 1; r < s.row_count(); ++r) {
        const row_view row = s.row(r);
        for (const stored& f : fit) {
            // A field is written until it first holds a number, so text or a blank above the
            // number is passed over and later numbers are ignored. This runs before the skip
            // below, so a fit value in a row that is no point is still read.
            if (f.col && !*f.into) *f.into = fcs::to_number(row.at(*f.col));
        }
        // Both cells must be empty to skip the row. With only one of them filled it remains a
        // point, with NaN for the other.
        if (row.at(aeff).empty() && row.at(time).empty()) continue;
        out.aeff.push_back(number_or_nan(row.at(aeff)));
        out.time.push_back(number_or_nan(row.at(time)));
        // Pushed for every kept row once the column exists, so sd is either empty or as long as
        // aeff.
        if (sd) out.sd.push_back(number_or_nan(row.at(*sd)));
    }
    return out;
}

number_brightness read_number_brightness(const workbook::workbook& wb) {
    const sheet& s = wb.sheet_by_name(number_brightness_sheet);
    const headers h(wb, s);
    const std::uint32_t coord = h.require("Coordinate"), number = h.require("Number"),
                        brightness = h.require("Brightness");
    // Rows go through a table first so that a repeated pixel is settled before the vectors are
    // built: rows for (1, 1), (2, 1) and (1, 1) give two pixels, the first with the third row's
    // values.
    fcs::pixel_table<std::pair<double, double>> table;
    for (std::uint32_t r = 1; r < s.row_count(); ++r) {
        const row_view row = s.row(r);
        const auto pixel = fcs::parse_coord(row.at(coord));
        if (!pixel) continue;
        table.insert_or_replace(*pixel,
                                {number_or_nan(row.at(number)), number_or_nan(row.at(brightness))});
    }
    number_brightness out;
    for (const auto& [pixel, values] : table) {
        out.pixels.push_back(pixel);
        out.number.push_back(values.first);
        out.brightness.push_back(values.second);
    }
    return out;
}

std::vector<std::string> dccf_directions(const workbook::workbook& wb) {
    std::vector<std::string> out;
    for (const sheet& s : wb.sheets()) {
        const std::string& name = s.name();
        // The name must be longer than the prefix, so no empty direction is listed.
        if (name.size() > dccf_prefix.size() && name.starts_with(dccf_prefix))
            out.push_back(name.substr(dccf_prefix.size()));
    }
    return out;
}

// Reads the labels in a first pass, which fixes the matrix's size, and the values in a second. The
// check stands between them, before the reserve whose size is the product of both label counts.
dccf_matrix read_dccf(const workbook::workbook& wb, std::string_view direction,
                      const matrix_check& check) {
    const sheet& s = wb.sheet_by_name(std::string(dccf_prefix) + std::string(direction));
    dccf_matrix out;
    out.direction = std::string(direction);
    std::vector<std::uint32_t> columns;
    if (s.row_count() > 0) {
        const row_view top = s.row(0);
        for (const auto& c : top) {
            if (c.col == 0) continue;
            // The sheet column is kept beside each label because skipped columns shift the
            // positions: labels 10, "x" and 30 in B, C and D give x = {10, 30} and columns = {1,
            // 3}.
            if (const auto x = fcs::to_number(top.value(c))) {
                out.x.push_back(*x);
                columns.push_back(c.col);
            }
        }
    }
    if (columns.empty())
        throw workbook_error(wb.path().string(), "no x labels in row 1", s.name(), "B1");
    for (std::uint32_t r = 1; r < s.row_count(); ++r) {
        if (const auto y = fcs::to_number(s.row(r).at(0))) out.y.push_back(*y);
    }
    run_check(check, wb, s, out.y.size(), columns.size());
    out.values.reserve(out.y.size() * columns.size());
    for (std::uint32_t r = 1; r < s.row_count(); ++r) {
        const row_view row = s.row(r);
        // Must be the same test as in the pass that filled y. Otherwise the rows of values would
        // no longer line up with y, and at() would read the wrong cell: with 3 x labels, at(1, 2)
        // is values[1 * 3 + 2].
        if (!fcs::to_number(row.at(0))) continue;
        for (std::uint32_t col : columns) out.values.push_back(number_or_nan(row.at(col)));
    }
    return out;
}

// The D headers define the series, the SD headers are then attached by factor, and the rows are
// counted and checked before any value is stored.
psf_table read_psf(const workbook::workbook& wb, const matrix_check& check) {
    const sheet& s = wb.sheet_by_name(psf_sheet);
    const headers h(wb, s);
    const std::uint32_t binning = h.require("Binning");
    struct series_columns {
        std::uint32_t d;
        std::optional<std::uint32_t> sd;
    };
    psf_table out;
    std::vector<series_columns> columns;
    // out.series and columns grow together, so one index serves both. A factor headed twice gives
    // two series.
    for (const auto& [text, col] : h.all()) {
        if (const auto psf = psf_of(text, "D")) {
            out.series.push_back({*psf, {}, {}});
            columns.push_back({col, std::nullopt});
        }
    }
    // Each series by its factor, so that a header row of thousands of them is matched in one pass.
    std::multimap<double, std::size_t> by_factor;
    for (std::size_t i = 0; i < out.series.size(); ++i) by_factor.emplace(out.series[i].psf, i);
    // A pass of its own, since an SD column may stand to the left of its D column.
    for (const auto& [text, col] : h.all()) {
        const auto psf = psf_of(text, "SD");
        if (!psf) continue;
        // Factors are compared as numbers, not as text, so "SD (0.80)" belongs to "D (0.8)".
        // Series sharing a factor all get the same SD column, the first one found; an SD without a
        // D series is ignored.
        const auto [first, last] = by_factor.equal_range(*psf);
        for (auto it = first; it != last; ++it) {
            if (!columns[it->second].sd) columns[it->second].sd = col;
        }
    }
    if (columns.empty())
        throw workbook_error(wb.path().string(), "no column headed \"D (<PSF>)\" in row 1",
                             s.name());
    std::uint64_t rows = 0;
    // Counts the rows with a numeric binning, by the same test as the reading loop below, so that
    // the check and the reserves have the true number.
    for (std::uint32_t r = 1; r < s.row_count(); ++r)
        rows += fcs::to_number(s.row(r).at(binning)).has_value();
    // Two columns per series even where the SD column is absent, because NaN is stored in its
    // place: 3 series count as 6 columns.
    run_check(check, wb, s, rows, 2 * columns.size());
    out.binning.reserve(rows);
    for (psf_series& series : out.series) {
        series.d.reserve(rows);
        series.sd.reserve(rows);
    }
    for (std::uint32_t r = 1; r < s.row_count(); ++r) {
        const row_view row = s.row(r);
        const auto b = fcs::to_number(row.at(binning));
        if (!b) continue;
        out.binning.push_back(*b);
        for (std::size_t i = 0; i < columns.size(); ++i) {
            out.series[i].d.push_back(number_or_nan(row.at(columns[i].d)));
            // NaN is pushed for a missing SD column so that sd stays as long as d and binning.
            out.series[i].sd.push_back(columns[i].sd ? number_or_nan(row.at(*columns[i].sd)) : nan);
        }
    }
    return out;
}

}  // namespace velmora::fcs
