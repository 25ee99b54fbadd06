/*
 * Turns filter bounds, given as text or as values, into `fcs::param_range` objects and merges them
 * into a pixel filter. Text is cut at its two-character operators, and the number and kind of
 * operators decide which piece is the name and which are bounds. Ranges given as values get their
 * own checks instead. Merging keeps one range per name, provided the filter starts that way, by
 * intersecting a new range with the one already there. Refusals are thrown as
 * `filter_syntax_error`.
 */
#include "batch/filter_expression.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "fcs/sheet_readers.h"
#include "text/field_text.h"

namespace velmora::batch {

namespace {

const char* const accepted_forms =
    "a filter is NAME<=VALUE, NAME>=VALUE or LOW<=NAME<=HIGH (bounds included)";

[[noreturn]] void refuse(std::string_view text, const std::string& why) {
    throw filter_syntax_error("filter \"" + std::string(text) + "\": " + why);
}

// `whole` is the full expression, passed only so that the message can quote it; `text` is the
// piece converted. A piece that parses without a problem but yields no value is refused too, so
// the dereference below is valid.
double bound_value(std::string_view whole, std::string_view text) {
    const fcs::bound_entry entry = fcs::parse_bound(text);
    if (!entry.ok || !entry.value) {
        const std::string_view why = entry.problem == fcs::bound_problem::none
                                         ? "is not a number"
                                         : fcs::bound_problem_text(entry.problem);
        refuse(whole,
               "\"" + std::string(velmora::text::trim_space(text)) + "\" " + std::string(why));
    }
    return *entry.value;
}

}  // namespace

fcs::param_range parse_filter_expression(std::string_view text) {
    // Split at every "<=" and ">="; a "<", ">" or "=" left over is an operator we do not take.
    std::vector<std::string_view> pieces;
    std::vector<char> ops;  // '<' for "<=", '>' for ">="
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '<' && c != '>' && c != '=') continue;
        if ((c == '<' || c == '>') && i + 1 < text.size() && text[i + 1] == '=') {
            pieces.push_back(text.substr(start, i - start));
            ops.push_back(c);
            start = i + 2;
            // Together with the loop's own increment this steps over the "=", which would
            // otherwise be refused as a lone operator.
            ++i;
            continue;
        }
        refuse(text, std::string("\"") + c + "\" alone is not understood; " + accepted_forms);
    }
    // The tail is pushed even when empty, so there is one more piece than operators: "0<=N<=50"
    // gives "0", "N", "50" and two '<'. The indexing below relies on this.
    pieces.push_back(text.substr(start));

    fcs::param_range range;
    const auto name_of = [&](std::string_view piece) {
        const std::string_view name = velmora::text::trim_space(piece);
        if (name.empty()) refuse(text, std::string("no parameter name; ") + accepted_forms);
        return std::string(name);
    };
    // With one operator the name must stand on the left: "5<=N" takes "5" as the name and is
    // refused because "N" is no number.
    if (ops.size() == 1) {
        range.name = name_of(pieces[0]);
        const double v = bound_value(text, pieces[1]);
        (ops[0] == '<' ? range.max : range.min) = v;
    } else if (ops.size() == 2 && ops[0] == ops[1]) {
        range.name = name_of(pieces[1]);
        double low = bound_value(text, pieces[0]);
        double high = bound_value(text, pieces[2]);
        // "50>=N>=0" reads low 50 and high 0; the swap makes them 0 and 50 before the order check.
        // Equal bounds pass and keep a single value.
        if (ops[0] == '>') std::swap(low, high);
        if (low > high) refuse(text, "the lower bound is above the upper one");
        range.min = low;
        range.max = high;
    } else {
        // Reached with no operator, with more than two, or with a mixed pair such as "0<=N>=5".
        refuse(text, accepted_forms);
    }
    return range;
}

fcs::param_range checked_range(std::string name, std::optional<double> min,
                               std::optional<double> max) {
    if (velmora::text::trim_space(name).empty()) refuse(name, "no parameter name");
    // NaN is tested first because a comparison with NaN is false, so the order check below would
    // let it through.
    if ((min && std::isnan(*min)) || (max && std::isnan(*max)))
        refuse(name, "a bound is not a number (NaN)");
    if (min && max && *min > *max) refuse(name, "the lower bound is above the upper one");
    fcs::param_range r;
    r.name = std::string(velmora::text::trim_space(name));
    r.min = min;
    r.max = max;
    return r;
}

void add_range(fcs::pixel_filter& filter, const fcs::param_range& range) {
    const auto it = std::find_if(filter.ranges.begin(), filter.ranges.end(),
                                 [&](const fcs::param_range& r) { return r.name == range.name; });
    if (it == filter.ranges.end()) {
        filter.enabled = true;
        filter.ranges.push_back(range);
        return;
    }
    // The work is done on a copy, so a contradiction throws before the filter is touched.
    fcs::param_range narrowed = *it;
    // The tighter bound wins: 0 to 50 with "N>=10" becomes 10 to 50. A side the new range leaves
    // open keeps its old bound.
    if (range.min) narrowed.min = it->min ? std::max(*it->min, *range.min) : *range.min;
    if (range.max) narrowed.max = it->max ? std::min(*it->max, *range.max) : *range.max;
    if (narrowed.min && narrowed.max && *narrowed.min > *narrowed.max) {
        throw filter_syntax_error("the ranges of \"" + range.name +
                                  "\" contradict each other: no " + "value is at least " +
                                  fcs::bound_text(narrowed.min) + " and at most " +
                                  fcs::bound_text(narrowed.max));
    }
    filter.enabled = true;
    *it = std::move(narrowed);
}

}  // namespace velmora::batch
