// velmora._core: the core library as seen from Python. The public names, their documentation and
// the choice between pandas and plain columns live in the pure-Python package around it
// (python/velmora); this file only carries values across.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>
#include <vector>

#include "batch/filter_expression.h"
#include "batch/fit_text.h"
#include "batch/study_rows.h"
#include "python/comparison.h"
#include "python/export_readers.h"
#include "python/fit_bindings.h"
#include "python/interruptible.h"
#include "python/open_workbook.h"
#include "python/sheet_values.h"
#include "python/stack_bindings.h"
#include "workbook/workbook.h"

namespace py = pybind11;
namespace fs = std::filesystem;
using namespace velmora;

namespace {

// A sheet handed to Python keeps its workbook alive.
struct sheet_handle {
    // The shared pointer is what keeps `sheet` valid: that raw pointer leads into the workbook's
    // own storage, so the two are copied and dropped together.
    std::shared_ptr<const workbook::workbook> book;
    const workbook::sheet* sheet;
};

// Python's own spelling of a file name, so that a name that is not UTF-8 opens again.
py::object path_object(const fs::path& p) {
    // On POSIX p.string() is the raw bytes of the name. fsdecode turns bytes it cannot decode into
    // lone surrogates, which Python's file functions turn back into the same bytes, whereas a
    // strict UTF-8 str would fail on them.
    return py::module_::import("os").attr("fsdecode")(py::bytes(p.string()));
}

// Empty text stands for "not known" in the errors and study rows, and reaches Python as None.
py::object optional_text(const std::string& s) {
    if (s.empty()) return py::none();
    return python::text_object(s);
}

// The reader's errors become velmora.WorkbookError (defined in Python, where its documentation
// lives), files that cannot be opened the OSError subclass their error number names.
void translate(std::exception_ptr p) {
    // Rethrowing is how the type of the stored exception is found. One that matches no clause
    // leaves this function again, and pybind11 offers it to the next translator.
    try {
        std::rethrow_exception(p);
    } catch (const workbook::workbook_error& e) {
        // Looked up when an error is raised, not when the module loads, so that importing _core
        // does not need the package around it to be ready.
        py::object type = py::module_::import("velmora._errors").attr("WorkbookError");
        py::object error =
            type(python::text_object(e.what()), path_object(e.file()), optional_text(e.sheet()),
                 optional_text(e.cell()), python::text_object(e.cause()));
        PyErr_SetObject(type.ptr(), error.ptr());
    } catch (const python::open_failure& e) {
        const std::string text = std::error_code(e.error(), std::generic_category()).message();
        // Calling OSError with an error number and text makes the matching subclass: ENOENT gives
        // a FileNotFoundError, EACCES a PermissionError. PyExc_OSError is a borrowed reference,
        // hence the borrow.
        py::object error = py::reinterpret_borrow<py::object>(PyExc_OSError)(e.error(), text,
                                                                             path_object(e.path()));
        // The type is taken from the object just made, so that the error raised carries the
        // subclass and not plain OSError.
        PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
    } catch (const batch::study_error& e) {
        PyErr_SetString(PyExc_OSError, e.what());
    } catch (const std::system_error& e) {
        // The tuple becomes the arguments of OSError, so errno is set. The error read_study throws
        // when no map could be written arrives here, as does any
        // std::filesystem::filesystem_error, which derives from system_error.
        PyErr_SetObject(PyExc_OSError,
                        py::make_tuple(e.code().value(), python::text_object(e.what())).ptr());
    }
}

python::loaded_workbook open(const fs::path& path,
                             const std::optional<std::vector<std::string>>& sheets) {
    // The work runs on another thread without the interpreter lock, so it must touch no Python
    // object. It may refer to `path` and `sheets` because interruptible joins the thread before it
    // returns or throws. What the load throws is rethrown on the calling thread and translated
    // there.
    return python::interruptible([&](const std::atomic<bool>& stop) {
        return python::open_workbook(path, sheets, [&stop] { return !stop.load(); });
    });
}

// Searches only the sheets the workbook was opened with: one left out of `sheets` is a KeyError
// even if the file has it. The handle shares ownership of the book, so it may outlive the Workbook
// object in Python.
sheet_handle sheet_of(const python::loaded_workbook& wb, const std::string& name) {
    const workbook::sheet* s = wb.find(name);
    if (!s) throw py::key_error(name);
    return {wb.book, s};
}

py::list sheet_names(const python::loaded_workbook& wb) {
    py::list names;
    for (const workbook::sheet* s : wb.sheets) names.append(python::text_object(s->name()));
    return names;
}

using range_tuple = std::tuple<std::string, std::optional<double>, std::optional<double>>;

// The tuple has the shape read_study takes in `ranges`, so a parsed filter can be passed straight
// on.
range_tuple parse_filter(const std::string& text) {
    const fcs::param_range r = batch::parse_filter_expression(text);
    return {r.name, r.min, r.max};
}

// One tuple per workbook, in the order of study_columns.
py::list read_study(const fs::path& folder, const std::string& parameter, const std::string& group,
                    const std::vector<range_tuple>& ranges, const std::optional<fs::path>& maps_dir,
                    const std::optional<std::string>& fit) {
    // Group, fit and ranges are checked before the disk is touched, so a mistyped argument makes
    // no maps folder and reads no workbook.
    if (!batch::is_study_group(group)) {
        throw py::value_error("group \"" + group + "\": the groups are CF, ACF1 and ACF2");
    }
    batch::study_options options;
    if (fit) {
        try {
            options.fit = batch::parse_fit_text(*fit);
        } catch (const batch::fit_text_error& e) {
            // Converted here because translate has no clause for fit_text_error.
            throw py::value_error(e.what());
        }
    }
    options.parameter = parameter;
    options.group = group;
    options.maps_dir = maps_dir;
    // Ranges arrive as plain tuples that a script may have built by hand, so each goes through
    // checked_range.
    for (const auto& [name, min, max] : ranges)
        batch::add_range(options.filter, batch::checked_range(name, min, max));
    {
        // Looking at a folder can wait on a slow disk or network, so other Python threads run
        // meanwhile; the lock is taken back even when the check throws. It comes before the maps
        // folder is made, so a wrong study folder leaves no empty maps folder behind.
        py::gil_scoped_release unlocked;
        python::check_openable(folder, python::path_kind::folder);
    }
    if (maps_dir) {
        std::error_code ec;
        // A folder that is already there is no error.
        fs::create_directories(*maps_dir, ec);
        if (ec) {
            py::object error = py::reinterpret_borrow<py::object>(PyExc_OSError)(
                ec.value(), "cannot make the maps folder: " + ec.message(), path_object(*maps_dir));
            // error_already_set picks up the error Python has pending, so that must be set before
            // the throw.
            PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
            throw py::error_already_set();
        }
    }
    std::vector<batch::study_entry> entries =
        python::interruptible([&](const std::atomic<bool>& stop) {
            // keep_going refers to a flag that lives inside interruptible. Setting it on a copy
            // lets the reference go when the work ends, and `options` never holds it.
            batch::study_options o = options;
            o.keep_going = [&stop] { return !stop.load(); };
            return batch::study_rows(folder, o);
        });
    if (maps_dir) {
        // Maps asked for and none written where a workbook was read: the folder takes nothing
        // (full, read-only), which the rows' own column would leave unnoticed.
        const batch::study_entry* failed = nullptr;
        // One map written anywhere is enough to go on, and the failures then stay in their rows'
        // "map error" column. With none written, the first failure is raised; with no failure
        // recorded either, as when no workbook could be read, nothing is.
        bool written = false;
        for (const auto& e : entries) {
            written = written || e.map_written;
            if (!failed && !e.map_error.empty()) failed = &e;
        }
        if (!written && failed)
            throw std::system_error(EIO, std::generic_category(),
                                    "no map could be written: " + failed->map_error);
    }
    for (const auto& e : entries) {
        if (e.fit_note.empty()) continue;
        // The path also keeps the texts apart: Python's default filter shows the same text from
        // the same place once, so equal notes on two workbooks would otherwise appear as one.
        const std::string message = e.row.path + ": " + e.fit_note;
        // Nonzero means the script's filters turned the warning into an exception, which must be
        // passed on; the rows are then not returned.
        if (PyErr_WarnEx(PyExc_UserWarning, message.c_str(), 1) != 0) throw py::error_already_set();
    }
    for (const auto& e : entries) {
        if (e.implausible.empty()) continue;
        const std::string message = e.row.path + ": " + e.implausible;
        if (PyErr_WarnEx(PyExc_UserWarning, message.c_str(), 1) != 0) throw py::error_already_set();
    }
    py::list out;
    for (const auto& e : entries) {
        const study::workbook_summary& s = e.row.summary;
        // A workbook that was not counted gives None, so that it is not taken for one with zero
        // pixels. "n" depends on `summarized` instead, so a row can have counts and no n.
        const auto count = [&](std::size_t n) -> py::object {
            return e.counted ? py::int_(n) : py::object(py::none());
        };
        out.append(py::make_tuple(
            python::text_object(e.row.path), python::text_object(e.row.condition), count(s.pixels),
            count(s.valid), count(s.passing),
            e.summarized ? py::int_(s.used) : py::object(py::none()), s.mean, s.median, s.sd, s.iqr,
            optional_text(e.row.error), optional_text(e.map_error)));
    }
    return out;
}

}  // namespace

