#include "batch/study_rows.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>

#include "data_export/table.h"
#include "fcs/export_names.h"
#include "fcs/further_sheets.h"
#include "fcs/observation_area.h"
#include "fcs/sheet_readers.h"
#include "maps/grid.h"
#include "maps/grid_cells.h"
#include "maps/grid_export.h"
#include "shell/worker_threads.h"
#include "workbook/folder_scan.h"
#include "workbook/workbook.h"
#include "workbook/workbook_error.h"

namespace velmora::batch {

namespace fs = std::filesystem;

namespace {

using fcs::all_groups;
using fcs::group_named;

// The name the model offers a parameter of `g` under: a group other than CF prefixes it.
std::string model_name(fcs::group g, std::string_view parameter) {
    return fcs::param_name{g, std::string(parameter)}.shown();
}

void check_folder(const fs::path& folder) {
    // The error-code overloads keep the filesystem library from throwing its own exceptions, so a
    // bad folder comes out as study_error.
    std::error_code ec;
    const fs::file_status st = fs::status(folder, ec);
    if (!fs::exists(st)) throw study_error("no such folder: " + folder.string());
    if (!fs::is_directory(st)) throw study_error("not a folder: " + folder.string());
    // The scan passes over folders it cannot read; the one asked for must be readable.
    fs::directory_iterator probe(folder, ec);
    if (ec) throw study_error("cannot read the folder " + folder.string() + ": " + ec.message());
}

// The grid of the parameter over every pixel of its table, as the heatmap maps it: a header
// column of the group's table, or a name the model derives on the CF pixels.
maps::grid parameter_grid(const model::export_model& m, fcs::group g,
                          const std::string& parameter) {
    const fcs::col_map& columns = m.columns(g);
    if (fcs::column_of(columns, parameter))
        return maps::build_grid(m.fit_table(g), parameter, columns);
    const std::vector<double>* values = m.param(model_name(g, parameter));
    if (!values) throw maps::unknown_metric_error(model_name(g, parameter));
    return maps::build_grid(m.labels(), *values);
}

// The map as the heatmap's Export Data writes it, holes for the pixels the filter leaves out.
void write_map(const fs::path& file, const model::export_model& m, fcs::group g,
               const fcs::valid_pixels* passing, const study_options& options) {
    maps::grid grid = parameter_grid(m, g, options.parameter);
    if (passing) grid = maps::with_holes(std::move(grid), *passing);
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec) throw data_export::export_error(file, ec.message());
    data_export::save_float_tiff(file, maps::grid_image(grid, model_name(g, options.parameter)));
}

// The passing pixels of the group's table: the filter over its own header, as the command-line
// tool has always applied it, then the ranges over the names the model offers besides (derived
// parameters, the other channels' columns, N&B), as the main window applies them; none while the
// filter is off.
std::optional<fcs::valid_pixels> passing_of(const model::export_model& m, fcs::group g,
                                            const fcs::pixel_filter& filter) {
    if (!filter.in_use()) return std::nullopt;
    const fcs::col_map& columns = m.columns(g);
    fcs::valid_pixels passing = fcs::apply_filter(filter, m.fit_table(g), columns).passing;
    m.limit_by_further_names(filter, columns, passing);
    return passing;
}

fs::path map_file(const fs::path& maps_dir, const fs::path& relative, const std::string& base,
                  const study_options& options) {
    std::string parameter = options.parameter;
    std::replace(parameter.begin(), parameter.end(), '/', '_');
    fs::path out = maps_dir / relative;
    out.replace_filename(base + "_" + options.group + "_" + parameter + ".tif");
    return out;
}

// A further name's entry, or null; an export whose CF table the load left out offers none.
const model::export_model::further_name* further_of(const model::export_model& m,
                                                    std::string_view name) {
    try {
        return m.find_further(name);
    } catch (const workbook::workbook_error&) {
        return nullptr;
    }
}

// Case-blind edit distance, for the names close to a misspelt one.
std::size_t distance(std::string_view a, std::string_view b) {
    const auto lower = [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1,
                               diagonal + (lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// ' (close: "reduced Chi2", ...)' for the names within a few edits of `name`, nearest first.
std::string close_matches(const std::string& name, const std::set<std::string>& names) {
    const std::size_t most = std::max<std::size_t>(2, name.size() / 3);
    std::vector<std::pair<std::size_t, std::string>> close;
    for (const std::string& n : names) {
        if (const std::size_t d = distance(name, n); d <= most) close.emplace_back(d, n);
    }
    if (close.empty()) return {};
    std::sort(close.begin(), close.end());
    if (close.size() > 3) close.resize(3);
    std::string out = " (close: ";
    for (std::size_t k = 0; k < close.size(); ++k) {
        if (k) out += ", ";
        out += "\"" + close[k].second + "\"";
    }
    return out + ")";
}

// A cancelled read arrives as a workbook_error, like other reading failures; only its kind tells
// that the run should stop instead of the row getting an error.
bool is_cancelled(const std::exception& e) {
    const auto* w = dynamic_cast<const workbook::workbook_error*>(&e);
    return w && w->kind() == workbook::error_kind::cancelled;
}

bool is_too_large(const std::exception& e) {
    const auto* w = dynamic_cast<const workbook::workbook_error*>(&e);
    return w && w->kind() == workbook::error_kind::too_large;
}

// A message that names the workbook it is about: the reader's and the writers' name their file
// already, a grid or a computation that failed does not.
std::string naming(const fs::path& file, const std::string& message) {
    const std::string name = file.string();
    if (message.find(name) != std::string::npos) return message;
    return name + ": " + message;
}

// What a study shares with its workers. They own it with the caller, so that a worker whose read
// does not return (a file system that does not answer) can be left behind when the study stops.
struct run_state {
    study_options options;  // without the caller's callbacks
    // The caller's keep_going, asked by the workers and the caller alike until the study has
    // returned: a worker left behind then finds the caller gone and stops at its next question.
    std::function<bool()> keep_going;
    std::mutex caller;
    bool caller_gone = false;
    std::atomic<std::chrono::steady_clock::rep> last_asked{0};
    model::parts parts;
    std::vector<study_entry> entries;
    std::vector<fs::path> relatives;
    std::vector<fs::path> map_files;
    workbook::memory_budget memory;
    unsigned load_threads = 1;  // each load's share of the CPUs

    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::size_t> finished;
    std::vector<char> done;
    std::size_t running = 0;
    // The names the workbooks read offer for the filter's ranges, and whether any was read so far.
    std::set<std::string> offered;
    bool any_named = false;
    // Loads under way, and whether one is being read again on its own.
    std::size_t loading = 0;
    bool alone = false;

    run_state(std::size_t n, std::uint64_t memory_limit)
        : entries(n),
          relatives(n),
          memory(memory_limit ? memory_limit : workbook::cell_memory_limit()),
          done(n, 0) {}

    // Asks the caller's keep_going, one thread at a time, as a caller that counts its questions
    // expects.
    bool go_on() {
        if (stop) return false;
        const std::lock_guard lock(caller);
        try {
            if (caller_gone || (keep_going && !keep_going())) stop = true;
        } catch (...) {
            stop = true;  // a question that cannot be answered stops the study
        }
        last_asked = std::chrono::steady_clock::now().time_since_epoch().count();
        return !stop;
    }

    std::shared_ptr<const model::export_model> load(const fs::path& file) {
        workbook::load_options o;
        o.progress = [this](double) { return go_on(); };
        o.shared_memory = &memory;
        o.threads = load_threads;
        if (options.load) return options.load(file, parts, o);
        return model::load_export(file, parts, std::move(o));
    }

    void note_names(const model::export_model& model) {
        const auto limits = [](const fcs::param_range& r) { return r.limits(); };
        if (!std::any_of(options.filter.ranges.begin(), options.filter.ranges.end(), limits))
            return;
        std::vector<std::string> names;
        try {
            for (const auto& entry : model.columns(*group_named(options.group)))
                names.push_back(entry.first);
        } catch (const std::exception&) {
            return;  // no table: the row says why, and the workbook offers no names
        }
        try {
            for (const auto& f : model.further_names()) names.push_back(f.name);
        } catch (const std::exception&) {
        }
        const std::lock_guard lock(m);
        offered.insert(names.begin(), names.end());
        any_named = true;
    }

    // A range over a name that no workbook read offers is a slip of the person who typed it.
    void check_filter_names() {
        const std::lock_guard lock(m);  // a worker left behind may still be reading
        if (!any_named) return;
        for (const fcs::param_range& r : options.filter.ranges) {
            if (!r.limits() || offered.count(r.name)) continue;
            throw filter_name_error("filter \"" + r.name +
                                    "\": no workbook has a parameter of that name" +
                                    close_matches(r.name, offered));
        }
    }

    void end_load(bool was_alone) {
        const std::lock_guard lock(m);
        --loading;
        if (was_alone) alone = false;
        cv.notify_all();
    }

    // Loads beside the others; a load refused for the memory they hold is made again once the
    // others are done, on its own, so that a workbook that fits alone is read.
    std::shared_ptr<const model::export_model> load_sharing(const fs::path& file) {
        // Waits for `ready` while the study goes on; a stop ends the wait as a cancelled load.
        const auto wait = [&](std::unique_lock<std::mutex>& lock, const auto& ready) {
            while (!ready()) {
                if (stop) {
                    throw workbook::workbook_error(workbook::error_kind::cancelled, file.string(),
                                                   "the study was stopped");
                }
                cv.wait_for(lock, std::chrono::milliseconds(50));
            }
        };
        {
            std::unique_lock lock(m);
            wait(lock, [&] { return !alone; });
            ++loading;
        }
        const std::uint64_t refused_before = memory.refusals.load();
        try {
            auto model = load(file);
            end_load(false);
            return model;
        } catch (const std::exception& e) {
            end_load(false);
            if (!is_too_large(e) || memory.refusals.load() == refused_before || stop) throw;
        }
        {
            std::unique_lock lock(m);
            wait(lock, [&] { return !alone; });
            alone = true;
            try {
                wait(lock, [&] { return loading == 0; });
            } catch (...) {
                alone = false;
                cv.notify_all();
                throw;
            }
            ++loading;
        }
        try {
            auto model = load(file);
            end_load(true);
            return model;
        } catch (...) {
            end_load(true);
            throw;
        }
    }

    // The workbook's curves fitted again and added to its model as "Fit 1".
    void fit_into(const model::export_model& m, study_entry& entry) {
        fit::run_control control;
        control.threads = load_threads;
        control.cancel = &stop;
        control.progress = [this](std::size_t, std::size_t) { go_on(); };
        const export_fit result = fit_export(m, *options.fit, control);
        if (stop || result.set.cancelled) {
            throw workbook::workbook_error(workbook::error_kind::cancelled, entry.file.string(),
                                           "the study was stopped");
        }
        add_fit_table(m, result);
        if (result.sd_missing) {
            entry.fit_note =
                "no \"" + fcs::sheet_name(options.fit->in, fcs::group_sheet::standard_deviation) +
                "\" sheet, the fit is unweighted";
        }
    }

    void read_row(std::size_t i) {
        study_entry& entry = entries[i];
        const auto model = load_sharing(entry.file);
        if (options.fit) fit_into(*model, entry);
        if (options.keep_models) entry.model = model;
        note_names(*model);

        if (const auto g = group_named(options.group)) {
            const std::string name = model_name(*g, options.parameter);
            if (const auto* f = further_of(*model, name); f && !f->implausible.empty()) {
                entry.implausible = "\"" + name + "\" " + f->implausible;
            }
        }
        parameter_values values;
        try {
            read_parameter(*model, options.group, options.parameter, options.filter, values);
        } catch (...) {
            entry.row.summary = values.summary;
            entry.counted = values.counted;
            if (options.keep_models) entry.values = std::make_shared<parameter_values>(values);
            throw;
        }
        entry.row.summary = values.summary;
        entry.counted = values.counted;
        entry.summarized = values.summarized;
        if (options.keep_models) {
            entry.values = std::make_shared<parameter_values>(std::move(values));
        }
        if (!options.maps_dir) return;
        try {
            const fcs::group g = *group_named(options.group);
            const auto passing = passing_of(*model, g, options.filter);
            write_map(map_files[i], *model, g, passing ? &*passing : nullptr, options);
            entry.map_written = true;
        } catch (const std::bad_alloc&) {
            entry.map_error = naming(entry.file, "not enough memory to write the map");
        } catch (const std::exception& e) {
            entry.map_error = naming(entry.file, e.what());
        }
    }

    void work() {
        for (;;) {
            if (!go_on()) break;
            const std::size_t i = next++;
            if (i >= entries.size()) break;
            study_entry& entry = entries[i];
            bool kept = true;
            if (entry.row.error.empty()) {  // a folder that could not be read has its row
                try {
                    read_row(i);
                } catch (const std::bad_alloc&) {
                    entry.row.error =
                        entry.file.string() + ": not enough memory to read the workbook";
                } catch (const std::exception& e) {
                    if (is_cancelled(e) || stop) {
                        stop = true;
                        kept = false;
                    } else {
                        entry.row.error = naming(entry.file, e.what());
                    }
                }
            }
            const std::lock_guard lock(m);
            if (kept) {
                done[i] = 1;
                finished.push_back(i);
            }
            cv.notify_all();
        }
        const std::lock_guard lock(m);
        --running;
        cv.notify_all();
    }
};

}  // namespace

bool is_study_group(std::string_view group) { return group_named(group).has_value(); }

model::parts study_parts(const study_options& options) {
    model::parts p;
    p.settings = true;
    const auto g = group_named(options.group);
    if (g) p.fit_groups[static_cast<std::size_t>(*g)] = true;
    // The window keeps every part a parameter or a later filter may name.
    if (options.keep_models) {
        p.fit_groups.fill(true);
        for (const fcs::further_sheet& f : fcs::further_sheets()) {
            if (f.model_part) p.need(f.kind);
        }
    }
    // A further name stands on the CF pixels and reads what it derives from.
    const auto needs = [&p](std::string_view name) {
        const auto take = [&p](fcs::group in) {
            p.fit_groups[static_cast<std::size_t>(in)] = true;
        };
        for (bool dual : {false, true}) {
            if (const fcs::derived_param* d = fcs::find_derived(name, dual)) {
                take(fcs::group::cf);
                for (const fcs::column_ref& c : d->columns) take(c.in);
            }
        }
        for (fcs::group in : all_groups) {
            if (in != fcs::group::cf && name.starts_with(model_name(in, ""))) {
                take(fcs::group::cf);
                take(in);
            }
        }
        if (const fcs::further_sheet* f = fcs::further_sheet_offering(name)) {
            take(fcs::group::cf);
            p.need(f->kind);
        }
    };
    if (options.fit) {
        p.settings = p.lag_axis = true;
        p.fit_groups[static_cast<std::size_t>(fcs::group::cf)] = true;
        const fcs::group in = options.fit->in;
        p.curve_sheets.push_back(fcs::sheet_name(in, fcs::group_sheet::measured));
        if (options.fit->weighted)
            p.curve_sheets.push_back(fcs::sheet_name(in, fcs::group_sheet::standard_deviation));
    }
    needs(model_name(g.value_or(fcs::group::cf), options.parameter));
    for (const fcs::param_range& r : options.filter.ranges) {
        if (r.limits()) needs(r.name);
    }
    return p;
}

void read_parameter(const model::export_model& m, std::string_view group_text,
                    std::string_view parameter, const fcs::pixel_filter& filter,
                    parameter_values& out) {
    out = parameter_values{};
    const auto g = group_named(group_text);
    if (!g) {
        throw workbook::workbook_error(m.path().string(),
                                       "no group \"" + std::string(group_text) + "\"");
    }
    const fcs::fit_param_table& table = m.fit_table(*g);
    const fcs::col_map& columns = m.columns(*g);
    const fcs::valid_pixels& valid = m.valid(*g);
    if (filter.in_use()) {
        for (const fcs::param_range& r : filter.ranges) {
            if (const auto problem = filter_problem(m, group_text, r)) {
                throw workbook::workbook_error(
                    m.path().string(),
                    "the filter's range of \"" + r.name + "\" cannot be applied: " + *problem,
                    model::fit_sheet_of(*g));
            }
        }
    }
    const std::optional<fcs::valid_pixels> passing = passing_of(m, *g, filter);
    const auto passes = [&](const fcs::pixel_coord& p) {
        return valid.contains(p) && (!passing || passing->contains(p));
    };

    std::size_t passing_count = 0;
    for (const auto& pixel : valid) {
        if (!passing || passing->contains(pixel)) ++passing_count;
    }
    study::workbook_summary& summary = out.summary;
    summary.pixels = table.size();
    summary.valid = valid.size();
    summary.passing = passing_count;
    out.counted = true;

    out.pixels.reserve(passing_count);
    out.values.reserve(passing_count);
    if (const auto column = fcs::column_of(columns, parameter)) {
        for (const auto& [pixel, cells] : table) {
            if (!passes(pixel)) continue;
            out.pixels.push_back(pixel);
            out.values.push_back(fcs::param_value(cells, *column));
        }
        for (const auto& [pixel, cells] : table) {
            out.x_labels.push_back(pixel.x);
            out.y_labels.push_back(pixel.y);
        }
    } else if (const std::vector<double>* derived = m.param(model_name(*g, parameter))) {
        // A derived parameter stands on the CF table's pixels.
        const model::pixel_labels& labels = m.labels();
        for (std::size_t i = 0; i < labels.pixels.size() && i < derived->size(); ++i) {
            if (!passes(labels.pixels[i])) continue;
            out.pixels.push_back(labels.pixels[i]);
            out.values.push_back((*derived)[i]);
        }
        out.x_labels = labels.x_labels;
        out.y_labels = labels.y_labels;
    } else if (const auto* f = further_of(m, model_name(*g, parameter)); f && !f->available()) {
        throw workbook::workbook_error(
            m.path().string(),
            "\"" + model_name(*g, parameter) + "\" cannot be derived: it " + f->missing);
    } else {
        throw workbook::workbook_error(
            m.path().string(),
            "no fit parameter \"" + std::string(parameter) + "\" in the header row",
            model::fit_sheet_of(*g));
    }
    for (auto* labels : {&out.x_labels, &out.y_labels}) {
        std::sort(labels->begin(), labels->end());
        labels->erase(std::unique(labels->begin(), labels->end()), labels->end());
    }
    summary = study::summarize_workbook(summary.pixels, summary.valid, summary.passing, out.values);
    out.summarized = true;
}

std::optional<std::string> filter_problem(const model::export_model& m, std::string_view group,
                                          const fcs::param_range& range) {
    const auto g = group_named(group);
    if (!range.limits() || !g) return std::nullopt;
    if (fcs::column_of(m.columns(*g), range.name)) return std::nullopt;
    if (const auto* f = further_of(m, range.name)) {
        if (f->available()) return std::nullopt;
        return f->missing;
    }
    return "the workbook has no parameter of that name";
}

std::optional<law_entry> law_entry_of(const model::export_model& m, std::string_view group_text,
                                      const fcs::pixel_filter& filter) {
    const auto g = group_named(group_text);
    if (!g || !m.has_settings()) return std::nullopt;
    const fcs::optics optics = fcs::read_optics(m.settings());
    if (!optics.image_path) return std::nullopt;
    const fcs::observation_areas areas = fcs::areas_of(optics);
    const bool dual = m.has_group(fcs::group::acf1) && m.has_group(fcs::group::acf2);
    std::optional<double> aeff;
    switch (*g) {
        case fcs::group::cf:
            aeff = dual ? areas.a_cross : areas.a1;
            break;
        case fcs::group::acf1:
            aeff = areas.a1;
            break;
        case fcs::group::acf2:
            aeff = areas.a2;
            break;
    }
    if (!aeff) return std::nullopt;
    parameter_values d;
    read_parameter(m, group_text, fcs::header::d, filter, d);
    // D is stored in m2/s; the law is drawn in um2 and s.
    for (double& v : d.values) v *= 1e12;
    return law_entry{*optics.image_path, fcs::law_point_of(*aeff, d.values)};
}

fs::path map_path(const fs::path& maps_dir, const fs::path& relative,
                  const study_options& options) {
    return map_file(maps_dir, relative, relative.stem().string(), options);
}

std::vector<fs::path> map_paths(const fs::path& maps_dir, std::span<const fs::path> relatives,
                                const study_options& options) {
    std::map<fs::path, std::size_t> stems;  // folder / stem: how many workbooks share it
    for (const fs::path& r : relatives) ++stems[r.parent_path() / r.stem()];
    std::set<fs::path> taken;
    std::vector<fs::path> out;
    out.reserve(relatives.size());
    for (const fs::path& r : relatives) {
        const bool shared = stems[r.parent_path() / r.stem()] > 1;
        const fs::path first =
            map_file(maps_dir, r, shared ? r.filename().string() : r.stem().string(), options);
        fs::path p = first;
        for (std::size_t k = 2; taken.count(p); ++k) {
            p = first;
            p.replace_filename(first.stem().string() + "_" + std::to_string(k) + ".tif");
        }
        taken.insert(p);
        out.push_back(std::move(p));
    }
    return out;
}

std::vector<study_entry> study_rows(const fs::path& folder, const study_options& options) {
    check_folder(folder);
    study_files found{folder, {}, {}};
    found.files = workbook::scan_folder(folder, found.unreadable);
    return study_rows(found, options);
}

std::vector<study_entry> study_rows(const study_files& listing, const study_options& options) {
    const fs::path& folder = listing.folder;
    const std::vector<workbook::found_file>& found = listing.files;
    const std::vector<workbook::unreadable_folder>& unreadable = listing.unreadable;
    struct listed {
        fs::path file;
        fs::path relative;
        std::string key;    // the relative path as sorted
        std::string error;  // for a folder that could not be read
    };
    std::vector<listed> files;
    files.reserve(found.size() + unreadable.size());
    for (const workbook::found_file& f : found) {
        fs::path relative = f.path.lexically_relative(folder);
        if (relative.empty()) relative = f.name;
        std::string key = relative.generic_string();
        files.push_back({f.path, std::move(relative), std::move(key), {}});
    }
    for (const workbook::unreadable_folder& u : unreadable) {
        fs::path relative = u.path.lexically_relative(folder);
        if (relative.empty() || relative == ".") continue;  // the folder itself was checked
        std::string key = relative.generic_string();
        std::string error = "cannot read the folder " + u.path.string() + ": " +
                            std::generic_category().message(u.error);
        files.push_back({u.path, std::move(relative), std::move(key), std::move(error)});
    }
    // The scan keeps the file system's listing order, which on most file systems is no order a
    // person sees: a study is read, shown and compared by path instead.
    std::stable_sort(files.begin(), files.end(), [](const listed& a, const listed& b) {
        return study::natural_less(a.key, b.key);
    });
    const std::size_t n = files.size();
    auto state = std::make_shared<run_state>(n, options.memory_limit);
    state->options = options;
    state->options.progress = nullptr;
    state->options.keep_going = nullptr;
    state->keep_going = options.keep_going;
    state->parts = study_parts(options);
    for (std::size_t i = 0; i < n; ++i) {
        study_entry& entry = state->entries[i];
        entry.file = std::move(files[i].file);
        state->relatives[i] = std::move(files[i].relative);
        entry.row.path = workbook::display_name(files[i].key);
        // A folder's condition is that of a workbook in it.
        entry.row.condition = study::condition_of(
            files[i].error.empty() ? state->relatives[i] : state->relatives[i] / "workbook.xlsx");
        entry.row.error = std::move(files[i].error);
    }
    if (options.maps_dir)
        state->map_files = map_paths(*options.maps_dir, state->relatives, options);

    // Each workbook is read by one worker, on its share of the CPUs: with a worker per CPU the
    // reader inflates its two or four small sheets on that worker alone, never crowding them.
    const unsigned cpus = shell::usable_cpus();
    const std::size_t workers = std::min<std::size_t>(options.threads ? options.threads : cpus, n);
    state->running = workers;
    state->load_threads =
        static_cast<unsigned>(std::max<std::size_t>(1, cpus / std::max<std::size_t>(workers, 1)));

    std::vector<std::thread> threads;
    threads.reserve(workers);
    for (std::size_t t = 0; t < workers; ++t) {
        try {
            threads.emplace_back([state] { state->work(); });
        } catch (const std::system_error&) {
            // Fewer threads than asked: those started take up the rest.
            const std::lock_guard lock(state->m);
            state->running -= workers - t;
            break;
        }
    }
    if (threads.empty() && n > 0) {
        state->running = 1;
        state->work();
    }
    std::size_t reported = 0;
    // How long workers may take to notice a stop before the study ends without them.
    constexpr auto stop_grace = std::chrono::seconds(1);
    std::optional<std::chrono::steady_clock::time_point> stopped_at;
    bool left_behind = false;
    {
        std::unique_lock lock(state->m);
        for (;;) {
            state->cv.wait_for(lock, std::chrono::milliseconds(50),
                               [&] { return !state->finished.empty() || state->running == 0; });
            while (!state->finished.empty()) {
                const std::size_t i = state->finished.front();
                state->finished.pop_front();
                if (options.progress) {
                    lock.unlock();
                    options.progress(reported, n, state->entries[i].row.path);
                    lock.lock();
                }
                ++reported;
            }
            if (state->running == 0 && state->finished.empty()) break;
            const auto now = std::chrono::steady_clock::now();
            const std::chrono::steady_clock::duration since_asked(now.time_since_epoch().count() -
                                                                  state->last_asked.load());
            if (!state->stop && since_asked > std::chrono::milliseconds(250)) {
                // Workers ask between their reads and while they read; this asks only while
                // every worker is held up where it cannot ask.
                lock.unlock();
                state->go_on();
                lock.lock();
            }
            if (state->stop) {
                if (!stopped_at) stopped_at = now;
                if (now - *stopped_at > stop_grace) {
                    left_behind = true;
                    break;
                }
            }
        }
    }
    {
        const std::lock_guard lock(state->caller);
        state->caller_gone = true;
    }
    for (auto& t : threads) {
        if (left_behind) {
            t.detach();
        } else {
            t.join();
        }
    }

    std::vector<study_entry> read;
    if (!state->stop) {
        read = std::move(state->entries);
    } else {
        // A worker left behind still owns its own entry, which is not among those done.
        const std::lock_guard lock(state->m);
        for (std::size_t i = 0; i < n; ++i) {
            if (state->done[i]) read.push_back(std::move(state->entries[i]));
        }
    }
    state->check_filter_names();
    return read;
}

data_export::table study_export(const std::vector<study_entry>& entries,
                                std::string_view parameter) {
    std::vector<study::study_row> rows;
    rows.reserve(entries.size());
    for (const study_entry& e : entries) rows.push_back(e.row);
    return study::study_table(rows, parameter);
}

}  // namespace velmora::batch
