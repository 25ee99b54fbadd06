/*
 * Lets a script refit an export's curves, either pixel by pixel or as one mean curve. Both ways
 * take the same arguments, which are gathered into one struct, turned into a checked request and
 * run inside `interruptible`, and the result is packed into a dict. The model's labels, lag times
 * and optics are derived first, so that the request can be built from them. Bad arguments and
 * errors of the fit both reach the script as ValueError. The pixel fit also adds its table to the
 * workbook's model, while the mean fit only returns its numbers.
 */
#include "python/fit_bindings.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "batch/export_fit.h"
#include "python/interruptible.h"
#include "python/open_workbook.h"
#include "python/sheet_values.h"

namespace py = pybind11;
using namespace velmora;

namespace velmora::python {

namespace {

using bound_pair = std::pair<std::optional<double>, std::optional<double>>;

// What a script asks of a fit, as plain values (checked in Python for their types).
struct fit_arguments {
    // `arguments` fills this struct by position, so a field added or moved here must be added or
    // moved there too.
    std::string group;
    int components = 1;
    bool flow = false, triplet = false;
    std::map<std::string, double> fixed, start;
    // Free parameters start from the export's own fit of each pixel where it has one.
    bool start_from_export = false;
    // Lower and upper limit; None on one side leaves that side as the request has it.
    std::map<std::string, bound_pair> bounds;
    // Not set means every pixel; a list that is set but empty is refused by options_of.
    std::optional<std::vector<std::pair<std::int64_t, std::int64_t>>> pixels;
    bool weighted = true;
    // "a", "w", "wz", "rx", "ry", "q2", "q3", checked in Python for their names.
    std::map<std::string, double> optics;
};

// Names the model's own parameters, separated by commas and in the order of fit::param, for the
// error text of `setting`.
std::string parameter_list(const fit::model& m) {
    std::string out;
    for (std::size_t j = 0; j < fit::param_count; ++j) {
        const auto p = static_cast<fit::param>(j);
        if (fit::in_model(m, p)) out += (out.empty() ? "" : ", ") + std::string(fit::param_name(p));
    }
    return out;
}

// The parameter a script names, one of the model's; ValueError naming those it has otherwise.
fit::param_setting& setting(fit::fit_request& r, const std::string& name, const char* argument) {
    for (std::size_t j = 0; j < fit::param_count; ++j) {
        const auto p = static_cast<fit::param>(j);
        if (fit::param_name(p) != name) continue;
        // The name is known but the model has no such parameter, so the search ends and the error
        // below lists those it does have.
        if (!fit::in_model(r.model, p)) break;
        // `params` is indexed by the value of fit::param. The reference points into the request,
        // so callers change the request in place.
        return r.params[j];
    }
    throw py::value_error(std::string(argument) + ": \"" + name +
                          "\" is not a parameter of this model; it has " + parameter_list(r.model));
}

// Builds the options of a fit from the script's arguments and throws ValueError at the first one
// that does not hold. The group is checked first, then the model's shape, the parameters, the
// optics and the pixels, and last the request as a whole.
batch::export_fit_options options_of(const loaded_workbook& book, const fit_arguments& a) {
    batch::export_fit_options o;
    const auto g = fcs::group_named(a.group);
    if (!g) throw py::value_error("group \"" + a.group + "\": the groups are CF, ACF1 and ACF2");
    // A stack correlated and not fitted has the group's curves without its fit sheet.
    if (!book.model->has_pixels(*g))
        throw py::value_error("group \"" + a.group + "\": the workbook has no \"" +
                              model::fit_sheet_of(*g) + "\" sheet");
    o.in = *g;
    if (a.components < 1 || a.components > 3)
        throw py::value_error("components must be 1, 2 or 3, not " + std::to_string(a.components));
    // The model's shape must be set before the loops below, because `setting` accepts a name only
    // if this model has it.
    o.request.model.components = a.components;
    o.request.model.flow = a.flow;
    o.request.model.triplet = a.triplet;
    for (const auto& [name, v] : a.fixed) {
        fit::param_setting& s = setting(o.request, name, "fixed");
        // A held parameter has no value field of its own: it is marked as not free and its start
        // is the value it keeps.
        s.free = false;
        s.start = v;
    }
    for (const auto& [name, v] : a.start) setting(o.request, name, "start").start = v;
    for (const auto& [name, b] : a.bounds) {
        fit::param_setting& s = setting(o.request, name, "bounds");
        // Only the sides given are written: bounds of (None, 5.0) change the upper limit to 5.0
        // and leave the lower one alone.
        if (b.first) s.lower = *b.first;
        if (b.second) s.upper = *b.second;
    }
    o.weighted = a.weighted;
    for (const auto& [name, v] : a.optics) {
        // wz, q2 and q3 go straight into the request's model. a, w, rx and ry go into optional
        // fields of the options instead, which stay empty when not given, so that the settings'
        // values can fill them later.
        fit::optics& given = o.request.model.optics;
        if (name == "a") {
            o.a = v;
        } else if (name == "w") {
            o.w = v;
        } else if (name == "wz") {
            // A light sheet's thickness given: the model in three dimensions.
            given.wz = v;
            o.request.model.three_d = true;
        } else if (name == "rx") {
            o.rx = v;
        } else if (name == "ry") {
            o.ry = v;
        } else if (name == "q2") {
            given.q2 = v;
        } else if (name == "q3") {
            given.q3 = v;
        } else {
            throw py::value_error("optics: no \"" + name + "\"; they are a, w, wz, rx, ry, q2, q3");
        }
    }
    if (a.pixels) {
        const auto& labels = book.model->labels().pixels;
        // Maps a pixel's label to its place in the export, so that a long list of pixels is looked
        // up without walking all labels for each one.
        std::unordered_map<fcs::pixel_coord, std::uint32_t, fcs::pixel_coord_hash> index;
        for (std::size_t i = 0; i < labels.size(); ++i)
            index.emplace(labels[i], static_cast<std::uint32_t>(i));
        for (const auto& [x, y] : *a.pixels) {
            const auto it = index.find(fcs::pixel_coord{x, y});
            if (it == index.end())
                throw py::value_error("pixels: (" + std::to_string(x) + ", " + std::to_string(y) +
                                      ") is not a pixel of the export");
            o.pixels.push_back(it->second);
        }
        // A pixel named twice would be fitted twice and stand twice in the frame.
        std::vector<std::uint32_t> sorted = o.pixels;
        // A copy is sorted so that `o.pixels` keeps the script's order. Places 7, 2, 7 become 2,
        // 7, 7, where the equal neighbours give away the pixel named twice.
        std::sort(sorted.begin(), sorted.end());
        if (const auto twice = std::adjacent_find(sorted.begin(), sorted.end());
            twice != sorted.end()) {
            const fcs::pixel_coord& p = labels[*twice];
            throw py::value_error("pixels: (" + std::to_string(p.x) + ", " + std::to_string(p.y) +
                                  ") is given twice");
        }
        // An empty list must not get through, because fit_export takes empty `pixels` to mean
        // every pixel.
        if (o.pixels.empty()) throw py::value_error("pixels: no pixel given");
    }
    // The request checked before the fit starts, its optics (the settings', filled later) aside.
    try {
        // The values filled in for missing optics go into a copy only. In `o` they stay unset, so
        // the fit still sees which ones the script left out.
        fit::fit_request checked = o.request;
        checked.model.optics.a = o.a.value_or(1.0);
        checked.model.optics.w = o.w.value_or(1.0);
        checked.model.optics.rx = o.rx.value_or(0.0);
        checked.model.optics.ry = o.ry.value_or(0.0);
        checked.units = {1e12, 1e6};
        fit::check(checked);
    } catch (const fit::fit_error& e) {
        throw py::value_error(e.what());
    }
    return o;
}

py::array_t<double> array_of(const std::vector<double>& v) {
    py::array_t<double> out(static_cast<py::ssize_t>(v.size()));
    std::copy(v.begin(), v.end(), out.mutable_data());
    return out;
}

// The model's parts a fit reads, derived with the lock released (the first use walks sheets).
void derive_parts(const loaded_workbook& book) {
    // The results are dropped because only the deriving matters here: options_of and the code that
    // packs the results ask for the labels again with the lock held.
    py::gil_scoped_release unlocked;
    (void)book.model->labels();
    (void)book.model->lag_axis();
    (void)book.model->optics();
}

// Runs `work` and returns its result by value. Only fit_error becomes a ValueError; other
// exceptions pass through unchanged.
template <class F>
auto as_value_error(F&& work) {
    try {
        return work();
    } catch (const fit::fit_error& e) {
        throw py::value_error(e.what());
    }
}

// {"table", "weighted", "sd_missing", "x", "y", "columns": {name: values}, "reason"}: the rows
// of the pixels fitted (every pixel when none were named), in the export's order.
py::dict fit_export(const loaded_workbook& book, const fit_arguments& arguments) {
    // Comes before options_of, which looks up the named pixels in the labels while holding the
    // interpreter lock.
    derive_parts(book);
    const batch::export_fit_options options = options_of(book, arguments);
    batch::export_fit result = as_value_error([&] {
        return interruptible([&](const std::atomic<bool>& stop) {
            fit::run_control control;
            // The fit watches this flag through a pointer, so the flag must live until the fit
            // returns; it does, as the fit runs inside this callback.
            control.cancel = &stop;
            const std::vector<double> starts = arguments.start_from_export
                                                   ? batch::export_starts(*book.model, options.in)
                                                   : std::vector<double>{};
            control.starts = starts;
            return batch::fit_export(*book.model, options, control);
        });
    });
    // `result` is read again below for the columns and the status, so it must not be moved away
    // here.
    const std::string table = batch::add_fit_table(*book.model, result);

    // Named pixels come back in the order the script gave them; without names the rows follow the
    // export.
    std::vector<std::uint32_t> rows = options.pixels;
    if (rows.empty())
        for (std::uint32_t i = 0; i < result.set.pixels; ++i) rows.push_back(i);
    const auto& labels = book.model->labels().pixels;
    py::array_t<std::int64_t> x(static_cast<py::ssize_t>(rows.size()));
    py::array_t<std::int64_t> y(static_cast<py::ssize_t>(rows.size()));
    py::list reason;
    for (std::size_t k = 0; k < rows.size(); ++k) {
        x.mutable_data()[k] = labels[rows[k]].x;
        y.mutable_data()[k] = labels[rows[k]].y;
        // Results are indexed by a pixel's place in the export, not by its row in the output. With
        // pixels at places 5 and 2, output row 0 reads status[5] and row 1 reads status[2].
        const fit::fit_status s = result.set.status[rows[k]];
        if (s == fit::fit_status::ok)
            reason.append(py::none());
        else
            reason.append(text_object(std::string(fit::status_text(s))));
    }
    py::dict columns;
    for (std::size_t c = 0; c < result.columns.size(); ++c) {
        std::vector<double> v(rows.size());
        // The same indexing as for the status, so that the columns line up with x, y and reason.
        for (std::size_t k = 0; k < rows.size(); ++k) v[k] = result.values[c][rows[k]];
        columns[text_object(result.columns[c])] = array_of(v);
    }
    py::dict out;
    out["table"] = text_object(table);
    out["weighted"] = result.set.weighted;
    out["sd_missing"] = result.sd_missing;
    out["x"] = x;
    out["y"] = y;
    out["columns"] = columns;
    out["reason"] = reason;
    return out;
}

// {"weighted", "sd_missing", "curves", "columns": {name: value}, "reason"} of the mean curve.
py::dict fit_export_average(const loaded_workbook& book, const fit_arguments& arguments) {
    derive_parts(book);
    const batch::export_fit_options options = options_of(book, arguments);
    batch::export_average_fit result = as_value_error([&] {
        // The stop flag is left unnamed because this fit is called without a run_control to carry
        // it.
        return interruptible([&](const std::atomic<bool>&) {
            return batch::fit_export_average(*book.model, options);
        });
    });
    const fit::curve_fit& f = result.fit.fit;
    py::dict columns;
    for (std::size_t j = 0; j < fit::param_count; ++j) {
        const auto p = static_cast<fit::param>(j);
        // Held parameters get no column, so a model with three parameters of which one is fixed
        // gives two values and two standard errors. The request that came back with the result
        // decides this, not the one sent in.
        if (!fit::in_model(result.request.model, p) || !result.request.params[j].free) continue;
        columns[text_object(std::string(fit::param_name(p)))] = f.value[j];
        columns[text_object(std::string(fit::param_name(p)) + " SE")] = f.error[j];
    }
    columns["chi2"] = f.chi2;
    columns["reduced Chi2"] = f.reduced_chi2;
    columns["AICc"] = f.aicc;
    columns["BIC"] = f.bic;
    columns["dof"] = f.dof;
    columns["iterations"] = f.iterations;
    // True exactly when "reason" below is None, as both test the same status.
    columns["converged"] = f.status == fit::fit_status::ok;
    py::dict out;
    out["weighted"] = f.weighted;
    out["sd_missing"] = result.sd_missing;
    out["curves"] = result.fit.curve.curves;
    out["columns"] = columns;
    // Both branches are made py::object because the conditional operator needs one common type.
    out["reason"] = f.status == fit::fit_status::ok
                        ? py::object(py::none())
                        : py::object(text_object(std::string(fit::status_text(f.status))));
    return out;
}

// Packs the bound arguments into the struct. `start_from_export` is last here but seventh in the
// struct, and `flow` and `triplet` are both bool, so swapping those two would still compile.
fit_arguments arguments(const std::string& group, int components, bool flow, bool triplet,
                        std::map<std::string, double> fixed, std::map<std::string, double> start,
                        std::map<std::string, bound_pair> bounds,
                        std::optional<std::vector<std::pair<std::int64_t, std::int64_t>>> pixels,
                        bool weighted, std::map<std::string, double> optics,
                        bool start_from_export) {
    return {group,
            components,
            flow,
            triplet,
            std::move(fixed),
            std::move(start),
            start_from_export,
            std::move(bounds),
            std::move(pixels),
            weighted,
            std::move(optics)};
}

}  // namespace

void add_fit(py::module_& m) {
    // Binds both functions with one signature, so that they cannot drift apart. The py::arg names
    // below are matched to the lambda's parameters by position and must follow the same order.
    // `function` is captured by value because the bound lambda outlives this call.
    const auto bind = [&m](const char* name, auto function, const char* doc) {
        m.def(
            name,
            [function](
                const loaded_workbook& book, const std::string& group, int components, bool flow,
                bool triplet, std::map<std::string, double> fixed,
                std::map<std::string, double> start, std::map<std::string, bound_pair> bounds,
                std::optional<std::vector<std::pair<std::int64_t, std::int64_t>>> pixels,
                bool weighted, std::map<std::string, double> optics, bool start_from_export) {
                return function(book,
                                arguments(group, components, flow, triplet, std::move(fixed),
                                          std::move(start), std::move(bounds), std::move(pixels),
                                          weighted, std::move(optics), start_from_export));
            },
            py::arg("workbook"), py::arg("group"), py::arg("components"), py::arg("flow"),
            py::arg("triplet"), py::arg("fixed"), py::arg("start"), py::arg("bounds"),
            py::arg("pixels"), py::arg("weighted"), py::arg("optics"),
            py::arg("start_from_export") = false, doc);
    };
    bind("export_fit", &fit_export, "Every pixel fitted again (see velmora.Workbook.fit).");
    bind("export_fit_average", &fit_export_average,
         "The mean curve fitted (see velmora.Workbook.fit_average).");
}

}  // namespace velmora::python
