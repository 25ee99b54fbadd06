/*
 * Answers for the parts of one export, read from a workbook or given as arrays. Fit tables,
 * curves, settings and parameter columns are derived at the first request into lazy slots of impl
 * and kept, so accessors can return references. A model made from arrays fills its slots in the
 * constructor, and the same accessors then serve them. The CF fit table sets the pixel order that
 * labels(), column() and further_param() share. Names beyond the CF columns are listed by
 * further_names(), computed by further_param() and applied to filters by passing(); add_table()
 * extends that list later.
 */
#include "model/export_model.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>

#include "fcs/further_sheets.h"
#include "model/export_source.h"

namespace velmora::model {

namespace {

// A part derived once, by whichever thread asks first; the others wait for it. A derivation that
// throws is not tried again: its error is kept and thrown to every later caller, so that a part
// fails the same way however often it is asked for.
template <class T>
class lazy {
public:
    // The exception is caught inside the call_once body on purpose: if it escaped, the flag would
    // stay unset and the next caller would run its make again. Once the flag is set, make is
    // ignored, so a part filled early can be asked for with a callable that would fail. A make
    // must not ask for its own part, since call_once would then wait for itself.
    template <class F>
    const T& get(F&& make) const {
        std::call_once(once_, [&] {
            try {
                value_.emplace(make());
            } catch (...) {
                error_ = std::current_exception();
            }
        });
        if (error_) std::rethrow_exception(error_);
        return *value_;
    }

private:
    // Mutable because get is const. The value and the error are written inside call_once alone,
    // and its completion is visible to the callers that waited, so both can be read afterwards
    // without a lock.
    mutable std::once_flag once_;
    mutable std::optional<T> value_;
    mutable std::exception_ptr error_;
};

using fcs::all_groups;

// Takes the table's own order as the pixel order. column() walks the same table, so its values
// line up with labels() without a lookup.
pixel_labels make_labels(const fcs::fit_param_table& table) {
    std::vector<pixel_coord> pixels;
    pixels.reserve(table.size());
    for (const auto& entry : table) pixels.push_back(entry.first);
    return place_pixels(std::move(pixels));
}

}  // namespace

// Each pixel's column and row are the positions of its coordinates in the label lists, found by
// binary search. The lists must be ascending and hold each coordinate that occurs: with x labels
// 0, 5, 10, a pixel at x = 5 gets column 1, but x = 7 would get column 2 without any error, and x
// = 12 would get 3, one past the last column.
pixel_labels place_pixels(std::vector<std::int64_t> x_labels, std::vector<std::int64_t> y_labels,
                          std::vector<pixel_coord> pixels) {
    pixel_labels l;
    l.pixels = std::move(pixels);
    l.x_labels = std::move(x_labels);
    l.y_labels = std::move(y_labels);
    const auto rank = [](const std::vector<std::int64_t>& labels, std::int64_t label) {
        return static_cast<std::size_t>(std::lower_bound(labels.begin(), labels.end(), label) -
                                        labels.begin());
    };
    l.column_of.reserve(l.pixels.size());
    l.row_of.reserve(l.pixels.size());
    for (const pixel_coord& p : l.pixels) {
        l.column_of.push_back(rank(l.x_labels, p.x));
        l.row_of.push_back(rank(l.y_labels, p.y));
    }
    return l;
}

// Makes the axes from the pixels themselves: (0, 0), (10, 0) and (10, 5) give the x labels 0, 10
// and the y labels 0, 5. A coordinate that no pixel has gets no column or row, so neighbours in
// the grid need not be neighbours in the image.
pixel_labels place_pixels(std::vector<pixel_coord> pixels) {
    std::vector<std::int64_t> x, y;
    x.reserve(pixels.size());
    y.reserve(pixels.size());
    for (const pixel_coord& p : pixels) {
        x.push_back(p.x);
        y.push_back(p.y);
    }
    // Sorting comes first for two reasons: unique drops equal neighbours only, and the binary
    // search in the other overload needs ascending labels.
    for (auto* labels : {&x, &y}) {
        std::sort(labels->begin(), labels->end());
        labels->erase(std::unique(labels->begin(), labels->end()), labels->end());
    }
    return place_pixels(std::move(x), std::move(y), std::move(pixels));
}

// Number and brightness is the one further kind with a flag here. For another kind this answers
// false, and need() leaves the parts unchanged.
bool parts::further(fcs::further_kind k) const {
    return k == fcs::further_kind::number_brightness && number_brightness;
}

void parts::need(fcs::further_kind k) {
    if (k == fcs::further_kind::number_brightness) number_brightness = true;
}

// Turns sheet names into the parts to load, the reverse of sheets_for. The tests run from the
// known names down to the rest: a name that none of them recognises is kept as a curve sheet,
// without a check that such a sheet exists. Setting a flag twice does no harm, but the curve list
// has to be searched so that a repeated name is entered once.
parts parts_reading(const std::vector<std::string>& sheets) {
    parts p;
    for (const std::string& s : sheets) {
        if (s == fcs::settings_sheet) {
            p.settings = true;
        } else if (s == fcs::lag_time_sheet) {
            p.lag_axis = true;
        } else if (const auto g = group_of_fit_sheet(s)) {
            p.fit_groups[static_cast<std::size_t>(*g)] = true;
        } else {
            const auto further = std::find_if(
                fcs::further_sheets().begin(), fcs::further_sheets().end(),
                [&](const fcs::further_sheet& f) { return f.model_part && f.sheet == s; });
            if (further != fcs::further_sheets().end()) {
                p.need(further->kind);
            } else if (std::find(p.curve_sheets.begin(), p.curve_sheets.end(), s) ==
                       p.curve_sheets.end()) {
                p.curve_sheets.push_back(s);
            }
        }
    }
    return p;
}

// The order is fixed by this function and not by the caller: settings, lag axis, fit sheets,
// further sheets, curves. The check in add matters for curve_sheets, which a caller may have
// filled with a name that a flag has already added.
std::vector<std::string> sheets_for(const parts& p) {
    std::vector<std::string> out;
    const auto add = [&](std::string name) {
        if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(std::move(name));
    };
    if (p.settings) add(std::string(fcs::settings_sheet));
    if (p.lag_axis) add(std::string(fcs::lag_time_sheet));
    for (group g : all_groups) {
        if (p.fit_groups[static_cast<std::size_t>(g)]) add(fit_sheet_of(g));
    }
    for (const fcs::further_sheet& f : fcs::further_sheets()) {
        if (f.model_part && p.further(f.kind)) add(std::string(f.sheet));
    }
    for (const std::string& sheet : p.curve_sheets) add(sheet);
    return out;
}

// The state behind the const accessors, shared between threads. Where locks nest, filter_lock is
// taken first, then names_lock, then tables_lock or entries. The last two are held just for a
// lookup or an insertion and never while a part is derived. Keep this order in new code, or two
// threads can block each other.
struct export_model::impl {
    struct group_parts {
        lazy<fcs::col_map> columns;
        lazy<fcs::fit_param_table> table;
        lazy<fcs::valid_pixels> valid;
    };

