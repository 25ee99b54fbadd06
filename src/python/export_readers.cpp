#include "python/export_readers.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <limits>
#include <span>
#include <string>
#include <string_view>

#include "fcs/export_names.h"
#include "fcs/sheet_readers.h"
#include "maps/grid.h"
#include "python/open_workbook.h"
#include "python/sheet_values.h"
#include "text/field_text.h"
#include "workbook/cell_text.h"

namespace velmora::python {

namespace py = pybind11;
namespace wb = workbook;

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Runs `derive` with the interpreter lock released: a part derived for the first time walks a
// whole sheet, and other threads may run meanwhile. The model is safe to ask from many threads.
template <class F>
decltype(auto) unlocked(F&& derive) {
    py::gil_scoped_release released;
    return derive();
}

// A sheet the script may read: one left out by `sheets=` is an error of the workbook as a sheet
// it lacks is. Checked before the model is asked, because the model sees a sheet that was not
// read as one the file lacks and would say so.
const wb::sheet& require(const loaded_workbook& book, std::string_view name) {
    if (const wb::sheet* s = book.find(name)) return *s;
    if (book.book->has_sheet(name)) {
        throw wb::workbook_error(book.book->path().string(),
                                 "the sheet was not read (it is not among sheets=)",
                                 std::string(name));
    }
    return book.book->sheet_by_name(name);  // throws
}

// The same for a part of the export: a model made from arrays (a correlated stack) has no sheets,
// only the parts it was given.
void require_part(const loaded_workbook& book, std::string_view name) {
    if (!book.model->from_arrays()) {
        require(book, name);
        return;
    }
    if (book.model->has_sheet(name)) return;
    throw wb::workbook_error(wb::error_kind::missing_sheet, book.book->path().string(),
                             "the export has no \"" + std::string(name) + "\"", std::string(name));
}

// The group a script names, once its fit-parameter sheet is known to be readable, so that a group
// the workbook lacks is the workbook's error naming that sheet.
model::group group_of(const loaded_workbook& book, const std::string& name) {
    const auto g = fcs::group_named(name);
    // A stack correlated and not fitted: its curves stand for the group's table.
    if (g && book.model->from_arrays() &&
        book.model->has_sheet(fcs::sheet_name(*g, fcs::group_sheet::measured)))
        return *g;
    // A group no export has is asked of the workbook all the same, so that its error names the
    // sheet the script asked for.
    require_part(book, g ? model::fit_sheet_of(*g)
                         : name + std::string(fcs::sheet_suffix(fcs::group_sheet::fit_parameters)));
    if (g) return *g;
    throw py::value_error("group \"" + name + "\": the groups are CF, ACF1 and ACF2");
}

const fcs::fit_param_table& table_of(const loaded_workbook& book, model::group g) {
    return unlocked([&]() -> const fcs::fit_param_table& { return book.model->fit_table(g); });
}

py::array_t<double> vector_array(std::span<const double> v) {
    py::array_t<double> a(static_cast<py::ssize_t>(v.size()));
    std::copy(v.begin(), v.end(), a.mutable_data());
    return a;
}

py::array_t<std::int64_t> label_array(std::span<const std::int64_t> v) {
    py::array_t<std::int64_t> a(static_cast<py::ssize_t>(v.size()));
    std::copy(v.begin(), v.end(), a.mutable_data());
    return a;
}

py::array_t<double> lag_times(const loaded_workbook& book) {
    require_part(book, fcs::lag_time_sheet);
    return vector_array(
        unlocked([&]() -> const std::vector<double>& { return book.model->lag_axis(); }));
}

py::array_t<std::int64_t> pixels(const loaded_workbook& book, const std::string& group) {
    const fcs::fit_param_table& table = table_of(book, group_of(book, group));
    py::array_t<std::int64_t> a({table.size(), std::size_t{2}});
    auto out = a.mutable_unchecked<2>();
    py::ssize_t i = 0;
    for (const auto& entry : table) {
        out(i, 0) = entry.first.x;
        out(i, 1) = entry.first.y;
        ++i;
    }
    return a;
}

// What each kind of curve a script asks for is called in the workbook, after the group's name.
struct curve_kind {
    std::string_view kind;
    fcs::group_sheet sheet;
};
constexpr std::array<curve_kind, 4> curve_kinds{{{"measured", fcs::group_sheet::measured},
                                                 {"fit", fcs::group_sheet::fit_functions},
                                                 {"sd", fcs::group_sheet::standard_deviation},
                                                 {"residuals", fcs::group_sheet::residuals}}};

std::string curve_sheet(const std::string& group, const std::string& kind) {
    for (const curve_kind& k : curve_kinds) {
        if (k.kind != kind) continue;
        if (const auto g = fcs::group_named(group)) return fcs::sheet_name(*g, k.sheet);
        // A group no export has names a sheet no export has, which the workbook then lacks.
        return group + std::string(fcs::sheet_suffix(k.sheet));
    }
    throw py::value_error("kind \"" + kind + "\": the kinds are measured, fit, sd and residuals");
}

// Pixels x channels, the curves exactly as the viewer plots them (the model's decoded sheet: lag
// 0 left out, NaN where a value is not a number and after a curve's end). Rows follow pixels(): a
// pixel the curve sheet lacks is a row of NaN, a pixel only it has is left out. The array is a
// copy, so that a script may change it without changing what the next call gives.
py::array_t<double> curves(const loaded_workbook& book, const std::string& group,
                           const std::string& kind) {
    const std::string name = curve_sheet(group, kind);
    require_part(book, name);
    const model::group g = group_of(book, group);
    const fcs::fit_param_table& table = table_of(book, g);
    const model::curve_matrix& matrix =
        unlocked([&]() -> const model::curve_matrix& { return book.model->curves(name); });
    const std::size_t rows = table.size();
    const std::size_t channels = matrix.channels();
    py::array_t<double> a({rows, channels});
    double* out = a.mutable_data();
    unlocked([&] {
        const std::span<const double> values = matrix.values();
        for (const auto& entry : table) {
            if (const auto row = matrix.find(entry.first)) {
                std::copy_n(values.data() + *row * channels, channels, out);
            } else {
                std::fill_n(out, channels, nan);
            }
            out += channels;
        }
    });
    return a;
}

// Column name -> values in pixels() order; "x" and "y" first. The CF group's names are those the
// model offers, so that every parameter the viewer's metric list offers is here too.
py::dict fit_parameters(const loaded_workbook& book, const std::string& group) {
    const model::group g = group_of(book, group);
    const fcs::fit_param_table& table = table_of(book, g);
    py::dict out;
    py::array_t<std::int64_t> xs(static_cast<py::ssize_t>(table.size()));
    py::array_t<std::int64_t> ys(static_cast<py::ssize_t>(table.size()));
    std::size_t i = 0;
    for (const auto& entry : table) {
        xs.mutable_data()[i] = entry.first.x;
        ys.mutable_data()[i] = entry.first.y;
        ++i;
    }
    out["x"] = xs;
    out["y"] = ys;
    const fcs::col_map& columns =
        unlocked([&]() -> const fcs::col_map& { return book.model->columns(g); });
    if (g != model::group::cf) {
        for (const auto& [name, column] : columns) {
            py::array_t<double> values(static_cast<py::ssize_t>(table.size()));
            double* v = values.mutable_data();
            for (const auto& entry : table) *v++ = fcs::param_value(entry.second, column);
            out[text_object(name)] = values;
        }
        return out;
    }
    const model::export_model& m = *book.model;
    // The sheet's own columns: further names (export_model::further_names) depend on other
    // sheets, so that the frame would change with sheets=; map() takes them by name.
    for (const auto& header : columns) {
        const std::string& name = header.first;
        const std::vector<double>* values = nullptr;
        try {
            values = unlocked([&] { return m.param(name); });
        } catch (const wb::workbook_error&) {
            // A parameter derived from a sheet that sheets= left out cannot be computed here; a
            // header name always can, so its error is the script's to see.
            if (fcs::column_of(columns, name)) throw;
        }
        if (values) out[text_object(name)] = vector_array(*values);
    }
    return out;
}

py::array_t<bool> valid(const loaded_workbook& book, const std::string& group) {
    const model::group g = group_of(book, group);
    const fcs::fit_param_table& table = table_of(book, g);
    const fcs::valid_pixels& set =
        unlocked([&]() -> const fcs::valid_pixels& { return book.model->valid(g); });
    py::array_t<bool> a(static_cast<py::ssize_t>(table.size()));
    bool* out = a.mutable_data();
    for (const auto& entry : table) *out++ = set.contains(entry.first);
    return a;
}

// The heatmap's grid of one CF parameter by name, from the model's pixel labels: the same cells
// as maps::build_grid over a header column, and for any other name the model offers too.
maps::grid cf_grid(const model::export_model& m, const std::string& name) {
    const std::vector<double>* values = m.param(name);
    if (!values) {
        // A parameter the export would derive but lacks a setting or column for says which.
        const model::export_model::further_name* f = m.find_further(name);
        if (f && !f->available()) throw py::key_error("\"" + name + "\" " + f->missing);
        throw py::key_error(name);
    }
    return maps::build_grid(m.labels(), *values);
}

py::tuple parameter_map(const loaded_workbook& book, const std::string& name,
                        const std::string& group) {
    const model::group g = group_of(book, group);
    const model::export_model& m = *book.model;
    maps::grid grid;
    if (g == model::group::cf) {
        grid = unlocked([&] { return cf_grid(m, name); });
    } else {
        const fcs::col_map& columns =
            unlocked([&]() -> const fcs::col_map& { return m.columns(g); });
        if (!fcs::column_of(columns, name)) throw py::key_error(name);
        grid = unlocked([&] { return maps::build_grid(m.fit_table(g), name, columns); });
    }
    // A parameter derived from settings that look wrong is mapped all the same, and said.
    const std::string qualified = fcs::param_name{g, name}.shown();
    // A load of some sheets only may have left out what the further names need: nothing to say.
    const model::export_model::further_name* further = nullptr;
    try {
        further = unlocked([&] { return m.find_further(qualified); });
    } catch (const wb::workbook_error&) {
    }
    if (further && !further->implausible.empty()) {
        const std::string message = "\"" + qualified + "\" " + further->implausible;
        if (PyErr_WarnEx(PyExc_UserWarning, message.c_str(), 1) != 0) throw py::error_already_set();
    }
    py::array_t<double> cells({grid.rows, grid.cols});
    std::copy(grid.cells.begin(), grid.cells.end(), cells.mutable_data());
    return py::make_tuple(cells, label_array(grid.x_labels), label_array(grid.y_labels));
}

// (name, value) for every row of the settings sheet whose column A holds something: the name as
// text without blanks at the ends, the value as to_list gives column B (None when empty). Read
// from the cells rather than the model's settings, which hold every value as text: a script gets
// a number as a float.
py::list settings(const loaded_workbook& book) {
    py::list out;
    if (book.model->from_arrays()) {
        // Given as text, as a saved workbook holds them.
        require_part(book, fcs::settings_sheet);
        for (const auto& [name, value] : book.model->settings())
            out.append(py::make_tuple(text_object(name), text_object(value)));
        return out;
    }
    const wb::sheet& sheet = require(book, fcs::settings_sheet);
    for (std::uint32_t r = 0; r < sheet.row_count(); ++r) {
        const wb::row_view row = sheet.row(r);
        const wb::cell_value key = row.at(0);
        if (key.empty()) continue;
        const std::string name(text::trim_space(wb::cell_text(key, book.book->date1904())));
        const wb::cell_value value = row.size() > 1 ? row.at(1) : wb::cell_value{};
        out.append(py::make_tuple(text_object(name), cell_object(value, book.book->date1904())));
    }
    return out;
}

}  // namespace

void add_export_readers(py::module_& m) {
    m.def("export_lag_times", &lag_times, py::arg("workbook"),
          "Lag times in seconds (see velmora.Workbook.lag_times).");
    m.def("export_pixels", &pixels, py::arg("workbook"), py::arg("group"),
          "Pixel labels, pixels x 2 (see velmora.Workbook.pixels).");
    m.def("export_curves", &curves, py::arg("workbook"), py::arg("group"), py::arg("kind"),
          "Curves, pixels x channels (see velmora.Workbook.curves).");
    m.def("export_fit_parameters", &fit_parameters, py::arg("workbook"), py::arg("group"),
          "Fit-parameter columns by name (see velmora.Workbook.fit_parameters).");
    m.def("export_valid", &valid, py::arg("workbook"), py::arg("group"),
          "Valid pixels as booleans (see velmora.Workbook.valid).");
    m.def("export_map", &parameter_map, py::arg("workbook"), py::arg("name"), py::arg("group"),
          "(values, x, y) of a parameter map (see velmora.Workbook.map).");
    m.def("export_settings", &settings, py::arg("workbook"),
          "(name, value) pairs of the settings sheet (see velmora.Workbook.settings).");
}

}  // namespace velmora::python
