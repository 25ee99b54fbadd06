/*
 * Turns the workbooks read for a study into what a study view shows and exports: strips, ECDF
 * curves, maps, captions, file names and tables. Entries become items in items_of; apply_rule sets
 * their conditions and summarize_items brings their values and summaries to the chosen parameter
 * and filter. The prepare functions then work from those items without changing them. Comparisons,
 * curves and maps refer to workbooks by their index in the item span, so results hold only for the
 * same items in the same order, and must be prepared again after a rule, parameter, filter or
 * check box changes.
 */
#include "studyview/study_data.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <new>
#include <set>
#include <stdexcept>

#include "fcs/export_names.h"
#include "shell/number_format.h"
#include "workbook/folder_scan.h"

namespace velmora::studyview {

namespace {

std::string short_number(double v) { return shell::number_to_digits(v, 3); }

maps::grid grid_of(const batch::parameter_values& v) {
    // The passing pixels on the grid of every pixel of the table, counted as the table's.
    return maps::build_grid(model::place_pixels(v.x_labels, v.y_labels, v.pixels), v.values,
                            maps::available_memory(), v.summary.pixels);
}

}  // namespace

std::string parameter_choice::shown() const {
    const auto g = fcs::group_named(group);
    // A group no export has (a study option typed by hand) is shown as it was typed.
    return g ? fcs::param_name{*g, name}.shown() : group + ": " + name;
}

parameter_choice choice_of(std::string_view shown) {
    fcs::param_name p = fcs::param_name::of(shown);
    return {std::string(fcs::group_name(p.in)), std::move(p.name)};
}

// Takes the entries apart by moving their rows, models and values, one item per entry in the same
// order. `read_with` holds the options the values were read with; when it is null, values that
// came along are not taken over and the items start without a basis.
std::vector<study_item> items_of(std::vector<batch::study_entry> entries,
                                 const std::filesystem::path& folder,
                                 const batch::study_options* read_with) {
    std::vector<study_item> items;
    items.reserve(entries.size());
    for (batch::study_entry& e : entries) {
        study_item& item = items.emplace_back();
        item.file = e.file;
        // Works on the path text alone, without touching the disk. The result is empty when no
        // relative path exists, for example across different roots; the bare file name then stands
        // in.
        item.relative = e.file.lexically_relative(folder);
        if (item.relative.empty()) item.relative = e.file.filename();
        item.row = std::move(e.row);
        item.model = std::move(e.model);
        // Only an entry without a model gets a read error. An error of an entry with a model stays
        // in its row alone, where summarize_items clears and rewrites it for the next choice.
        if (!item.model) item.read_error = item.row.error;
        if (item.model && read_with && e.values) {
            item.values = std::move(*e.values);
            // Values that were not summarized are dropped, so that strips, curves and maps have no
            // pixels to draw from them; the summary itself is kept.
            if (!item.values.summarized) {
                item.values.pixels.clear();
                item.values.values.clear();
            }
            // Records which parameter and filter the values belong to, so that summarize_items
            // called with the same choice does not read them again.
            item.basis = summary_basis{{read_with->group, read_with->parameter}, read_with->filter};
        }
    }
    return items;
}

// The union of the parameter names over the workbooks, each once, in the order first met. A
// workbook that lacks a parameter does not remove it from the list.
std::vector<std::string> parameter_names(std::span<const study_item> items) {
    std::vector<std::string> names;
    std::set<std::string, std::less<>> seen;
    const auto add = [&](std::string name) {
        // The set takes a copy, and only then is the name moved into the list; the set decides on
        // duplicates, the vector keeps the order.
        if (seen.insert(name).second) names.push_back(std::move(name));
    };
    // CF names first, then each other group's, so that the chooser reads as the metric list.
    for (const study_item& item : items) {
        if (!item.model) continue;
        try {
            for (std::string& n : item.model->param_names()) add(std::move(n));
        } catch (const std::exception&) {
            // A workbook without the CF table names nothing here; its row says why.
        }
    }
    for (fcs::group g : {fcs::group::acf1, fcs::group::acf2}) {
        for (const study_item& item : items) {
            if (!item.model || !item.model->has_group(g)) continue;
            try {
                for (const auto& [name, column] : item.model->columns(g))
                    add(fcs::param_name{g, name}.shown());
            } catch (const std::exception&) {
            }
        }
    }
    return names;
}

// Brings the items to one parameter and filter. An item without a model keeps its row and its read
// error. A failure in one workbook is written to its row and the loop goes on with the next.
void summarize_items(std::span<study_item> items, const parameter_choice& p,
                     const fcs::pixel_filter& filter) {
    const summary_basis basis{p, filter};
    for (study_item& item : items) {
        // The law entry is worked out anew on each call, before the check for unchanged values,
        // and is cleared first so that a failure leaves none rather than that of an earlier
        // filter.
        item.law.reset();
        if (!item.model) continue;
        try {
            item.law = batch::law_entry_of(*item.model, p.group, filter);
        } catch (const std::exception&) {
            // No D, no settings: the workbook is in no law, which its empty tau0 shows.
        }
        // The model does not change: values of this parameter and filter stay as they are.
        if (item.basis == basis) continue;
        // Set before the read, so a failed read also counts as done for this choice: the same
        // parameter and filter again keep the error instead of repeating the read.
        item.basis = basis;
        item.row.error.clear();
        try {
            // bad_alloc derives from std::exception, so its handler has to come first; its own
            // text would not tell which workbook was too large, hence the file name.
            batch::read_parameter(*item.model, p.group, p.name, filter, item.values);
        } catch (const std::bad_alloc&) {
            item.row.error = item.file.string() + ": not enough memory for the values";
        } catch (const std::exception& e) {
            item.row.error = e.what();
        }
        item.row.summary = item.values.summary;
        if (!item.values.summarized) {
            item.values.pixels.clear();
            item.values.values.clear();
        }
    }
}

// NaN becomes empty text, so a missing figure shows as a blank; infinities still go through the
// number format.
std::string number_text(double v) {
    return std::isnan(v) ? std::string() : shell::number_to_digits(v, 4);
}

std::vector<study::study_row> rows_of(std::span<const study_item> items) {
    std::vector<study::study_row> rows;
    rows.reserve(items.size());
    for (const study_item& item : items) rows.push_back(item.row);
    return rows;
}

// Empty for a complete study. With 3 of 8 read it gives "Partial study: 3 of 8 workbooks read
// (cancelled)"; singular or plural goes by the total, not by the number read.
std::string partial_note(const study_extent& extent) {
    if (!extent.partial()) return {};
    return "Partial study: " + std::to_string(extent.read) + " of " + std::to_string(extent.total) +
           (extent.total == 1 ? " workbook" : " workbooks") + " read (cancelled)";
}

// Counts over all rows, also those unticked or with an error, so it can be larger than the number
// of conditions in a comparison. The set holds views into the rows and copies no names.
std::size_t condition_count(std::span<const study::study_row> rows) {
    std::set<std::string_view> names;
    for (const study::study_row& r : rows) names.insert(r.condition);
    return names.size();
}

// All conditions are worked out before the first one is written, so a rule_error leaves the items
// as they were. Only the condition changes; summaries and values stay valid.
void apply_rule(std::span<study_item> items, const study::condition_rule& rule) {
    std::vector<std::filesystem::path> paths;
    paths.reserve(items.size());
    for (const study_item& item : items) paths.push_back(item.relative);
    const std::vector<std::string> conditions = study::conditions_of(rule, paths);
    for (std::size_t i = 0; i < items.size(); ++i) items[i].row.condition = conditions[i];
}

// Lets study::compare choose and group the workbooks, then lays out column c around x = c: one
// strip per workbook and one mean per condition. Since rows_of gives one row per item in order, a
// row index of the comparison is also an item index.
compare_data prepare_compare(std::span<const study_item> items, std::size_t limit) {
    compare_data out;
    const std::vector<study::study_row> rows = rows_of(items);
    out.comparison = study::compare(rows);
    for (std::size_t c = 0; c < out.comparison.conditions.size(); ++c) {
        const study::condition_summary& cs = out.comparison.conditions[c];
        // The medians spread over half a column: three workbooks in column 1 lie at 0.75, 1 and
        // 1.25. A lone workbook sits in the centre, which also avoids dividing by m - 1 = 0.
        const std::size_t m = cs.rows.size();
        for (std::size_t k = 0; k < m; ++k) {
            const std::size_t i = cs.rows[k];
            out.items.push_back(i);
            strip s;
            s.item = i;
            s.condition = c;
            s.median = cs.medians[k];
            // Each workbook's dot at its own place across the column, so that none hides another.
            s.median_x = static_cast<double>(c) +
                         (m > 1 ? 0.5 * (static_cast<double>(k) / (m - 1) - 0.5) : 0.0);
            const std::vector<double>& values = items[i].values.values;
            // The draw counts all values, finite or not, and the non-finite ones are skipped
            // afterwards, so a strip may hold fewer points than `limit`. With the default seed the
            // same values give the same points each time.
            const study::drawn_points drawn = study::draw_subsample(values.size(), limit);
            s.x.reserve(drawn.index.size());
            s.y.reserve(drawn.index.size());
            for (std::size_t j = 0; j < drawn.index.size(); ++j) {
                const double v = values[drawn.index[j]];
                if (!std::isfinite(v)) continue;
                s.x.push_back(static_cast<double>(c) + drawn.jitter[j]);
                s.y.push_back(v);
            }
            out.strips.push_back(std::move(s));
        }
        // The mean stands 0.4 to the right of the centre, clear of the points, whose jitter stays
        // below 0.3, and of the medians, which reach 0.25 at most.
        out.means.push_back(
            {c, static_cast<double>(c) + 0.4, cs.mean.mean, cs.mean.low, cs.mean.high});
    }
    return out;
}

namespace {

// The p of a test line, with the mark of the one to read first.
std::string p_of(const study::test_line& t) {
    return "p = " + short_number(t.p) + (t.primary ? " (primary)" : "");
}

// The result refers into `lines`, so the vector must outlive it. A missing kind is a broken
// promise of test_lines, not a matter of the data, hence the logic_error.
const study::test_line& find_test(const std::vector<study::test_line>& lines,
                                  study::test_kind kind) {
    for (const study::test_line& t : lines) {
        if (t.kind == kind) return t;
    }
    throw std::logic_error("a comparison without its test");
}

}  // namespace

// Takes the statistics and p values from test_lines, the same source as the exported tests. With
// fewer than two conditions there is no test text, only the count and the notes on single and
// left-out workbooks.
std::string compare_caption(const study::comparison& c) {
    std::string text =
        "n = " + std::to_string(c.workbooks) + (c.workbooks == 1 ? " cell" : " cells");
    const std::vector<study::test_line> lines = study::test_lines(c);
    if (c.two) {
        const study::test_line& welch = find_test(lines, study::test_kind::welch_t);
        const study::test_line& mw = find_test(lines, study::test_kind::mann_whitney);
        text += "   Welch t = " + short_number(welch.statistic) + ", " + p_of(welch) +
                "   Mann-Whitney U = " + short_number(mw.statistic) + ", " + p_of(mw) +
                "\nHedges' g = " + short_number(c.two->hedges_g) +
                "   Cliff's delta = " + short_number(c.two->cliffs_delta) +
                "   differences: " + c.conditions[1].name + " - " + c.conditions[0].name;
    } else if (c.many) {
        const study::test_line& kw = find_test(lines, study::test_kind::kruskal_wallis);
        const study::test_line& anova = find_test(lines, study::test_kind::welch_anova);
        text += "   Kruskal-Wallis H = " + short_number(kw.statistic) + ", " + p_of(kw) +
                "\nWelch's ANOVA F = " + short_number(anova.statistic) +
                ", p = " + short_number(anova.p) +
                (anova.primary ? " (primary, pairs by Games-Howell)" : "");
        // Games-Howell and Dunn come in the same order of pairs.
        std::vector<const study::test_line*> gh, dunn;
        for (const study::test_line& t : lines) {
            if (t.kind == study::test_kind::games_howell) gh.push_back(&t);
            if (t.kind == study::test_kind::dunn_holm) dunn.push_back(&t);
        }
        // Four conditions make 6 pairs and all are listed; five make 10, so six are listed and the
        // last line reads "4 more pairs in Export Data".
        constexpr std::size_t shown_pairs = 6;
        for (std::size_t k = 0; k < gh.size() && k < shown_pairs; ++k) {
            text += "\n" + gh[k]->second + " - " + gh[k]->first +
                    ": Games-Howell p = " + short_number(gh[k]->p) +
                    ", Dunn (Holm) p = " + short_number(dunn[k]->p);
        }
        if (gh.size() > shown_pairs) {
            text += "\n" + std::to_string(gh.size() - shown_pairs) + " more pairs in Export Data";
        }
    }
    // Conditions of a single workbook are named because one median has no spread to build an
    // interval from, and its mean is drawn without one.
    std::string single;
    for (const study::condition_summary& cs : c.conditions) {
        if (cs.rows.size() != 1) continue;
        single += (single.empty() ? "" : ", ") + cs.name;
    }
    if (!single.empty()) text += "\n" + single + ": n = 1, no CI";
    if (!c.left_out.empty()) {
        // Keeps the caption short: of seven left-out workbooks, five are named with their reasons,
        // followed by "and 2 more".
        constexpr std::size_t named = 5;
        text += "\nLeft out: ";
        for (std::size_t k = 0; k < c.left_out.size() && k < named; ++k) {
            if (k > 0) text += ", ";
            text += c.left_out[k].path + " (" +
                    std::string(study::reason_text(c.left_out[k].reason)) + ")";
        }
        if (c.left_out.size() > named) {
            text += " and " + std::to_string(c.left_out.size() - named) + " more";
        }
    }
    return text;
}

namespace {

// Reduces a curve to `limit` of its steps, spread evenly by index and not by x. Steps are picked,
// not averaged, so each point kept lies on the full curve.
ecdf_curve thinned(const study::ecdf_steps& steps, std::size_t limit) {
    ecdf_curve c;
    const std::size_t n = steps.x.size();
    // A limit below 2 keeps the whole curve, as the spacing below divides by limit - 1.
    if (n <= limit || limit < 2) {
        c.x = steps.x;
        c.fraction = steps.fraction;
        return c;
    }
    c.x.reserve(limit);
    c.fraction.reserve(limit);
    for (std::size_t k = 0; k < limit; ++k) {
        // The first and last step are always kept, so the curve still spans its full range. With n
        // = 11 and limit = 4 the indices are 0, 3, 6 and 10; as n is larger than limit, none comes
        // twice.
        const std::size_t i = k * (n - 1) / (limit - 1);
        c.x.push_back(steps.x[i]);
        c.fraction.push_back(steps.fraction[i]);
    }
    return c;
}

}  // namespace

// Uses only the workbooks that take part in the comparison, so the curves and the tests rest on
// the same cells. Each condition gives one thin curve per workbook and one pooled curve.
ecdf_data prepare_ecdf(std::span<const study_item> items, std::size_t limit) {
    ecdf_data out;
    const study::comparison c = study::compare(rows_of(items));
    for (std::size_t k = 0; k < c.conditions.size(); ++k) {
        out.conditions.push_back(c.conditions[k].name);
        // Spans into the items' own values: the pixels are not copied, and the items must not
        // change while the pooled curve is built.
        std::vector<std::span<const double>> pooled;
        for (std::size_t i : c.conditions[k].rows) {
            const std::vector<double>& v = items[i].values.values;
            pooled.emplace_back(v);
            ecdf_curve w = thinned(study::ecdf(v), limit);
            w.condition = k;
            w.item = i;
            out.workbooks.push_back(std::move(w));
        }
        // Pooled from the full values and thinned only afterwards, so `limit` changes how finely
        // the curve is drawn but not the fractions at the steps that remain.
        ecdf_curve p = thinned(study::pooled_ecdf(pooled), limit);
        p.condition = k;
        out.pooled.push_back(std::move(p));
    }
    out.workbook_count = c.workbooks;
    return out;
}

std::string ecdf_caption(const ecdf_data& e) {
    return "n = " + std::to_string(e.workbook_count) +
           (e.workbook_count == 1 ? " cell" : " cells") +
           "; thick: the pixels of a condition, each cell weighted equally; thin: one workbook";
}

data_export::table ecdf_table(std::span<const study_item> items, std::string_view parameter) {
    // With the largest possible limit nothing is thinned, so the table holds each step even where
    // the figure draws fewer.
    const ecdf_data e = prepare_ecdf(items, std::numeric_limits<std::size_t>::max());
    data_export::column curve{"curve", {}}, condition{"condition", {}}, workbook{"workbook", {}};
    data_export::column x{std::string(parameter), {}}, fraction{"fraction", {}};
    // Each step adds one entry to all five columns, which keeps them the same length. A pooled
    // curve belongs to no single workbook, so its item index is not used and the name stays empty.
    const auto add = [&](const ecdf_curve& c, bool pooled) {
        for (std::size_t k = 0; k < c.x.size(); ++k) {
            curve.texts.emplace_back(pooled ? "pooled" : "workbook");
            condition.texts.push_back(e.conditions[c.condition]);
            workbook.texts.push_back(pooled ? std::string() : items[c.item].row.path);
            x.values.push_back(c.x[k]);
            fraction.values.push_back(c.fraction[k]);
        }
    };
    for (const ecdf_curve& c : e.pooled) add(c, true);
    for (const ecdf_curve& c : e.workbooks) add(c, false);
    return {{curve, condition, workbook, x, fraction}};
}

// The smallest and largest finite cell; both are no_value when the grid has no finite cell, which
// callers test with isnan.
std::pair<double, double> value_range(const maps::grid& g) {
    double lo = study::no_value, hi = study::no_value;
    for (double v : g.cells) {
        if (!std::isfinite(v)) continue;
        // The negated comparison is also true while `lo` is still NaN, so the first finite value
        // is taken without a special case; `v < lo` would never take one.
        if (!(v >= lo)) lo = v;
        if (!(v <= hi)) hi = v;
    }
    return {lo, hi};
}

// A range with `centre` exactly in its middle that still covers all finite cells: cells from 2 to
// 5 around 3 give 1 to 5.
std::pair<double, double> centred_range(const maps::grid& g, double centre) {
    const auto [lo, hi] = value_range(g);
    if (std::isnan(lo)) return {lo, hi};
    double half = std::max(std::abs(lo - centre), std::abs(hi - centre));
    // When every finite cell equals the centre the range would have no width. It is opened by 1 %
    // of the centre, so 0.99 to 1.01 around 1, or by 1 around zero.
    if (!(half > 0.0)) half = centre != 0.0 ? 0.01 * std::abs(centre) : 1.0;
    return {centre - half, centre + half};
}

std::string map_title(std::string_view path, std::string_view condition) {
    const bool bracketed = condition.starts_with('(') && condition.ends_with(')');
    std::string out(path);
    out += bracketed ? " " : " (";
    out += condition;
    if (!bracketed) out += ')';
    return out;
}

// One distinct name per map in the order of data.items, then those of the difference and the ratio
// when there are any. map_files builds file names from them, so they must hold no path separators.
std::vector<std::string> map_names(std::span<const study_item> items, const maps_data& data) {
    const auto safe = [](std::string s) {
        std::replace(s.begin(), s.end(), '/', '_');
        std::replace(s.begin(), s.end(), '\\', '_');
        return s;
    };
    std::vector<std::string> full, names;
    for (std::size_t i : data.items) {
        // Separators are replaced before the extension is removed, so the folders stay in the name
        // as "day1_cell3" instead of being read as a path.
        full.push_back(safe(items[i].row.path));
        names.push_back(std::filesystem::path(full.back()).replace_extension().string());
    }
    // Names that become equal without their extension get it back: "a.xlsx" and "a.xls" both
    // shorten to "a", so both keep the full form. The counts are complete before the first name is
    // changed.
    std::map<std::string, std::size_t> count;
    for (const std::string& n : names) ++count[n];
    for (std::size_t k = 0; k < names.size(); ++k) {
        if (count[names[k]] > 1) names[k] = full[k];
    }
    // prepare_maps sets the difference and the ratio together, so testing one is enough for both
    // names.
    if (data.difference) {
        names.emplace_back("B-A");
        names.emplace_back("B_over_A");
    }
    // Paths differ, but "a/b.xlsx" and "a_b.xlsx" do not once made safe: a number sets them apart.
    std::set<std::string> seen;
    for (std::string& n : names) {
        // Each try starts from the unnumbered name, so numbers do not pile up: two maps named
        // "a_b.xlsx" become "a_b.xlsx" and "a_b.xlsx_2", a third "a_b.xlsx_3".
        const std::string base = n;
        for (int k = 2; !seen.insert(n).second; ++k) n = base + "_" + std::to_string(k);
    }
    return names;
}

// A single map goes to the chosen file itself. For several, "maps.png" with the names "a" and "b"
// gives "maps_a.png" and "maps_b.png" in the same folder.
std::vector<std::filesystem::path> map_files(const std::filesystem::path& chosen,
                                             std::span<const std::string> names) {
    if (names.size() == 1) return {chosen};
    std::vector<std::filesystem::path> files;
    for (const std::string& n : names) {
        std::filesystem::path f = chosen;
        // The extension is appended as text, since a name may itself contain a dot, as in
        // "a.xlsx", which replace_extension would cut off.
        f.replace_filename(chosen.stem().string() + "_" + n + chosen.extension().string());
        files.push_back(std::move(f));
    }
    return files;
}

// Builds one grid per workbook and one value range common to them all. Without a choice it takes
// the workbooks of the comparison, condition by condition; chosen indices are used as given, in
// their order, and must lie within `items`.
maps_data prepare_maps(std::span<const study_item> items, std::span<const std::size_t> chosen) {
    maps_data out;
    if (chosen.empty()) {
        const study::comparison c = study::compare(rows_of(items));
        for (const study::condition_summary& cs : c.conditions)
            out.items.insert(out.items.end(), cs.rows.begin(), cs.rows.end());
    } else {
        out.items.assign(chosen.begin(), chosen.end());
    }
    for (std::size_t i : out.items) {
        try {
            out.grids.push_back(grid_of(items[i].values));
        } catch (const maps::grid_too_large_error& e) {
            // The figure shows many workbooks: say which one's map cannot be drawn.
            throw maps::grid_too_large_error(items[i].file.string() + ": " + e.what());
        }
        // Widens the common range by this grid. One without a finite cell gives NaN and leaves the
        // range alone.
        const auto [lo, hi] = value_range(out.grids.back());
        if (!std::isnan(lo) && !(lo >= out.low)) out.low = lo;
        if (!std::isnan(hi) && !(hi <= out.high)) out.high = hi;
    }
    // Cells are subtracted by position, so position k must mean the same pixel in both grids:
    // exactly two maps with equal labels on both axes. Otherwise there is neither a difference nor
    // a ratio.
    if (out.grids.size() == 2 && out.grids[0].x_labels == out.grids[1].x_labels &&
        out.grids[0].y_labels == out.grids[1].y_labels) {
        // Both start as copies of the second grid to take over its labels and shape; the loop then
        // replaces the cells.
        maps::grid d = out.grids[1], r = out.grids[1];
        for (std::size_t k = 0; k < d.cells.size(); ++k) {
            // The second map is read against the first: 2 and 3 give a difference of 1 and a ratio
            // of 1.5. A cell that is NaN in either map is NaN in both results, and a zero in the
            // first gives no ratio rather than infinity.
            const double a = out.grids[0].cells[k], b = out.grids[1].cells[k];
            d.cells[k] = b - a;
            r.cells[k] = a != 0.0 ? b / a : study::no_value;
        }
        out.difference = std::move(d);
        out.ratio = std::move(r);
    }
    return out;
}

data_export::table pixel_values_of(std::span<const study_item> items,
                                   std::span<const std::size_t> which, std::string_view parameter) {
    std::vector<study::workbook_values> values;
    values.reserve(which.size());
    for (std::size_t i : which) {
        const study_item& item = items[i];
        values.push_back(
            {item.row.path, item.row.condition, item.values.pixels, item.values.values});
    }
    return study::pixel_values_table(values, parameter);
}

// Each item gets a row, also one without a law entry, whose image and point keep their defaults.
// Rows and items therefore share their indices, on which window_table relies.
std::vector<study::image_law> image_laws(std::span<const study_item> items) {
    std::vector<study::law_row> rows;
    rows.reserve(items.size());
    for (const study_item& item : items) {
        study::law_row& r = rows.emplace_back();
        r.condition = item.row.condition;
        r.included = item.row.included;
        if (item.law) {
            r.image = item.law->image;
            r.point = item.law->point;
        }
    }
    return study::laws_by_image(rows);
}

data_export::table window_table(std::span<const study_item> items, std::string_view parameter) {
    const std::vector<study::study_row> rows = rows_of(items);
    data_export::table t = study::study_table(rows, parameter);
    const std::vector<study::image_law> laws = image_laws(items);
    // The pointers lead into `laws`, which must stay alive and unchanged while they are used. A
    // row without a law has a null pointer, and a law may lack a fit, so both are tested below.
    const std::vector<const study::image_law*> of = study::law_of_rows(laws, items.size());
    data_export::column image{"image", {}}, tau0{"tau0 [s]", {}}, slope{"slope [s/um2]", {}};
    for (std::size_t i = 0; i < items.size(); ++i) {
        image.texts.push_back(items[i].law ? items[i].law->image : std::string());
        const bool fitted = of[i] && of[i]->fit;
        tau0.values.push_back(fitted ? of[i]->fit->intercept : study::no_value);
        slope.values.push_back(fitted ? of[i]->fit->slope : study::no_value);
    }
    // Before the error, which stays last.
    const auto at = t.columns.end() - 1;
    t.columns.insert(at, {image, tau0, slope});
    return t;
}

}  // namespace velmora::studyview
