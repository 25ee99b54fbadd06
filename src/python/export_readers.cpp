#include "python/export_readers.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <limits>
#include <string>
#include <unordered_map>

#include "maps/grid.h"
#include "python/open_workbook.h"
#include "python/sheet_values.h"
#include "workbook/cell_text.h"
#include "workbook/pixel_filter.h"
#include "workbook/sheet_readers.h"

namespace velmora::python {

namespace py = pybind11;
namespace wb = workbook;

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// A sheet the script may read: one left out by `sheets=` is an error of the workbook as a sheet
// it lacks is.
const wb::sheet& require(const loaded_workbook& book, const std::string& name) {
    if (const wb::sheet* s = book.find(name)) return *s;
    if (book.book->has_sheet(name)) {
        throw wb::workbook_error(book.book->path().string(),
                                 "the sheet was not read (it is not among sheets=)", name);
    }
    return book.book->sheet_by_name(name);  // throws
}

std::string fit_sheet(const std::string& group) { return group + " - Fit Parameters"; }

// The pixels of the group's fit-parameter sheet in sheet order, the rows of every per-pixel array.
struct pixel_rows {
    wb::fit_param_table table;
    std::unordered_map<wb::pixel_coord, std::size_t, wb::pixel_coord_hash> index;
};

pixel_rows pixels_of(const loaded_workbook& book, const std::string& group) {
    pixel_rows p;
    const wb::sheet& sheet = require(book, fit_sheet(group));
    {
        py::gil_scoped_release unlocked;
        p.table = wb::build_fit_param_lookup(sheet);
        std::size_t i = 0;
        for (const auto& [pixel, row] : p.table) p.index.emplace(pixel, i++);
    }
    return p;
}

py::array_t<double> vector_array(const std::vector<double>& v) {
    py::array_t<double> a(static_cast<py::ssize_t>(v.size()));
    std::copy(v.begin(), v.end(), a.mutable_data());
    return a;
}

py::array_t<double> lag_times(const loaded_workbook& book) {
    require(book, std::string(wb::lag_time_sheet));
    return vector_array(wb::read_lag_axis(*book.book));
}

py::array_t<std::int64_t> pixels(const loaded_workbook& book, const std::string& group) {
    const pixel_rows p = pixels_of(book, group);
    py::array_t<std::int64_t> a({p.table.size(), std::size_t{2}});
    auto out = a.mutable_unchecked<2>();
    py::ssize_t i = 0;
    for (const auto& [pixel, row] : p.table) {
        out(i, 0) = pixel.x;
        out(i, 1) = pixel.y;
        ++i;
    }
    return a;
}

std::string curve_sheet(const std::string& group, const std::string& kind) {
    if (kind == "measured") return group;
    if (kind == "fit") return group + " - Fit Functions";
    if (kind == "sd") return group + " - Standard Deviation";
    if (kind == "residuals") return group + " - Residuals";
    throw py::value_error("kind \"" + kind + "\": the kinds are measured, fit, sd and residuals");
}

// Pixels x channels: channel c is column c + 2 (column A the label, B lag 0, which the lag axis
// leaves out too), by the number conversion, NaN where empty or not a number. Rows follow
// pixels(); a pixel the curve sheet lacks is a row of NaN, a pixel only it has is left out.
py::array_t<double> curves(const loaded_workbook& book, const std::string& group,
                           const std::string& kind) {
    const std::string name = curve_sheet(group, kind);
    const wb::sheet& sheet = require(book, name);
    const pixel_rows p = pixels_of(book, group);
    const std::size_t rows = p.table.size();
    const std::size_t channels = sheet.column_count() > 2 ? sheet.column_count() - 2 : 0;
    py::array_t<double> a({rows, channels});
    double* out = a.mutable_data();
    {
        py::gil_scoped_release unlocked;
        std::fill(out, out + rows * channels, nan);
        for (std::uint32_t r = 0; r < sheet.row_count(); ++r) {
            const wb::row_view row = sheet.row(r);
            if (row.begin() == row.end() || row.begin()->col != 0) continue;
            const auto pixel = wb::parse_coord(row.value(*row.begin()));
            if (!pixel) continue;
            const auto at = p.index.find(*pixel);
            if (at == p.index.end()) continue;
            double* line = out + at->second * channels;
            std::fill(line, line + channels, nan);  // a later row of the pixel replaces it
            for (const wb::stored_cell& c : row) {
                if (c.col < 2) continue;
                if (const auto v = wb::to_number(row.value(c))) line[c.col - 2] = *v;
            }
        }
    }
    return a;
}

// Column name -> values in pixels() order, by the number conversion; "x" and "y" first.
py::dict fit_parameters(const loaded_workbook& book, const std::string& group) {
    const wb::sheet& sheet = require(book, fit_sheet(group));
    const pixel_rows p = pixels_of(book, group);
    const wb::col_map columns = wb::get_fit_param_columns(sheet, book.book->date1904());
    py::dict out;
    py::array_t<std::int64_t> xs(static_cast<py::ssize_t>(p.table.size()));
    py::array_t<std::int64_t> ys(static_cast<py::ssize_t>(p.table.size()));
    std::size_t i = 0;
    for (const auto& [pixel, row] : p.table) {
        xs.mutable_data()[i] = pixel.x;
        ys.mutable_data()[i] = pixel.y;
        ++i;
    }
    out["x"] = xs;
    out["y"] = ys;
    for (const auto& [name, column] : columns) {
        py::array_t<double> values(static_cast<py::ssize_t>(p.table.size()));
        double* v = values.mutable_data();
        for (const auto& [pixel, row] : p.table) *v++ = wb::param_value(row, column);
        out[text_object(name)] = values;
    }
    return out;
}

py::array_t<bool> valid(const loaded_workbook& book, const std::string& group) {
    const wb::sheet& sheet = require(book, fit_sheet(group));
    const pixel_rows p = pixels_of(book, group);
    const wb::valid_pixels set = wb::build_valid_pixels(sheet);
    py::array_t<bool> a(static_cast<py::ssize_t>(p.table.size()));
    bool* out = a.mutable_data();
    for (const auto& [pixel, row] : p.table) *out++ = set.contains(pixel);
    return a;
}

py::tuple parameter_map(const loaded_workbook& book, const std::string& name,
                        const std::string& group) {
    const wb::sheet& sheet = require(book, fit_sheet(group));
    const pixel_rows p = pixels_of(book, group);
    const wb::col_map columns = wb::get_fit_param_columns(sheet, book.book->date1904());
    if (!wb::column_of(columns, name)) throw py::key_error(name);
    const maps::grid g = maps::build_grid(p.table, name, columns);
    py::array_t<double> cells({g.rows, g.cols});
    std::copy(g.cells.begin(), g.cells.end(), cells.mutable_data());
    py::array_t<std::int64_t> xs(static_cast<py::ssize_t>(g.x_labels.size()));
    py::array_t<std::int64_t> ys(static_cast<py::ssize_t>(g.y_labels.size()));
    std::copy(g.x_labels.begin(), g.x_labels.end(), xs.mutable_data());
    std::copy(g.y_labels.begin(), g.y_labels.end(), ys.mutable_data());
    return py::make_tuple(cells, xs, ys);
}

// (name, value) for every row of the settings sheet whose column A holds something: the name as
// text without blanks at the ends, the value as to_list gives column B (None when empty).
py::list settings(const loaded_workbook& book) {
    const wb::sheet& sheet = require(book, std::string(wb::settings_sheet));
    py::list out;
    for (std::uint32_t r = 0; r < sheet.row_count(); ++r) {
        const wb::row_view row = sheet.row(r);
        const wb::cell_value key = row.at(0);
        if (key.empty()) continue;
        const std::string name(wb::trim_space(wb::cell_text(key, book.book->date1904())));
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
