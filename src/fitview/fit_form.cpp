/*
 * Turns what a fit form holds into the input of a fit: the groups that can be fitted, the optics
 * worked out from the export and typed values, the pixels to fit and the options of the run.
 * optics_of works on a copy of the export's settings and reports a missing optics value instead of
 * throwing fit_error, while chosen_pixels throws when its choice is empty. options_of takes the
 * finished pixel list and does not check it.
 */
#include "fitview/fit_form.h"

#include <algorithm>
#include <cmath>

namespace velmora::fitview {

namespace {

// Needs a row for each pixel_choice: chosen_pixels dereferences the lookup of the label without
// checking that it found one.
constexpr pixel_choice_entry choice_table[] = {
    {pixel_choice::all, "All pixels"},
    {pixel_choice::valid, "Valid fits"},
    {pixel_choice::passing, "Passing the filter"},
    {pixel_choice::picked, "Picked pixels"},
};

bool usable(double v) { return std::isfinite(v) && v > 0.0; }

}  // namespace

std::span<const pixel_choice_entry> pixel_choices() { return choice_table; }

std::vector<fcs::group> fit_groups(const model::export_model& m) {
    std::vector<fcs::group> out;
    for (fcs::group g : fcs::all_groups) {
        // A correlated stack not yet fitted has its groups' curves and no fit table: their
        // pixels stand for the table's rows, and the curves are what a fit takes.
        if (m.has_pixels(g)) out.push_back(g);
    }
    return out;
}

optics_start optics_of(const model::export_model& m, fcs::group in,
                       std::span<const typed_setting> typed) {
    optics_start out;
    fcs::optics settings = m.optics();
    for (fcs::quantity q : batch::optics_settings(m, in))
        if (!settings[q]) out.lacking.push_back(q);
    for (const auto& [q, value] : typed) {
        // Only a setting the export lacks, and only a value the settings could hold.
        if (std::find(out.lacking.begin(), out.lacking.end(), q) == out.lacking.end()) continue;
        // An unusable value such as 0 or NaN clears the setting, so a bad entry reads as not
        // given, and it overrides an earlier one for the same quantity.
        settings.values[static_cast<std::size_t>(q)] =
            usable(value) ? std::optional<double>(value) : std::nullopt;
    }
    try {
        const fit::optics o = batch::fit_optics(m, in, std::nullopt, std::nullopt, &settings);
        out.a = o.a;
        out.w = o.w;
        out.rx = o.rx;
        out.ry = o.ry;
        return out;
    } catch (const fit::fit_error& e) {
        out.missing = e.what();
    }
    // One of the two is missing: each is asked for with the other given, so that the one the
    // settings hold is still shown.
    try {
        // The 1.0 given for w does not reach the form: only `a` is read from the result. If this
        // fails too, `a` keeps its default and `missing` the first message.
        out.a = batch::fit_optics(m, in, std::nullopt, 1.0, &settings).a;
    } catch (const fit::fit_error&) {
    }
    try {
        out.w = batch::fit_optics(m, in, 1.0, std::nullopt, &settings).w;
    } catch (const fit::fit_error&) {
    }
    return out;
}

// The result is in um2 for a 2-D model and um3 for a 3-D one, so the caller needs three_d to label
// it.
std::optional<double> observation_size(const fit::model& m) {
    const fit::optics& o = m.optics;
    if (!usable(o.a) || !usable(o.w)) return std::nullopt;
    if (!m.three_d) return fit::effective_area_um2(o.a, o.w);
    if (!usable(o.wz)) return std::nullopt;
    return fit::effective_volume_um3(o.a, o.w, o.wz);
}

std::vector<std::uint32_t> chosen_pixels(const model::export_model& m, const fit_form& form,
                                         const fcs::valid_pixels* passing,
                                         std::span<const fcs::pixel_coord> picked) {
    const std::vector<fcs::pixel_coord>& pixels = m.labels().pixels;
    const fcs::valid_pixels picked_set(picked.begin(), picked.end());
    // Fetched only for the two cases that read it; this condition must match the switch below, or
    // a null pointer is dereferenced.
    const fcs::valid_pixels* valid =
        form.pixels == pixel_choice::valid || (form.pixels == pixel_choice::passing && !passing)
            ? &m.valid(form.in)
            : nullptr;
    std::vector<std::uint32_t> out;
    // Walking the export's pixels gives ascending indices without repeats, whatever the order of
    // the picks; picks outside the export drop out.
    for (std::uint32_t i = 0; i < pixels.size(); ++i) {
        bool take = true;
        switch (form.pixels) {
            case pixel_choice::all:
                break;
            case pixel_choice::valid:
                take = valid->contains(pixels[i]);
                break;
            case pixel_choice::passing:
                take = passing ? passing->contains(pixels[i]) : valid->contains(pixels[i]);
                break;
            case pixel_choice::picked:
                take = picked_set.contains(pixels[i]);
                break;
        }
        if (take) out.push_back(i);
    }
    // fit_map reads an empty list as every pixel, so an empty choice has to stop here.
    if (out.empty()) {
        const auto entry = std::find_if(choice_table, std::end(choice_table),
                                        [&](const auto& e) { return e.choice == form.pixels; });
        throw fit::fit_error(m.path().string() + ": no pixel to fit among the " +
                             std::string(entry->label) + " (" + std::to_string(pixels.size()) +
                             " pixels in the export)");
    }
    return out;
}

std::vector<double> export_starts(const model::export_model& m, fcs::group in) {
    return batch::export_starts(m, in);
}

batch::export_fit_options options_of(const fit_form& form, std::vector<std::uint32_t> pixels) {
    batch::export_fit_options options;
    options.in = form.in;
    options.request.model = form.model;
    options.request.params = form.params;
    options.weighted = form.weighted;
    // a, w, rx and ry travel both in the request's model and as options of their own, from the
    // same form; wz, q2 and q3 go in the model only.
    const fit::optics& o = form.model.optics;
    options.a = o.a;
    options.w = o.w;
    options.rx = o.rx;
    options.ry = o.ry;
    options.pixels = std::move(pixels);
    return options;
}

}  // namespace velmora::fitview