PYBIND11_MODULE(_core, m) {
    m.doc() = "The compiled part of velmora; use the velmora package instead.";
    // pybind11 asks the newest translator first, so the one add_stack registers below sees an
    // exception before this one, and pybind11's own, which makes a RuntimeError of a plain
    // std::exception, comes after both.
    py::register_exception_translator(translate);
    // pybind11 looks numpy's C API up on the first array made, in a function-local static that
    // it fills while holding the interpreter lock and importing numpy, which hands the lock to
    // other threads: a second thread making its first array then waits on the static with the
    // lock in hand, and neither goes on. Made here, at import, nothing is left to look up later.
    py::module_::import("numpy");
    py::detail::npy_api::get();
    (void)py::array_t<double>(0);
    (void)py::array_t<std::int64_t>(0);
    (void)py::array_t<bool>(0);

    // Without a constructor, a script gets a Workbook only from functions such as open and
    // correlate. The class is registered before the functions that take or return it, so that
    // their signatures name it.
    py::class_<python::loaded_workbook>(m, "Workbook", "A loaded workbook (see velmora.Workbook).")
        .def_property_readonly(
            "path", [](const python::loaded_workbook& wb) { return path_object(wb.book->path()); },
            "The file the workbook was read from.")
        .def_property_readonly("sheet_names", &sheet_names, "Names of the sheets, in order.")
        .def_property_readonly(
            "date1904", [](const python::loaded_workbook& wb) { return wb.book->date1904(); },
            "True when dates count from 1904.")
        .def("sheet", &sheet_of, py::arg("name"), "The sheet of that name; KeyError if none.")
        .def_property_readonly(
            "from_arrays",
            [](const python::loaded_workbook& wb) { return wb.model->from_arrays(); },
            "True for a workbook velmora.correlate made, which has no sheets.");

    // The shape is that of the array to_numpy returns. to_list also needs the workbook's date
    // system, which the handle reaches through `book`.
    py::class_<sheet_handle>(m, "Sheet", "One sheet (see velmora.Sheet).")
        .def_property_readonly(
            "name", [](const sheet_handle& s) { return python::text_object(s.sheet->name()); },
            "The sheet's name.")
        .def_property_readonly(
            "shape",
            [](const sheet_handle& s) {
                return py::make_tuple(s.sheet->row_count(), s.sheet->column_count());
            },
            "(rows, columns) of the used range.")
        .def(
            "to_numpy", [](const sheet_handle& s) { return python::sheet_array(*s.sheet); },
            "The cells as a float64 array.")
        .def(
            "to_list",
            [](const sheet_handle& s) { return python::sheet_list(*s.sheet, s.book->date1904()); },
            "The cells as stored, as lists of rows.");

    m.def("open", &open, py::arg("path"), py::arg("sheets") = py::none(),
          "Loads a workbook (see velmora.open).");
    m.def("parse_filter", &parse_filter, py::arg("text"),
          "(name, min, max) of a filter such as \"reduced Chi2<=2\"; ValueError if not one.");
    m.def("study", &read_study, py::arg("folder"), py::arg("parameter"), py::arg("group"),
          py::arg("ranges"), py::arg("maps_dir") = py::none(), py::arg("fit") = py::none(),
          "Rows of the study table (see velmora.study).");
    // Must keep the order and length of the tuple read_study builds; a column added to one has to
    // be added to the other.
    m.attr("study_columns") =
        py::make_tuple("path", "condition", "pixels", "valid pixels", "passing pixels", "n", "mean",
                       "median", "SD", "IQR", "error", "map error");
    m.attr("__version__") = VELMORA_VERSION;

    python::add_export_readers(m);
    python::add_comparison(m);
    python::add_fit(m);
    python::add_stack(m);
}
