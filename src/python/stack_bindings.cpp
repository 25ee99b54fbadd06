/*
 * Correlates an image stack into a workbook for Python and saves such a workbook to a file. The
 * binding gathers a script's arguments into one struct, settings_of turns them into the
 * correlator's settings, and correlate wraps the result in the same loaded_workbook that opening a
 * file gives, so the other functions accept it. Saving takes only workbooks made this way. Both
 * jobs run through interruptible, off the interpreter lock, with its stop flag as their cancel
 * signal. Errors they throw come back to the calling thread, where translate makes Python
 * exceptions of them.
 */
#include "python/stack_bindings.h"

#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <utility>

#include "data_export/table.h"
#include "export_writer/workbook_writer.h"
#include "model/correlated_stack.h"
#include "python/interruptible.h"
#include "python/open_workbook.h"
#include "python/sheet_values.h"
#include "shell/worker_threads.h"
#include "stack/correlate.h"
#include "stack/stack_error.h"

namespace py = pybind11;
namespace fs = std::filesystem;
using namespace velmora;

namespace velmora::python {

namespace {

// What a script asks of the correlation, the types checked in Python.
struct correlate_arguments {
    // An empty optional, here and below, means the script gave None. The binding assigns every
    // field, so the initial values matter only to code that fills the struct some other way.
    std::optional<double> frame_time;
    // x, y, width, height, in the order settings_of unpacks them.
    std::optional<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t>> region;
    std::uint32_t binning = 1;
    bool overlap = false;
    std::optional<double> background;  // none: the stack's minimum
    std::optional<std::string> dark;
    std::string bleach;
    std::uint32_t order = 4, window = 0, segments = 0, p = 16, q = 8;
    std::uint64_t first = 1, last = 0;
    std::string normalisation;
    // Two (x, y) pairs of the same type: swapping them would compile without a word.
    std::pair<std::int32_t, std::int32_t> ccf, shift;
    std::optional<std::string> channels;
    double offset = 0.0, s_factor = 1.0;
    std::optional<double> pixel_size, magnification, na, lambda1, lambda2, sigma1, sigma2;
    // Zero is passed on as zero; any other number is cut to the usable CPUs, so 64 on a machine
    // with 8 becomes 8.
    unsigned threads = 0;
};

// The names a script gives the channel split; the bleach corrections and normalisations are
// named by the correlator's own tables, which the command line reads too.
constexpr std::pair<std::string_view, stack::channel_split> channel_names[] = {
    {"left-right", stack::channel_split::left_right},
    {"top-bottom", stack::channel_split::top_bottom},
};

// Finds the value by exact, case-sensitive name. The names passed over are collected on the way,
// so that a failed search can list them all: channels "left" gives: channels "left": one of
// left-right, top-bottom.
template <class T>
T choice(std::span<const std::pair<std::string_view, T>> names, const std::string& given,
         const char* argument) {
    std::string known;
    for (const auto& [name, value] : names) {
        if (name == given) return value;
        known += (known.empty() ? "" : ", ") + std::string(name);
    }
    throw py::value_error(std::string(argument) + " \"" + given + "\": one of " + known);
}

stack::correlate_settings settings_of(const correlate_arguments& a) {
    stack::correlate_settings s;
    s.frame_time = a.frame_time;
    // Without a region the settings keep their own defaults.
    if (a.region) std::tie(s.x, s.y, s.width, s.height) = *a.region;
    s.binning = a.binning;
    s.overlap = a.overlap;
    // A dark stack wins over a constant when both are given; the constant is then ignored.
    if (a.dark) {
        s.background = stack::background_kind::dark_stack;
        s.dark_stack = *a.dark;
    } else if (a.background) {
        s.background = stack::background_kind::constant;
        s.background_value = *a.background;
    } else {
        s.background = stack::background_kind::minimum;
    }
    // An unknown name throws ValueError here, while still on the calling thread and before the
    // stack is opened.
    s.bleach = choice(stack::bleach_short_names(), a.bleach, "bleach");
    s.polynomial_order = a.order;
    s.window = a.window;
    s.segments = a.segments;
    s.p = a.p;
    s.q = a.q;
    s.first_frame = a.first;
    s.last_frame = a.last;
    s.norm = choice(stack::normalisation_names(), a.normalisation, "normalisation");
    // x first, then y, as for the shift below.
    std::tie(s.ccf_dx, s.ccf_dy) = a.ccf;
    if (a.channels)
        s.channels = choice(
            std::span<const std::pair<std::string_view, stack::channel_split>>(channel_names),
            *a.channels, "channels");
    std::tie(s.shift_x, s.shift_y) = a.shift;
    s.camera_offset = a.offset;
    s.s_factor = a.s_factor;
    s.pixel_size = a.pixel_size;
    s.magnification = a.magnification;
    s.na = a.na;
    s.lambda1 = a.lambda1;
    s.lambda2 = a.lambda2;
    s.sigma1 = a.sigma1;
    s.sigma2 = a.sigma2;
    // As many threads as the CPUs the process may use, never more, whatever was asked.
    s.threads = a.threads ? std::min(a.threads, shell::usable_cpus()) : 0;
    return s;
}

loaded_workbook correlate(const fs::path& path, const correlate_arguments& arguments) {
    // Made before the work starts, so a wrong name costs no thread.
    stack::correlate_settings settings = settings_of(arguments);
    return interruptible([&](const std::atomic<bool>& stop) {
        // The flag belongs to interruptible and ends with that call, so `settings` must not be
        // used for another run afterwards.
        settings.cancel = &stop;
        const stack::correlate_result r = stack::correlate(path.string(), settings);
        // `sheets` stays empty, so in Python sheet_names is empty and sheet() raises KeyError for
        // every name; the numbers are reached through the model.
        loaded_workbook out;
        out.model = model::correlated_export(r, path);
        out.book = out.model->source();
        return out;
    });
}

// Saves a correlated stack's model; `fits` maps a group's name to the table written as its fit
// sheet.
void save(const loaded_workbook& book, const fs::path& target,
          const std::map<std::string, std::string>& fits) {
    if (!book.model->from_arrays())
        throw py::value_error(book.book->path().string() +
                              " was read from a file, which holds it already: save() writes a "
                              "workbook velmora.correlate made");
    export_writer::save_options options;
    // Groups and tables are checked before the save starts, so a wrong name leaves the target
    // untouched.
    const std::vector<std::string> tables = book.model->tables();
    for (const auto& [group, table] : fits) {
        const auto g = fcs::group_named(group);
        if (!g)
            throw py::value_error("fit: group \"" + group + "\": the groups are CF, ACF1 and ACF2");
        if (std::find(tables.begin(), tables.end(), table) == tables.end())
            throw py::value_error("fit: the workbook has no table \"" + table + "\"");
        // The group's enum value is its slot in fit_tables; groups the script does not name keep
        // the slot's default.
        options.fit_tables[static_cast<std::size_t>(*g)] = table;
    }
    // Off the interpreter lock; Ctrl-C stops the save, which then leaves nothing behind.
    interruptible([&](const std::atomic<bool>& stop) {
        // The progress fraction is ignored; answering false is what stops the writer.
        options.progress = [&stop](double) { return !stop.load(); };
        try {
            export_writer::save_workbook(*book.model, target, options);
        } catch (const data_export::export_error& e) {
            // Stopped by Ctrl-C, whose KeyboardInterrupt interruptible raises.
            if (!stop.load() || e.cause() != "cancelled") throw;
        }
        // interruptible keeps the result in an optional, which cannot hold void, so the work has
        // to return something.
        return true;
    });
}

// The stack's errors as Python's: a missing file as FileNotFoundError, a setting that does not
// fit the stack as ValueError, the rest as velmora.StackError with the file, page and kind.
void translate(std::exception_ptr p) {
    // Handles only the two error types of this part; anything else leaves the function and goes to
    // the translators registered earlier.
    try {
        std::rethrow_exception(p);
    } catch (const stack::stack_error& e) {
        // Decoded as Python spells file names, so a path that is not UTF-8 can still be opened
        // from the error.
        const py::object os_path = py::module_::import("os").attr("fsdecode")(py::bytes(e.file()));
        if (e.kind() == stack::error_kind::not_found) {
            py::object error = py::reinterpret_borrow<py::object>(PyExc_OSError)(
                ENOENT, text_object(e.what()), os_path);
            // OSError called with ENOENT makes a FileNotFoundError, and its own type is what gets
            // raised.
            PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
            return;
        }
        if (e.kind() == stack::error_kind::bad_setting) {
            PyErr_SetString(PyExc_ValueError, e.what());
            return;
        }
        py::object type = py::module_::import("velmora._errors").attr("StackError");
        // Page 0 means the error concerns no particular page, and becomes None. Both branches are
        // cast to py::object because the conditional needs one common type.
        py::object page = e.page() == 0 ? py::object(py::none()) : py::object(py::int_(e.page()));
        py::object error = type(text_object(e.what()), os_path, page,
                                text_object(std::string(stack::error_kind_name(e.kind()))),
                                text_object(e.cause()));
        PyErr_SetObject(type.ptr(), error.ptr());
    } catch (const data_export::export_error& e) {
        py::object error = py::reinterpret_borrow<py::object>(PyExc_OSError)(
            EIO, text_object(e.what()),
            py::module_::import("os").attr("fsdecode")(py::bytes(e.path().string())));
        // EIO has no subclass of its own in Python, so plain OSError is the object's type already.
        PyErr_SetObject(PyExc_OSError, error.ptr());
    }
}

}  // namespace

// Has to run after the Workbook class is registered, since correlate returns one and export_save
// takes one.
void add_stack(py::module_& m) {
    py::register_exception_translator(translate);
    m.def(
        "correlate",
        [](const fs::path& path, std::optional<double> frame_time,
           std::optional<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t>>
               region,
           std::uint32_t binning, bool overlap, std::optional<double> background,
           std::optional<std::string> dark, const std::string& bleach, std::uint32_t order,
           std::uint32_t window, std::uint32_t segments, std::uint32_t p, std::uint32_t q,
           std::uint64_t first, std::uint64_t last, const std::string& normalisation,
           std::pair<std::int32_t, std::int32_t> ccf, std::optional<std::string> channels,
           std::pair<std::int32_t, std::int32_t> shift, double offset, double s_factor,
           std::optional<double> pixel_size, std::optional<double> magnification,
           std::optional<double> na, std::optional<double> lambda1, std::optional<double> lambda2,
           std::optional<double> sigma1, std::optional<double> sigma2, unsigned threads) {
            // pybind11 pairs the py::arg names below with these parameters by position, so a new
            // argument goes to the same place in both lists, and into the struct. None has a
            // default here: the caller must pass them all.
            correlate_arguments a;
            a.frame_time = frame_time;
            a.region = region;
            a.binning = binning;
            a.overlap = overlap;
            a.background = background;
            // The optional strings were taken by value, so they can be moved.
            a.dark = std::move(dark);
            a.bleach = bleach;
            a.order = order;
            a.window = window;
            a.segments = segments;
            a.p = p;
            a.q = q;
            a.first = first;
            a.last = last;
            a.normalisation = normalisation;
            a.ccf = ccf;
            a.channels = std::move(channels);
            a.shift = shift;
            a.offset = offset;
            a.s_factor = s_factor;
            a.pixel_size = pixel_size;
            a.magnification = magnification;
            a.na = na;
            a.lambda1 = lambda1;
            a.lambda2 = lambda2;
            a.sigma1 = sigma1;
            a.sigma2 = sigma2;
            a.threads = threads;
            return correlate(path, a);
        },
        py::arg("path"), py::arg("frame_time"), py::arg("region"), py::arg("binning"),
        py::arg("overlap"), py::arg("background"), py::arg("dark"), py::arg("bleach"),
        py::arg("order"), py::arg("window"), py::arg("segments"), py::arg("p"), py::arg("q"),
        py::arg("first"), py::arg("last"), py::arg("normalisation"), py::arg("ccf"),
        py::arg("channels"), py::arg("shift"), py::arg("offset"), py::arg("s_factor"),
        py::arg("pixel_size"), py::arg("magnification"), py::arg("na"), py::arg("lambda1"),
        py::arg("lambda2"), py::arg("sigma1"), py::arg("sigma2"), py::arg("threads"),
        "A stack correlated into a workbook (see velmora.correlate).");
    // `fits` is required too; an empty dict saves without choosing any fit table.
    m.def("export_save", &save, py::arg("workbook"), py::arg("path"), py::arg("fits"),
          "Saves a correlated stack's workbook (see velmora.Workbook.save).");
}

}  // namespace velmora::python
