/*
 * Copies the arrays of a finished correlation into an export_source and hands that to make_export.
 * source_of goes part by part: lag axis, settings, curves, number and brightness, intensity table.
 * One list of pixel labels serves the last three, so position p means the same pixel in each of
 * them. Curve arrays that do not match the pixel and lag counts throw, while the optional
 * per-pixel arrays are left out when their size differs.
 */
#include "model/correlated_stack.h"

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "fcs/export_names.h"

namespace velmora::model {

export_source source_of(const stack::correlate_result& r, const std::filesystem::path& stack) {
    export_source s;
    s.path = stack;
    const std::size_t n = r.lag_times.size(), pixels = r.pixels.size();
    // The views and the lag axis start at the first lag; lag 0 is kept apart for a save.
    if (n > 1) s.lag_axis.assign(r.lag_times.begin() + 1, r.lag_times.end());

    s.settings.reserve(r.settings.size() + 1);
    s.settings.emplace_back("Parameter Name", "Parameter Value");
    s.settings.insert(s.settings.end(), r.settings.begin(), r.settings.end());

    std::vector<fcs::pixel_coord> labels;
    labels.reserve(pixels);
    for (const auto& [x, y] : r.pixels) labels.push_back({x, y});

    const auto curves = [&](std::string sheet, const std::vector<double>& values) {
        if (values.size() != pixels * n)
            throw std::invalid_argument("the curves \"" + sheet +
                                        "\" do not fit the pixels and lags");
        curve_set c;
        c.sheet = std::move(sheet);
        c.pixels = labels;
        c.channels = n == 0 ? 0 : n - 1;
        c.values.reserve(pixels * c.channels);
        c.lag_zero.reserve(pixels);
        for (std::size_t p = 0; p < pixels; ++p) {
            // The curves lie one after another, n values each. With n = 4, pixel 2 starts at value
            // 8: that value goes to lag_zero, and values 9 to 11 become its curve of three
            // channels.
            const double* row = values.data() + p * n;
            c.lag_zero.push_back(row[0]);
            c.values.insert(c.values.end(), row + 1, row + n);
        }
        s.curves.push_back(std::move(c));
    };
    for (const stack::curve_group& g : r.curves) {
        const auto in = fcs::group_named(g.name);
        if (!in) throw std::invalid_argument("\"" + g.name + "\" is not a group of the exports");
        curves(fcs::sheet_name(*in, fcs::group_sheet::measured), g.values);
        curves(fcs::sheet_name(*in, fcs::group_sheet::standard_deviation), g.sd);
    }

    // Both arrays must cover the pixels; one without the other gives no number and brightness at
    // all.
    if (r.number.size() == pixels && r.brightness.size() == pixels)
        s.number_brightness = fcs::number_brightness{labels, r.number, r.brightness};

    if (r.intensity.size() == pixels) {
        parameter_table t;
        t.name = std::string(intensity_table);
        t.pixels = labels;
        // A second colour counts when it has a value per pixel; otherwise the one column keeps the
        // plain name "Mean".
        const bool two = r.intensity2.size() == pixels;
        t.columns.push_back(two ? "Mean 1" : "Mean");
        t.values.push_back(r.intensity);
        if (two) {
            t.columns.push_back("Mean 2");
            t.values.push_back(r.intensity2);
        }
        if (r.saturated.size() == pixels) {
            t.columns.push_back("Saturated");
            t.values.emplace_back(r.saturated.begin(), r.saturated.end());
        }
        // A mean is there for every pixel, with or without a curve.
        t.valid.assign(pixels, true);
        s.tables.push_back(std::move(t));
    }
    return s;
}

std::shared_ptr<const export_model> correlated_export(const stack::correlate_result& result,
                                                      const std::filesystem::path& stack) {
    return make_export(source_of(result, stack));
}

}  // namespace velmora::model