    mutable std::atomic<std::size_t> reads{0};
    // The sheets whose parts a source of arrays gave, as if loaded.
    std::set<std::string, std::less<>> given;
    // Lets has_pixels() and dual() accept a group's curves in place of its fit table, which a
    // model read from a file may not do.
    bool from_arrays = false;
    // Per curve sheet a source gave them for, the lag-0 values per pixel of its curves.
    std::map<std::string, std::vector<double>, std::less<>> lag_zero;
    // Asks whether the sheet's contents are at hand, given or read. optics() and
    // list_further_names() use it so that a sheet which the load left out is passed over instead
    // of being derived from.
    bool has(std::string_view sheet, const workbook::workbook& wb) const {
        return given.count(sheet) != 0 || wb.sheet_read(sheet);
    }
    lazy<std::vector<double>> lag_axis;
    lazy<fcs::settings> settings;
    std::array<group_parts, fcs::group_count> groups;
    lazy<pixel_labels> labels;
    lazy<fcs::optics> optics;
    lazy<fcs::number_brightness> number_brightness;

    // A further table: read from its sheet, or given as arrays aligned to the CF pixels.
    struct table_part : group_parts {
        // True for a table without a sheet in the workbook, whether it came with the source or
        // through add_table. Its parts are filled beforehand or built from the arrays below, so
        // sheet_by_name is not asked for it.
        bool sheetless = false;
        // Whether `given` holds its values aligned to labels() (add_table); otherwise its parts
        // are those of a sheet, read or given.
        bool aligned = false;
        std::vector<std::vector<double>> given;  // per column, per pixel of labels()
        std::vector<bool> given_valid;           // per pixel of labels()
    };
    // The further tables in the order they are offered. add_table appends under the lock; a
    // table's parts never move once made.
    mutable std::mutex tables_lock;
    std::vector<std::string> tables;
    std::map<std::string, std::unique_ptr<table_part>, std::less<>> table_parts;

    std::vector<std::string> table_names() const {
        const std::lock_guard lock(tables_lock);
        return tables;
    }
    // The reference is used after the lock is released. That holds because tables are added but
    // never removed or replaced, and the map owns each one through a pointer of its own.
    table_part& table(std::string_view name, const workbook::workbook& wb) const {
        const std::lock_guard lock(tables_lock);
        const auto it = table_parts.find(name);
        if (it == table_parts.end()) {
            throw workbook::workbook_error(
                workbook::error_kind::missing_sheet, wb.path().string(),
                "the export has no parameter table named \"" + std::string(name) + "\"",
                std::string(name));
        }
        return *it->second;
    }

    // The further names as last listed. A table added makes a new list; the lists handed out
    // before are kept for the model's life, so that a reference to one stays good.
    mutable std::mutex names_lock;
    // Points to the newest entry of name_lists, or is null when the names have to be listed anew.
    mutable std::atomic<const std::vector<further_name>*> names{nullptr};
    mutable std::vector<std::unique_ptr<const std::vector<further_name>>> name_lists;
    mutable std::exception_ptr names_error;
    // Counts the tables added, so that a filter counted over fewer names is counted again.
    std::atomic<std::uint64_t> generation{0};

    // Entries are made under the lock and derived outside it, so that two sheets decode at once.
    mutable std::mutex entries;
    // Keyed by the column number in the CF fit table; the two maps below are keyed by sheet name
    // and by offered parameter name.
    mutable std::map<int, std::unique_ptr<lazy<std::vector<double>>>> columns;
    mutable std::map<std::string, std::unique_ptr<lazy<curve_matrix>>, std::less<>> curves;
    mutable std::map<std::string, std::unique_ptr<lazy<std::vector<double>>>, std::less<>> further;

    mutable std::mutex filter_lock;
    // Remembers one filter: the last one counted, the generation it was counted at and its result.
    // Another filter replaces it, while callers that still hold the older result keep it through
    // their shared pointer.
    mutable std::optional<fcs::pixel_filter> filter_key;
    mutable std::uint64_t filter_generation = 0;
    mutable std::shared_ptr<const fcs::filter_result> filter_result;

