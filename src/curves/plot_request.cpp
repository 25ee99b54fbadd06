/*
 * Builds the checked values and messages that a plot request carries. Bad field input becomes a
 * problem text or an absent count rather than an exception, so a request can be read in full
 * before its mode decides what it needs. In nothing_drawn, note merges repeated reasons as they
 * arrive, and text only formats what is stored.
 */
#include "curves/plot_request.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "text/field_text.h"

namespace velmora::curves {

pixel_rect pixel_rect::from_corners(const fcs::pixel_coord& a, const fcs::pixel_coord& b) {
    return {std::min(a.x, b.x), std::max(a.x, b.x), std::min(a.y, b.y), std::max(a.y, b.y)};
}

std::string pixel_entry_problem(std::string_view x1, std::string_view y1) {
    std::string out;
    for (const auto& [field, text] : {std::pair{"X1", x1}, std::pair{"Y1", y1}}) {
        const std::string_view t = velmora::text::trim_space(text);
        // Success of the parse is what counts, not the value, so 0 is accepted.
        if (velmora::text::parse_int(t)) continue;
        if (!out.empty()) out += "; ";
        out +=
            std::string(field) + (t.empty() ? std::string(" is empty")
                                            : " \"" + std::string(t) + "\" is not a whole number");
    }
    return out;
}

void nothing_drawn::note(std::string before, std::string sheet, std::string after) {
    for (reason& r : reasons_) {
        // Two notes are one reason when the texts on both sides of the sheet name match; a repeat
        // then adds at most its sheet.
        if (r.before != before || r.after != after) continue;
        if (!sheet.empty() && std::find(r.sheets.begin(), r.sheets.end(), sheet) == r.sheets.end())
            r.sheets.push_back(std::move(sheet));
        return;
    }
    // The texts are moved only after the loop, whose comparisons still need them.
    reason r{std::move(before), std::move(after), {}};
    if (!sheet.empty()) r.sheets.push_back(std::move(sheet));
    reasons_.push_back(std::move(r));
}

std::string nothing_drawn::text() const {
    std::string out;
    for (const reason& r : reasons_) {
        if (!out.empty()) out += "; ";
        out += r.before;
        if (!r.sheets.empty()) {
            out += r.sheets.size() == 1 ? "sheet " : "sheets ";
            for (std::size_t i = 0; i < r.sheets.size(); ++i) {
                // The last name is joined by " and ", the others by a comma: "sheets A, B and C".
                if (i > 0) out += i + 1 == r.sheets.size() ? " and " : ", ";
                out += r.sheets[i];
            }
        }
        out += r.after;
    }
    return out;
}

summary_points summary_points::read(std::string_view text) {
    summary_points points{std::string(text), std::nullopt};
    try {
        // Sharing the summary band's own rule keeps the two readings alike: empty text gives 3 and
        // "0" gives 1.
        points.count = summary_norm_points(text);
    } catch (const std::invalid_argument&) {
        // Left without a count: only the summary band needs one.
    }
    return points;
}

}  // namespace velmora::curves
