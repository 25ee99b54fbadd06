/*
 * Parses a comma-separated line of fit options into an `export_fit_options`, starting from a base
 * whose unmentioned fields are kept. A first pass applies the model, optics and group items and
 * sets aside the `fix` and `start` items; a second matches those against the finished model, so
 * the order of items does not matter to them. The resulting request is then tried with
 * `fit::check` before it is returned. The full and the optics-only entry points share this path
 * and differ by one flag.
 */
#include "batch/fit_text.h"

#include <cmath>
#include <optional>
#include <vector>

#include "fcs/export_names.h"
#include "text/field_text.h"

namespace velmora::batch {

namespace {

constexpr std::string_view help =
    "  components=K     1 (default) to 3 diffusing species\n"
    "  flow, triplet    fit a flow vx, vy; a triplet fraction FTrip and time TTrip\n"
    "  group=G          the curves of CF (default), ACF1 or ACF2\n"
    "  fix NAME=VALUE   hold a parameter at a value in the export's unit, e.g. fix G=0\n"
    "  start NAME=VALUE start a parameter there instead of from the curve\n"
    "  unweighted       fit without the standard deviation\n"
    "  a=UM, w=UM       the pixel side and the PSF's 1/e2 radius on the sample, um, instead of\n"
    "                   the settings'\n"
    "  wz=UM            a light sheet's 1/e2 half-thickness: the model in three dimensions\n"
    "  rx=UM, ry=UM     the separation of the pixels correlated instead of the CCF setting's\n"
    "  q2=X, q3=X       the brightness of species 2 and 3 relative to the first (default 1)\n";

[[noreturn]] void refuse(std::string_view item, const std::string& why) {
    throw fit_text_error("fit option \"" + std::string(item) + "\": " + why);
}

// Infinite and NaN values are refused along with text that does not convert, so callers get a
// finite number.
double number_in(std::string_view item, std::string_view value) {
    const auto v = text::to_number(text::trim_space(value));
    if (!v || !std::isfinite(*v)) refuse(item, "\"" + std::string(value) + "\" is not a number");
    return *v;
}

double positive_in(std::string_view item, std::string_view value) {
    const double v = number_in(item, value);
    if (!(v > 0.0)) refuse(item, "give a number above 0");
    return v;
}

// Text with n commas gives n + 1 trimmed items. Empty ones are kept, so that `parse` can refuse
// "a=1,,w=2" or a trailing comma. The items are views into `text` and must not outlive it.
std::vector<std::string_view> items_of(std::string_view text) {
    std::vector<std::string_view> out;
    for (;;) {
        const std::size_t comma = text.find(',');
        out.push_back(text::trim_space(text.substr(0, comma)));
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return out;
}

// One optics item; false when `name` is none.
bool optics_item(std::string_view item, std::string_view name, std::string_view value,
                 export_fit_options& o) {
    // `a` and `w` go into the options themselves, while `wz`, `q2` and `q3` go straight into the
    // model's optics. A known name with a bad value throws; only an unknown name returns false.
    fit::optics& optics = o.request.model.optics;
    if (name == "a") {
        o.a = positive_in(item, value);
    } else if (name == "w") {
        o.w = positive_in(item, value);
    } else if (name == "wz") {
        optics.wz = positive_in(item, value);
        // Giving a thickness is what selects the three-dimensional model; no separate item does
        // it.
        o.request.model.three_d = true;
    } else if (name == "rx") {
        // The separations may be zero or negative, unlike the other optics values.
        o.rx = number_in(item, value);
    } else if (name == "ry") {
        o.ry = number_in(item, value);
    } else if (name == "q2") {
        optics.q2 = positive_in(item, value);
    } else if (name == "q3") {
        optics.q3 = positive_in(item, value);
    } else {
        return false;
    }
    return true;
}

// Lists just the parameters the chosen model has, for the message that refuses a name outside it.
std::string parameter_list(const fit::model& m) {
    std::string out;
    for (std::size_t j = 0; j < fit::param_count; ++j) {
        const auto p = static_cast<fit::param>(j);
        if (fit::in_model(m, p)) out += (out.empty() ? "" : ", ") + std::string(fit::param_name(p));
    }
    return out;
}

// A `fix` or `start` item waiting for the model to be complete. `item` keeps the original text for
// the error message and points into the parsed line.
struct held {
    std::string_view item;
    std::string name;
    double value;
    bool fixed;
};

export_fit_options parse(std::string_view text, export_fit_options o, bool optics_only) {
    // Tested ahead of the split, since blank text would otherwise come out as one empty item and
    // get the message about two commas.
    if (text::trim_space(text).empty())
        throw fit_text_error(optics_only ? "no optics given: give e.g. a=0.24,w=0.26"
                                         : "no fit option given: give e.g. components=1");
    std::vector<held> params;
    for (const std::string_view item : items_of(text)) {
        if (item.empty()) throw fit_text_error("an empty fit option between two commas");
        const std::size_t blank = item.find(' ');
        const std::size_t eq = item.find('=');
        // The word ends at the first blank or "=", whichever comes first; with neither, `npos`
        // makes it the whole item.
        const std::string_view word = item.substr(0, std::min(blank, eq));
        // The blank must come before the "=": "fix G=0" has them at 3 and 5 and is taken here,
        // while "fix=0" has no blank and falls through to the unknown-option refusal. "fix G" also
        // enters, as a missing "=" counts as `npos`, and is refused for lacking a value.
        if (!optics_only && (word == "fix" || word == "start") && blank < eq) {
            const std::string_view rest = text::trim_space(item.substr(blank));
            const std::size_t at = rest.find('=');
            if (at == std::string_view::npos)
                refuse(item, "give " + std::string(word) + " NAME=VALUE, e.g. fix G=0");
            params.push_back({item, std::string(text::trim_space(rest.substr(0, at))),
                              number_in(item, rest.substr(at + 1)), word == "fix"});
            continue;
        }
        const std::string_view name = text::trim_space(item.substr(0, eq));
        const std::string_view value =
            eq == std::string_view::npos ? std::string_view{} : item.substr(eq + 1);
        const bool valued = eq != std::string_view::npos;
        // Optics items are tried first in both modes; whatever is left over is an error in
        // optics-only mode.
        if (valued && optics_item(item, name, value, o)) continue;
        if (optics_only)
            refuse(item, "the optics are a, w, wz, rx, ry, q2 and q3, each NAME=VALUE");
        // These three are bare words, so "flow=1" is refused as unknown.
        if (!valued && (name == "flow" || name == "triplet" || name == "unweighted")) {
            if (name == "flow") o.request.model.flow = true;
            if (name == "triplet") o.request.model.triplet = true;
            if (name == "unweighted") o.weighted = false;
        } else if (valued && name == "components") {
            const std::string_view v = text::trim_space(value);
            if (v != "1" && v != "2" && v != "3") refuse(item, "give 1, 2 or 3");
            // The check above leaves a single digit, so subtracting '0' gives 1 to 3.
            o.request.model.components = v[0] - '0';
        } else if (valued && name == "group") {
            const auto g = fcs::group_named(text::trim_space(value));
            if (!g) refuse(item, "the groups are CF, ACF1 and ACF2");
            o.in = *g;
        } else {
            refuse(item,
                   "unknown; the options are components=K, flow, triplet, group=G, "
                   "fix NAME=VALUE, start NAME=VALUE, unweighted, a=, w=, wz=, rx=, ry=, q2=, q3=");
        }
    }
    fit::fit_request& r = o.request;
    // Runs after all items are read, so "fix FTrip=0.1, triplet" finds the parameter that the
    // later item adds. If a name is given twice, the last value stands.
    for (const held& h : params) {
        bool found = false;
        for (std::size_t j = 0; j < fit::param_count; ++j) {
            const auto p = static_cast<fit::param>(j);
            // A parameter that exists but is not in this model is skipped like a wrong name, and
            // so ends in the refusal below.
            if (fit::param_name(p) != h.name || !fit::in_model(r.model, p)) continue;
            if (h.fixed) r.params[j].free = false;
            r.params[j].start = h.value;
            found = true;
        }
        if (!found)
            refuse(h.item, "\"" + h.name + "\" is not a parameter of this model; it has " +
                               parameter_list(r.model));
    }
    // What no curve could be fitted with, said before any workbook is read; the settings' a
    // and w stand in as 1 until each workbook gives its own.
    fit::fit_request checked = r;
    // Set on the copy only; the options returned keep `a` and `w` as the text or the base gave
    // them.
    checked.model.optics.a = checked.model.optics.w = 1.0;
    checked.units = {1e12, 1e6};
    try {
        fit::check(checked);
    } catch (const fit::fit_error& e) {
        // Rethrown as the parser's own type, so a caller catches one exception for bad text and
        // for an impossible request.
        throw fit_text_error(std::string("fit: ") + e.what());
    }
    return o;
}

}  // namespace

export_fit_options parse_fit_text(std::string_view text, export_fit_options base) {
    return parse(text, std::move(base), false);
}

export_fit_options parse_optics_text(std::string_view text, export_fit_options base) {
    // `base` is taken by value, so a refusal part-way leaves an object the caller copied in
    // unchanged.
    return parse(text, std::move(base), true);
}

// The view refers to a string literal and stays valid for the whole run.
std::string_view fit_text_help() { return help; }

}  // namespace velmora::batch