    // Every derivation that walks a sheet goes through here, so that the count is complete.
    template <class F>
    auto read(F&& walk) const {
        // Relaxed order is enough, because the number is a mere count and no other data is
        // published through it.
        reads.fetch_add(1, std::memory_order_relaxed);
        return walk();
    }
};

export_model::export_model(std::shared_ptr<const workbook::workbook> wb,
                           std::vector<std::string> tables)
    : wb_(std::move(wb)), d_(std::make_unique<impl>()) {
    // Each table's parts are made now; those added later join them under the lock.
    for (std::string& t : tables) {
        // A name given twice is entered once, at its first place. Below, emplace has to copy the
        // name before the list takes it by move; the other way round the parts would be filed
        // under a moved-from string.
        if (d_->table_parts.count(t)) continue;
        d_->table_parts.emplace(t, std::make_unique<impl::table_part>());
        d_->tables.push_back(std::move(t));
    }
}

// The groups' fit sheets come first, then the further tables in the order they were added. A group
// whose rows merely stand in for a missing fit table is not listed, since has_group is false for
// it.
std::vector<std::string> export_model::tables() const {
    std::vector<std::string> out;
    for (group g : all_groups) {
        if (has_group(g)) out.push_back(fit_sheet_of(g));
    }
    const std::vector<std::string> further = d_->table_names();
    out.insert(out.end(), further.begin(), further.end());
    return out;
}

// Adds a table of computed values to a model already in use, hence const. `values` holds one array
// per column, and both these and `valid` run in the order of labels(). The checks come before the
// model's tables are touched, so a refused table is not entered. Afterwards the names are listed
// again at the next request.
void export_model::add_table(std::string name, std::vector<std::string> columns,
                             std::vector<std::vector<double>> values,
                             std::vector<bool> valid) const {
    const std::vector<pixel_coord>& pixels = labels().pixels;
    const auto refuse = [&](const std::string& why) {
        throw std::invalid_argument("the table \"" + name + "\" " + why);
    };
    if (name.empty()) refuse("has no name");
    if (group_of_fit_sheet(name)) refuse("is named as a group's fit sheet");
    if (values.size() != columns.size() || valid.size() != pixels.size())
        refuse("does not fit the export's pixels");
    // Parameters are looked up by their text alone, and the first match wins. A column whose
    // qualified name is already offered would therefore never be reached, so the whole table is
    // refused.
    std::set<std::string, std::less<>> offered;
    for (const auto& entry : this->columns()) offered.insert(entry.first);
    for (const further_name& f : further_names()) offered.insert(f.name);
    // The views point into `columns`, so this set must not be used once the names are moved into
    // the header below.
    std::set<std::string_view> seen;
    for (std::size_t c = 0; c < columns.size(); ++c) {
        const std::string& column = columns[c];
        if (values[c].size() != pixels.size())
            refuse("does not fit the export's pixels in its column \"" + column + "\"");
        if (column.empty() || !seen.insert(column).second)
            refuse("has an empty or repeated column \"" + column + "\"");
        const std::string qualified = fcs::table_qualified(name, column);
        if (offered.count(qualified)) refuse("makes \"" + qualified + "\", offered already");
    }

    auto part = std::make_unique<impl::table_part>();
    part->sheetless = true;
    part->aligned = true;
    fcs::col_map header;
    for (std::size_t c = 0; c < columns.size(); ++c)
        header.emplace_back(std::move(columns[c]), static_cast<int>(c));
    // The header is filled before the table is published; its column numbers are the positions in
    // `given`. Rows and valid pixels stay underived until table_rows() or table_valid() asks for
    // them.
    part->columns.get([&] { return std::move(header); });
    part->given = std::move(values);
    part->given_valid = std::move(valid);
    {
        const std::lock_guard lock(d_->tables_lock);
        // Looked up again under the lock, because another thread may have added the same name
        // since the checks above, and a table without columns passes those checks whatever its
        // name.
        if (d_->table_parts.count(name)) refuse("is a table of the export already");
        d_->table_parts.emplace(name, std::move(part));
        d_->tables.push_back(std::move(name));
    }
    // The next ask lists the names again; the filter's count after that counts them.
    const std::lock_guard lock(d_->names_lock);
    // This must follow the insertion above: a list made after the pointer is cleared then includes
    // the new table. Clearing the kept error gives a failed listing another try. Raising the
    // generation makes passing() drop its remembered result.
    d_->names.store(nullptr);
    d_->names_error = nullptr;
    d_->generation.fetch_add(1);
}

// An unknown name throws in table(), before any lazy part is involved. That error is not kept, so
// the same name works once add_table has added it. For a sheetless table the header is filled
// already and the reading below does not run.
const fcs::col_map& export_model::table_columns(std::string_view table) const {
    return d_->table(table, *wb_).columns.get([&] {
        return d_->read(
            [&] { return fcs::get_fit_param_columns(wb_->sheet_by_name(table), wb_->date1904()); });
    });
}

const fcs::fit_param_table& export_model::table_rows(std::string_view table) const {
    const impl::table_part& part = d_->table(table, *wb_);
    return part.table.get([&] {
        if (!part.sheetless) {
            return d_->read([&] { return fcs::build_fit_param_lookup(wb_->sheet_by_name(table)); });
        }
        // Reached for tables made by add_table, since those of a source had their rows filled at
        // construction. The arrays are stored by column, so given[c][p] is gathered into one row
        // per pixel. A NaN leaves its cell as constructed, without a number.
        const std::vector<pixel_coord>& pixels = labels().pixels;
        fcs::fit_param_table rows;
        rows.reserve(pixels.size());
        for (std::size_t p = 0; p < pixels.size(); ++p) {
            fcs::cell_list cells(part.given.size());
            for (std::size_t c = 0; c < cells.size(); ++c) {
                const double v = part.given[c][p];
                if (std::isnan(v)) continue;
                cells[c].kind = workbook::cell_kind::number;
                cells[c].number = v;
            }
            rows.insert_or_replace(pixels[p], fcs::fit_row(std::move(cells)));
        }
        return rows;
    });
}

// Kept apart from table_rows() because a pixel can have a row and still not count: table_column in
// further_param() asks both before it takes a value.
const fcs::valid_pixels& export_model::table_valid(std::string_view table) const {
    const impl::table_part& part = d_->table(table, *wb_);
    return part.valid.get([&] {
        if (!part.sheetless)
            return d_->read([&] { return fcs::build_valid_pixels(wb_->sheet_by_name(table)); });
        const std::vector<pixel_coord>& pixels = labels().pixels;
        fcs::valid_pixels ok;
        for (std::size_t p = 0; p < pixels.size(); ++p) {
            if (part.given_valid[p]) ok.insert(pixels[p]);
        }
        return ok;
    });
}

namespace {

// A table given as arrays, as its sheet's readers would give it: the header in column order, a
// row of its own per pixel (a pixel given again replaces its row), the pixels whose fit is valid.
struct table_arrays {
    fcs::col_map header;
    fcs::fit_param_table rows;
    fcs::valid_pixels valid;
};

// Shapes the arrays like a sheet's parts, so that the accessors need no second way for them.
// `values` is indexed by column and then pixel; a size that does not fit throws before anything is
// built.
table_arrays arrays_of(const parameter_table& t) {
    if (t.values.size() != t.columns.size() || t.valid.size() != t.pixels.size())
        throw std::invalid_argument("the table \"" + t.name + "\" does not fit its pixels");
    table_arrays out;
    for (std::size_t c = 0; c < t.columns.size(); ++c) {
        if (t.values[c].size() != t.pixels.size())
            throw std::invalid_argument("the column \"" + t.columns[c] + "\" of \"" + t.name +
                                        "\" does not fit its pixels");
        // As a header row is read: a name given again names its last column.
        const std::string& name = t.columns[c];
        // A column without a name is left out of the header but still takes its cell in each row,
        // so the other numbers stay right. The columns "", "D", "N", "D" give the header D = 3, N
        // = 2 and rows of four cells; D keeps its earlier place in the header.
        if (name.empty()) continue;
        const auto same = std::find_if(out.header.begin(), out.header.end(),
                                       [&](const auto& e) { return e.first == name; });
        if (same != out.header.end()) {
            same->second = static_cast<int>(c);
        } else {
            out.header.emplace_back(name, static_cast<int>(c));
        }
    }
    out.rows.reserve(t.pixels.size());
    for (std::size_t p = 0; p < t.pixels.size(); ++p) {
        fcs::cell_list cells(t.columns.size());
        for (std::size_t c = 0; c < cells.size(); ++c) {
            if (std::isnan(t.values[c][p])) continue;
            cells[c].kind = workbook::cell_kind::number;
            cells[c].number = t.values[c][p];
        }
        // The last row of a repeated pixel wins, yet validity adds up. A pixel given first as
        // valid and then as not valid keeps the second row's values and still counts as valid.
        out.rows.insert_or_replace(t.pixels[p], fcs::fit_row(std::move(cells)));
        // As the status column is read: a pixel counts as valid when any of its rows is.
        if (t.valid[p]) out.valid.insert(t.pixels[p]);
    }
    return out;
}

}  // namespace

// Builds a model with no sheets behind it; the workbook is made from the path alone and supplies
// it for errors. No locks are taken, as no other thread can know the model yet. Tables and curves
// have to be filled before the last loop, which looks at both to decide which groups still need
// rows. An array that does not fit its pixels throws, and then no model is made.
export_model::export_model(const export_source& source)
    : wb_(std::make_shared<const workbook::workbook>(source.path)), d_(std::make_unique<impl>()) {
    d_->from_arrays = true;
    // Every part is filled now, so that none is ever derived from the empty workbook.
    const auto fill = [](auto& part, auto value) { part.get([&] { return std::move(value); }); };
    if (!source.settings.empty()) {
        fill(d_->settings, fcs::settings(source.settings));
        d_->given.insert(std::string(fcs::settings_sheet));
    }
    if (!source.lag_axis.empty()) {
        fill(d_->lag_axis, source.lag_axis);
        d_->given.insert(std::string(fcs::lag_time_sheet));
    }
    for (const parameter_table& t : source.tables) {
        // Converted before the name is looked up, so a repeated table that does not fit its pixels
        // still throws, although it would have been skipped.
        table_arrays a = arrays_of(t);
        impl::group_parts* parts = nullptr;
        if (const auto g = group_of_fit_sheet(t.name)) {
            if (!d_->given.insert(t.name).second) continue;  // the first of a name, as a sheet
            parts = &d_->groups[static_cast<std::size_t>(*g)];
        } else {
            if (d_->table_parts.count(t.name)) continue;
            auto part = std::make_unique<impl::table_part>();
            part->sheetless = true;
            // The plain pointer stays good after ownership goes to the map, because moving a
            // unique_ptr does not move the object it owns.
            parts = part.get();
            d_->table_parts.emplace(t.name, std::move(part));
            d_->tables.push_back(t.name);
        }
        fill(parts->columns, std::move(a.header));
        fill(parts->table, std::move(a.rows));
        fill(parts->valid, std::move(a.valid));
    }
    for (const curve_set& c : source.curves) {
        // As with the tables, the first set of a name is kept and later ones are dropped without a
        // check.
        if (d_->curves.count(c.sheet)) continue;
        if (!c.lag_zero.empty() && c.lag_zero.size() != c.pixels.size())
            throw std::invalid_argument("the lag-0 values of \"" + c.sheet +
                                        "\" do not fit its pixels");
        auto entry = std::make_unique<lazy<curve_matrix>>();
        fill(*entry, curve_matrix::from_values(source.path.string(), c.sheet, c.pixels, c.channels,
                                               c.values));
        if (!c.lag_zero.empty()) {
            // A pixel given again keeps its last value, as its curve does.
            const curve_matrix& m =
                entry->get([]() -> curve_matrix { throw std::logic_error(""); });
            // Follows the rows of the curve matrix and not those of the source. For the pixels A,
            // B, A the matrix has two rows, so `zero` has two values and the one for A comes from
            // the third entry. The lookup in the loop cannot fail, since the matrix was built from
            // the same pixels.
            std::vector<double> zero(m.size(), std::numeric_limits<double>::quiet_NaN());
            for (std::size_t p = 0; p < c.pixels.size(); ++p)
                zero[*m.find(c.pixels[p])] = c.lag_zero[p];
            d_->lag_zero.emplace(c.sheet, std::move(zero));
        }
        d_->curves.emplace(c.sheet, std::move(entry));
        d_->given.insert(c.sheet);
    }
    if (source.number_brightness) {
        const fcs::number_brightness& nb = *source.number_brightness;
        if (nb.number.size() != nb.pixels.size() || nb.brightness.size() != nb.pixels.size())
            throw std::invalid_argument("the number and brightness do not fit their pixels");
        fill(d_->number_brightness, nb);
        d_->given.insert(std::string(fcs::number_brightness_sheet));
    }
    // Curves without their group's fit table (a stack correlated, not yet fitted): the curves'
    // pixels stand for the table's rows, so that labels, the grid, the filter, every further name
    // and a fit work over them. There is no fit to be valid, so a pixel counts as valid where its
    // curve holds a number (a pixel zero throughout holds none). has_group stays false: no sheet.
    for (group g : all_groups) {
        const auto c = d_->curves.find(fcs::sheet_name(g, fcs::group_sheet::measured));
        // A fit table that was given takes precedence, and its group keeps the rows and validity
        // it came with. Without a measured curve sheet there are no pixels to take.
        if (d_->given.count(fit_sheet_of(g)) || c == d_->curves.end()) continue;
        const curve_matrix& m =
            c->second->get([]() -> curve_matrix { throw std::logic_error(""); });
        fcs::fit_param_table rows;
        fcs::valid_pixels valid;
        rows.reserve(m.size());
        for (std::size_t p = 0; p < m.size(); ++p) {
            rows.insert_or_replace(m.pixels()[p], fcs::fit_row(fcs::cell_list{}));
            const std::span<const double> curve = m.curve(p);
            if (std::any_of(curve.begin(), curve.end(), [](double v) { return !std::isnan(v); }))
                valid.insert(m.pixels()[p]);
        }
        impl::group_parts& parts = d_->groups[static_cast<std::size_t>(g)];
        // An empty header and not an unfilled one: columns() then answers with no names, where an
        // unfilled part would go to the workbook for a sheet.
        fill(parts.columns, fcs::col_map{});
        fill(parts.table, std::move(rows));
        fill(parts.valid, std::move(valid));
    }
}

// The values follow the rows of curves(sheet). Null means that no lag-0 values were given for the
// sheet, which holds for each sheet read from a file. The map is written in the constructor alone,
// so no lock is needed.
const std::vector<double>* export_model::lag_zero(std::string_view sheet) const {
    const auto it = d_->lag_zero.find(sheet);
    return it == d_->lag_zero.end() ? nullptr : &it->second;
}

bool export_model::from_arrays() const { return d_->from_arrays; }

export_model::~export_model() = default;

const std::vector<double>& export_model::lag_axis() const {
    return d_->lag_axis.get([&] { return d_->read([&] { return fcs::read_lag_axis(*wb_); }); });
}

const fcs::settings& export_model::settings() const {
    return d_->settings.get([&] { return d_->read([&] { return fcs::read_settings(*wb_); }); });
}

bool export_model::has_sheet(std::string_view name) const {
    return d_->given.count(name) != 0 || wb_->has_sheet(name);
}

bool export_model::has_sheets() const { return !d_->given.empty() || !wb_->sheets().empty(); }

// Tells whether the group has rows to work on. With arrays its measured curves are enough, because
// the constructor made rows from them. A file with curves but no fit sheet does not qualify, as
// nothing makes rows for it.
bool export_model::has_pixels(group g) const {
    return has_group(g) ||
           (from_arrays() && has_sheet(fcs::sheet_name(g, fcs::group_sheet::measured)));
}

bool export_model::has_group(group g) const { return has_sheet(fit_sheet_of(g)); }

bool export_model::has_settings() const { return has_sheet(fcs::settings_sheet); }

// columns(), fit_table() and valid() are derived separately, each with a walk over the same fit
// sheet, so a group used in full adds three to sheet_reads(). A failure in one of them is kept
// there and does not stop the other two from being tried.
const fcs::col_map& export_model::columns(group g) const {
    return d_->groups[static_cast<std::size_t>(g)].columns.get([&] {
        return d_->read([&] {
            // The CF group through the reader the program has always used, with its messages.
            if (g == group::cf) return fcs::get_fit_param_columns(*wb_);
            return fcs::get_fit_param_columns(wb_->sheet_by_name(fit_sheet_of(g)), wb_->date1904());
        });
    });
}

const fcs::fit_param_table& export_model::fit_table(group g) const {
    return d_->groups[static_cast<std::size_t>(g)].table.get([&] {
        return d_->read([&] {
            if (g == group::cf) return fcs::build_fit_param_lookup(*wb_);
            return fcs::build_fit_param_lookup(wb_->sheet_by_name(fit_sheet_of(g)));
        });
    });
}

const fcs::valid_pixels& export_model::valid(group g) const {
    return d_->groups[static_cast<std::size_t>(g)].valid.get([&] {
        return d_->read([&] {
            if (g == group::cf) return fcs::build_valid_pixels(*wb_);
            return fcs::build_valid_pixels(wb_->sheet_by_name(fit_sheet_of(g)));
        });
    });
}

// Rests on the CF rows whichever group is being looked at. Per-pixel arrays from other groups or
// tables must be brought into this order by coordinate, as further_param() does.
const pixel_labels& export_model::labels() const {
    return d_->labels.get([&] { return make_labels(fit_table()); });
}

// The lock covers just the making of the slot. The derivation runs after it is released, so a slow
// column does not hold up requests for others. The plain pointer stays good because slots are
// never removed from the map.
const std::vector<double>& export_model::column(int column) const {
    lazy<std::vector<double>>* entry = nullptr;
    {
        const std::lock_guard lock(d_->entries);
        auto& slot = d_->columns[column];
        if (!slot) slot = std::make_unique<lazy<std::vector<double>>>();
        entry = slot.get();
    }
    return entry->get([&] {
        const fcs::fit_param_table& table = fit_table();
        std::vector<double> values;
        values.reserve(table.size());
        for (const auto& entry : table) values.push_back(fcs::param_value(entry.second, column));
        return values;
    });
}

// The CF headers come first, in column order. A further name that is not available stays in
// further_names() but is left out here.
std::vector<std::string> export_model::param_names() const {
    std::vector<std::string> names;
    for (const auto& entry : columns()) names.push_back(entry.first);
    for (const further_name& f : further_names()) {
        if (f.available()) names.push_back(f.name);
    }
    return names;
}

// A CF column is tried first and so wins over a further name with the same text. Null means that
// the name is unknown or not available; the pointer is good for the model's life.
const std::vector<double>* export_model::param(std::string_view name) const {
    if (const auto col = fcs::column_of(columns(), name)) return &column(*col);
    return further_param(name);
}

bool export_model::dual() const {
    // Both channels' fit tables, or (a correlated stack not yet fitted) both channels' curves.
    const auto channel = [&](group g) {
        return has_group(g) ||
               (d_->from_arrays && has_sheet(fcs::sheet_name(g, fcs::group_sheet::measured)));
    };
    return channel(group::acf1) && channel(group::acf2);
}

const fcs::optics& export_model::optics() const {
    return d_->optics.get([&] {
        // A load that left the settings out (a study, a script's sheets=) has no optics either.
        if (!d_->has(fcs::settings_sheet, *wb_)) return fcs::read_optics({});
        return fcs::read_optics(settings());
    });
}

namespace {

std::string prefixed_name(group g, std::string_view header) {
    return fcs::group_qualified(g, header);
}

}  // namespace

const std::vector<export_model::further_name>& export_model::further_names() const {
    // The common case takes no lock: the acquire here pairs with the release store below, so a
    // thread that sees the pointer also sees the finished list. Under the lock the pointer is read
    // again, since another thread may have made the list during the wait. A listing error is kept
    // and thrown again until add_table clears it.
    if (const auto* list = d_->names.load(std::memory_order_acquire)) return *list;
    const std::lock_guard lock(d_->names_lock);
    if (const auto* list = d_->names.load()) return *list;
    if (d_->names_error) std::rethrow_exception(d_->names_error);
    try {
        d_->name_lists.push_back(
            std::make_unique<const std::vector<further_name>>(list_further_names()));
    } catch (...) {
        d_->names_error = std::current_exception();
        throw;
    }
    d_->names.store(d_->name_lists.back().get(), std::memory_order_release);
    return *d_->name_lists.back();
}

// Lists what can be asked for beyond the CF columns, without computing any values. The order
// decides between equal names: CF headers, the ACF1 and ACF2 columns, each table with what derives
// from it, derived parameters, then the further sheets; a name already taken is skipped. `e`
// gathers the headers on the way, because derived_for needs those of all groups before it can tell
// what is missing. Runs under names_lock, so nothing called from here may ask for further_names().
std::vector<export_model::further_name> export_model::list_further_names() const {
    {
        fcs::export_description e;
        e.dual = dual();
        e.instrument = optics();
        for (const auto& entry : columns()) e.headers[0].push_back(entry.first);
        std::vector<further_name> out;
        const auto taken = [&](std::string_view name) {
            const auto same = [&](const auto& n) { return n == name; };
            return std::any_of(e.headers[0].begin(), e.headers[0].end(), same) ||
                   std::any_of(out.begin(), out.end(),
                               [&](const further_name& f) { return f.name == name; });
        };
        for (group g : {group::acf1, group::acf2}) {
            if (!d_->has(fit_sheet_of(g), *wb_)) continue;
            auto& headers = e.headers[static_cast<std::size_t>(g)];
            try {
                for (const auto& entry : columns(g)) headers.push_back(entry.first);
            } catch (const workbook::workbook_error&) {
                // A channel's table that cannot be read takes nothing from the CF names; its
                // own names and what derives from them are simply not offered.
                headers.clear();
                continue;
            }
            for (const std::string& h : headers) {
                if (h.empty()) continue;
                std::string name = prefixed_name(g, h);
                if (!taken(name)) out.push_back({std::move(name), g, {}, h, {}, {}, {}});
            }
        }
        for (const std::string& t : d_->table_names()) {
            // Sheetless is asked first, as a table given as arrays would fail the test for a sheet
            // that was read.
            if (!d_->table(t, *wb_).sheetless && !wb_->sheet_read(t)) continue;
            const fcs::col_map* headers = nullptr;
            try {
                headers = &table_columns(t);
            } catch (const workbook::workbook_error&) {
                continue;  // as a channel's table that cannot be read
            }
            // Gathers the plain headers even where the qualified name is taken already, because
            // derived_for_table looks for its inputs among them.
            std::vector<std::string> names;
            for (const auto& [h, column] : *headers) {
                if (h.empty()) continue;
                names.push_back(h);
                std::string name = fcs::table_qualified(t, h);
                if (!taken(name)) out.push_back({std::move(name), group::cf, {}, h, {}, {}, t});
            }
            // What derives from the table's own columns ("Fit 1: D [um2/s]"): a table entry
            // without a header.
            for (const fcs::derived_param* d : fcs::derived_for_table(names)) {
                std::string name = fcs::table_qualified(t, d->name);
                if (!taken(name)) out.push_back({std::move(name), group::cf, {}, {}, {}, {}, t});
            }
        }
        // Parameters that lack an input are listed too, with the text of what they need, so that a
        // caller can show why they are not offered.
        for (const fcs::derived_availability& a : fcs::derived_for(e)) {
            if (taken(a.param->name)) continue;
            out.push_back({a.param->name,
                           a.param->in,
                           fcs::needs_text(a.missing),
                           {},
                           {},
                           fcs::implausible_text(a.implausible),
                           {}});
        }
        for (const fcs::further_sheet& f : fcs::further_sheets()) {
            if (f.params.empty() || !d_->has(f.sheet, *wb_)) continue;
            for (std::string_view name : f.params) {
                if (!taken(name))
                    out.push_back(
                        {std::string(name), group::cf, {}, {}, std::string(f.sheet), {}, {}});
            }
        }
        return out;
    }
}

const export_model::further_name* export_model::find_further(std::string_view name) const {
    for (const further_name& f : further_names()) {
        if (f.name == name) return &f;
    }
    return nullptr;
}

// Values for one further name, in the order of labels(), computed once and kept under that name.
// `f` points into a list that is never freed while the model lives, so it stays good during the
// derivation even if add_table makes a new list meanwhile.
const std::vector<double>* export_model::further_param(std::string_view name) const {
    const further_name* f = find_further(name);
    if (!f || !f->available()) return nullptr;
    lazy<std::vector<double>>* entry = nullptr;
    {
        const std::lock_guard lock(d_->entries);
        auto it = d_->further.find(name);
        if (it == d_->further.end()) {
            it = d_->further
                     .emplace(std::string(name), std::make_unique<lazy<std::vector<double>>>())
                     .first;
        }
        entry = it->second.get();
    }
    return &entry->get([&] {
        constexpr double nan = std::numeric_limits<double>::quiet_NaN();
        const std::vector<pixel_coord>& pixels = labels().pixels;
        // One fit column of any group, aligned to the CF pixels.
        const auto aligned = [&](group g, std::string_view header) {
            // CF columns are in the right order already and are simply copied. The columns can be
            // dereferenced without a test here because an available name was listed from those
            // same headers.
            if (g == group::cf) return column(*fcs::column_of(columns(), header));
            const int col = *fcs::column_of(columns(g), header);
            const fcs::fit_param_table& table = fit_table(g);
            // Starts as NaN throughout, so a pixel that the channel's table lacks stays without a
            // value. Rows are found by coordinate, as the channel's table may have its pixels in
            // another order.
            std::vector<double> values(pixels.size(), nan);
            for (std::size_t p = 0; p < pixels.size(); ++p) {
                if (const fcs::fit_row* row = table.find(pixels[p]))
                    values[p] = fcs::param_value(*row, col);
            }
            return values;
        };
        // A further table's column: a value counts where the table's own fit is valid.
        const auto table_column = [&](std::string_view header) {
            const impl::table_part& part = d_->table(f->table, *wb_);
            const int col = *fcs::column_of(table_columns(f->table), header);
            std::vector<double> values(pixels.size(), nan);
            // Arrays from add_table are in the order of labels() and are read by position, without
            // building rows. Tables from a sheet or a source have an order of their own and go
            // through the lookup below. Both ways leave NaN where the pixel is not valid.
            if (part.aligned) {
                const std::vector<double>& given = part.given[static_cast<std::size_t>(col)];
                for (std::size_t p = 0; p < pixels.size(); ++p) {
                    if (part.given_valid[p]) values[p] = given[p];
                }
                return values;
            }
            const fcs::fit_param_table& table = table_rows(f->table);
            const fcs::valid_pixels& ok = table_valid(f->table);
            for (std::size_t p = 0; p < pixels.size(); ++p) {
                const fcs::fit_row* row = table.find(pixels[p]);
                if (row && ok.contains(pixels[p])) values[p] = fcs::param_value(*row, col);
            }
            return values;
        };
        // The filled fields of the entry choose the way, and the order of the tests matters. A
        // table with a header is a table's column; a table alone is derived within that table; a
        // header alone is a channel's column; a sheet means number and brightness; none of them
        // means a derived parameter. Testing the header first would look up a table's column among
        // the CF columns.
        if (!f->table.empty() && !f->header.empty()) return table_column(f->header);
        if (!f->table.empty()) {
            // Cuts off the table's prefix to get back the parameter's own name. For "Fit 1: D
            // [um2/s]" the prefix "Fit 1: " has 7 characters, which leaves "D [um2/s]". This needs
            // table_qualified to put the table's name in front and nothing behind.
            const std::string_view own =
                std::string_view(f->name).substr(fcs::table_qualified(f->table, "").size());
            const fcs::derived_param& param = *fcs::find_table_derived(own);
            std::vector<std::vector<double>> inputs;
            fcs::derived_inputs in;
            for (const fcs::column_ref& c : param.columns) inputs.push_back(table_column(c.name));
            for (const auto& values : inputs) in.columns.emplace_back(values);
            return fcs::compute(param, in);
        }
        if (!f->header.empty()) return aligned(f->in, f->header);
        if (!f->sheet.empty()) {
            // Number and brightness share this one reading, so asking for both walks the sheet
            // once.
            const fcs::number_brightness& nb = d_->number_brightness.get(
                [&] { return d_->read([&] { return fcs::read_number_brightness(*wb_); }); });
            // Any name other than number_param is taken as the brightness. A new parameter from a
            // further sheet therefore needs a case of its own here.
            const std::vector<double>& from =
                f->name == fcs::number_param ? nb.number : nb.brightness;
            // A pixel listed twice keeps its last value. Pixels that the sheet lacks stay NaN, and
            // those that labels() lacks are dropped.
            std::map<pixel_coord, double> by_pixel;
            for (std::size_t p = 0; p < nb.pixels.size(); ++p) by_pixel[nb.pixels[p]] = from[p];
            std::vector<double> values(pixels.size(), nan);
            for (std::size_t p = 0; p < pixels.size(); ++p) {
                const auto it = by_pixel.find(pixels[p]);
                if (it != by_pixel.end()) values[p] = it->second;
            }
            return values;
        }
        // dual() goes into the lookup because it must find the same definition that was listed for
        // this export, where `e.dual` was set from it.
        const fcs::derived_param& param = *fcs::find_derived(f->name, dual());
        std::vector<std::vector<double>> inputs;
        fcs::derived_inputs in;
        for (const fcs::column_ref& c : param.columns) inputs.push_back(aligned(c.in, c.name));
        for (const auto& values : inputs) in.columns.emplace_back(values);
        std::array<std::vector<std::uint8_t>, fcs::group_count> flags;
        // Validity is asked for just when the parameter needs it, as valid() may walk a fit sheet.
        // The flags are made once per group: when two inputs come from ACF1, the second finds them
        // filled and moves on. The array is declared outside this block so that it lives until
        // compute has run.
        if (param.needs_valid) {
            for (const fcs::column_ref& c : param.columns) {
                auto& v = flags[static_cast<std::size_t>(c.in)];
                if (!v.empty()) continue;
                const fcs::valid_pixels& valid_set = valid(c.in);
                v.reserve(pixels.size());
                for (const pixel_coord& p : pixels) v.push_back(valid_set.contains(p) ? 1 : 0);
                in.valid[static_cast<std::size_t>(c.in)] = v;
            }
        }
        in.instrument = optics();
        return fcs::compute(param, in);
    });
}

// Curves given as arrays are in the map from the constructor on and are found filled. Other sheets
// are decoded at the first request, outside the lock, so that different sheets can be decoded side
// by side. If decoding throws, the entry stays and throws the same error at later requests.
const curve_matrix& export_model::curves(std::string_view sheet) const {
    lazy<curve_matrix>* entry = nullptr;
    {
        const std::lock_guard lock(d_->entries);
        auto it = d_->curves.find(sheet);
        if (it == d_->curves.end()) {
            it = d_->curves.emplace(std::string(sheet), std::make_unique<lazy<curve_matrix>>())
                     .first;
        }
        entry = it->second.get();
    }
    return entry->get([&] {
        return d_->read([&] { return curve_matrix::decode(*wb_, wb_->sheet_by_name(sheet)); });
    });
}

std::shared_ptr<const fcs::filter_result> export_model::passing(
    const fcs::pixel_filter& filter) const {
    // Read before the count starts. If add_table finishes while the filter is being counted, the
    // result is stored under the older number and the next call counts it again; reading the
    // number afterwards could mark an outdated result as current.
    const std::uint64_t generation = d_->generation.load();
    // Held through the whole count, so threads asking for the same filter count it once, while a
    // request for another filter has to wait.
    const std::lock_guard lock(d_->filter_lock);
    if (d_->filter_key && *d_->filter_key == filter && d_->filter_generation == generation)
        return d_->filter_result;
    const fcs::col_map& columns = this->columns();
    // Counted in two steps: apply_filter works on the CF fit table and its columns, then the
    // ranges on further names take more pixels out of what passed.
    fcs::filter_result counted = fcs::apply_filter(filter, fit_table(), columns, valid());
    limit_by_further_names(filter, columns, counted.passing);
    auto result = std::make_shared<const fcs::filter_result>(std::move(counted));
    // The memory is changed after the count has succeeded. If the count throws, the earlier filter
    // and its result are still there and still belong together.
    d_->filter_key.emplace(filter);
    d_->filter_generation = generation;
    d_->filter_result = result;
    return result;
}

// Ranges on CF columns are skipped because apply_filter has dealt with them. The rest can just
// erase pixels, so several ranges must all be met and their order does not matter.
void export_model::limit_by_further_names(const fcs::pixel_filter& filter,
                                          const fcs::col_map& columns,
                                          fcs::valid_pixels& passing) const {
    for (const fcs::param_range& r : filter.ranges) {
        if (!r.limits() || fcs::column_of(columns, r.name)) continue;
        const std::vector<double>* values = further_param(r.name);
        // A range on a name that is unknown or not available limits nothing; the pixels stay as
        // they were.
        if (!values) continue;
        const std::vector<pixel_coord>& pixels = labels().pixels;
        for (std::size_t p = 0; p < pixels.size(); ++p) {
            if (!r.accepts((*values)[p])) passing.erase(pixels[p]);
        }
    }
}

std::size_t export_model::sheet_reads() const { return d_->reads.load(std::memory_order_relaxed); }

std::shared_ptr<const export_model> load_export(const std::filesystem::path& file,
                                                const parts& what,
                                                const std::function<bool(double)>& progress) {
    workbook::load_options options;
    options.progress = progress;
    return load_export(file, what, std::move(options));
}

std::shared_ptr<const export_model> load_export(const std::filesystem::path& file,
                                                const parts& what, workbook::load_options options) {
    // Overwrites whatever sheet list the caller's options held. For the whole file the list is
    // unset, which is not the same as the empty list that sheets_for gives when no part is asked
    // for.
    if (what.whole) {
        options.sheets.reset();
    } else {
        options.sheets = sheets_for(what);
    }
    std::shared_ptr<const workbook::workbook> wb = workbook::load_workbook(file, options);
    return std::make_shared<const export_model>(std::move(wb));
}

// Unlike the parts above, the diffusion law, the DCCF matrices and the PSF are not kept. Each call
// reads the sheet again and adds to sheet_reads(), so a caller that needs the result repeatedly
// should hold on to it.
fcs::diffusion_law_table export_model::diffusion_law() const {
    return d_->read([&] { return fcs::read_diffusion_law(*wb_); });
}

// Does not go through read(), so asking for the directions leaves sheet_reads() as it was.
std::vector<std::string> export_model::dccf_directions() const {
    return fcs::dccf_directions(*wb_);
}

fcs::dccf_matrix export_model::dccf(std::string_view direction,
                                    const fcs::matrix_check& check) const {
    return d_->read([&] { return fcs::read_dccf(*wb_, direction, check); });
}

fcs::psf_table export_model::psf(const fcs::matrix_check& check) const {
    return d_->read([&] { return fcs::read_psf(*wb_, check); });
}

}  // namespace velmora::model
