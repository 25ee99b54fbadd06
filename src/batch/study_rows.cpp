#include "batch/study_rows.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <string_view>
#include <system_error>
#include <thread>

#include "data_export/table.h"
#include "fcs/further_sheets.h"
#include "fcs/observation_area.h"
#include "maps/grid.h"
#include "maps/grid_cells.h"
#include "maps/grid_export.h"
#include "workbook/folder_scan.h"
#include "workbook/sheet_readers.h"
#include "workbook/workbook.h"
#include "workbook/workbook_error.h"

namespace velmora::batch {

namespace fs = std::filesystem;

namespace {

constexpr std::array<fcs::group, fcs::group_count> all_groups{fcs::group::cf, fcs::group::acf1,
                                                              fcs::group::acf2};

std::optional<fcs::group> group_named(std::string_view name) {
    for (fcs::group g : all_groups) {
        if (fcs::group_name(g) == name) return g;
    }
    return std::nullopt;
}

// The name the model offers a parameter of `g` under: a group other than CF prefixes it.
std::string model_name(fcs::group g, std::string_view parameter) {
    if (g == fcs::group::cf) return std::string(parameter);
    return std::string(fcs::group_name(g)) + ": " + std::string(parameter);
}

void check_folder(const fs::path& folder) {
    std::error_code ec;
    const fs::file_status st = fs::status(folder, ec);
    if (!fs::exists(st)) throw study_error("no such folder: " + folder.string());
    if (!fs::is_directory(st)) throw study_error("not a folder: " + folder.string());
    // The scan passes over folders it cannot read; the one asked for must be readable.
    fs::directory_iterator probe(folder, ec);
    if (ec) throw study_error("cannot read the folder " + folder.string() + ": " + ec.message());
}

// The map as the heatmap's Export Data writes it, holes for the pixels the filter leaves out.
void write_map(const fs::path& file, const workbook::fit_param_table& table,
               const workbook::col_map& columns, const workbook::valid_pixels* passing,
               const study_options& options) {
    maps::grid g = maps::build_grid(table, options.parameter, columns);
    if (passing) g = maps::with_holes(std::move(g), *passing);
    const std::string metric =
        options.group == "CF" ? options.parameter : options.group + ": " + options.parameter;
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec) throw data_export::export_error(file, ec.message());
    data_export::save_float_tiff(file, maps::grid_image(g, metric));
}

// The passing pixels of the group's table: the filter over its own header, as the command-line
// tool has always applied it, then the ranges over the names the model offers besides (derived
// parameters, the other channels' columns, N&B), as the main window applies them; none while the
// filter is off.
std::optional<workbook::valid_pixels> passing_of(const model::export_model& m, fcs::group g,
                                                 const workbook::pixel_filter& filter) {
    if (!filter.in_use()) return std::nullopt;
    const workbook::col_map& columns = m.columns(g);
    workbook::valid_pixels passing =
        workbook::apply_filter(filter, m.fit_table(g), columns).passing;
    m.limit_by_further_names(filter, columns, passing);
    return passing;
}

void read_row(study_entry& entry, const fs::path& relative, const study_options& options) {
    std::function<bool(double)> go_on;
    if (options.keep_going) go_on = [&](double) { return options.keep_going(); };
    const auto m = model::load_export(entry.file, study_parts(options), go_on);
    if (options.keep_models) entry.model = m;

    parameter_values values;
    try {
        read_parameter(*m, options.group, options.parameter, options.filter, values);
    } catch (...) {
        entry.row.summary = values.summary;
        entry.counted = values.counted;
        if (options.keep_models) entry.values = std::make_shared<parameter_values>(values);
        throw;
    }
    entry.row.summary = values.summary;
    entry.counted = values.counted;
    entry.summarized = values.summarized;
    if (options.keep_models) entry.values = std::make_shared<parameter_values>(std::move(values));
    if (options.maps_dir) {
        const fcs::group g = *group_named(options.group);
        const auto passing = passing_of(*m, g, options.filter);
        write_map(map_path(*options.maps_dir, relative, options), m->fit_table(g), m->columns(g),
                  passing ? &*passing : nullptr, options);
    }
}

bool is_cancelled(const std::exception& e) {
    const auto* w = dynamic_cast<const workbook::workbook_error*>(&e);
    return w && w->kind() == workbook::error_kind::cancelled;
}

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
        p.number_brightness = true;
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
        if (name == fcs::number_param || name == fcs::brightness_param) {
            take(fcs::group::cf);
            p.number_brightness = true;
        }
    };
    needs(model_name(g.value_or(fcs::group::cf), options.parameter));
    for (const workbook::param_range& r : options.filter.ranges) {
        if (r.limits()) needs(r.name);
    }
    return p;
}

void read_parameter(const model::export_model& m, std::string_view group_text,
                    std::string_view parameter, const workbook::pixel_filter& filter,
                    parameter_values& out) {
    out = parameter_values{};
    const auto g = group_named(group_text);
    if (!g) {
        throw workbook::workbook_error(m.book().path().string(),
                                       "no group \"" + std::string(group_text) + "\"");
    }
    const workbook::fit_param_table& table = m.fit_table(*g);
    const workbook::col_map& columns = m.columns(*g);
    const workbook::valid_pixels& valid = m.valid(*g);
    const std::optional<workbook::valid_pixels> passing = passing_of(m, *g, filter);
    const auto passes = [&](const workbook::pixel_coord& p) {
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
    if (const auto column = workbook::column_of(columns, parameter)) {
        for (const auto& [pixel, cells] : table) {
            if (!passes(pixel)) continue;
            out.pixels.push_back(pixel);
            out.values.push_back(workbook::param_value(cells, *column));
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
    } else {
        throw workbook::workbook_error(
            m.book().path().string(),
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

std::optional<law_entry> law_entry_of(const model::export_model& m, std::string_view group_text,
                                      const workbook::pixel_filter& filter) {
    const auto g = group_named(group_text);
    if (!g || !m.book().has_sheet(std::string(workbook::settings_sheet))) return std::nullopt;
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
    std::string parameter = options.parameter;
    std::replace(parameter.begin(), parameter.end(), '/', '_');
    fs::path out = maps_dir / relative;
    out.replace_filename(relative.stem().string() + "_" + options.group + "_" + parameter + ".tif");
    return out;
}

std::vector<study_entry> study_rows(const fs::path& folder, const study_options& options) {
    check_folder(folder);
    const std::vector<workbook::found_file> found = workbook::scan_folder(folder);
    struct listed {
        const workbook::found_file* file;
        fs::path relative;
        std::string key;  // the relative path as sorted
    };
    std::vector<listed> files;
    files.reserve(found.size());
    for (const workbook::found_file& f : found) {
        fs::path relative = f.path.lexically_relative(folder);
        if (relative.empty()) relative = f.name;
        std::string key = relative.generic_string();
        files.push_back({&f, std::move(relative), std::move(key)});
    }
    // The scan keeps the file system's listing order, which on most file systems is no order a
    // person sees: a study is read, shown and compared by path instead.
    std::stable_sort(files.begin(), files.end(), [](const listed& a, const listed& b) {
        return study::natural_less(a.key, b.key);
    });
    const std::size_t n = files.size();
    std::vector<study_entry> entries(n);
    std::vector<fs::path> relatives(n);
    for (std::size_t i = 0; i < n; ++i) {
        study_entry& entry = entries[i];
        entry.file = files[i].file->path;
        relatives[i] = std::move(files[i].relative);
        entry.row.path = workbook::display_name(files[i].key);
        entry.row.condition = study::condition_of(relatives[i]);
    }

    // Each workbook is read by one thread; the reader inflates its two or four small sheets on
    // a helper or two of its own, so one worker per core keeps the cores busy without crowding.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t workers = std::min<std::size_t>(options.threads ? options.threads : cores, n);
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::size_t> finished;
    std::vector<char> done(n, 0);
    std::size_t running = workers;

    const auto work = [&] {
        for (;;) {
            if (stop) break;
            if (options.keep_going && !options.keep_going()) {
                stop = true;
                break;
            }
            const std::size_t i = next++;
            if (i >= n) break;
            study_entry& entry = entries[i];
            bool kept = true;
            try {
                read_row(entry, relatives[i], options);
            } catch (const std::bad_alloc&) {
                entry.row.error = entry.file.string() + ": not enough memory to read the workbook";
            } catch (const std::exception& e) {
                if (is_cancelled(e)) {
                    stop = true;
                    kept = false;
                } else {
                    // The reader's and the writers' errors name the file already.
                    entry.row.error = e.what();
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
    };

    std::vector<std::thread> threads;
    threads.reserve(workers);
    for (std::size_t t = 0; t < workers; ++t) {
        try {
            threads.emplace_back(work);
        } catch (const std::system_error&) {
            // Fewer threads than asked: those started take up the rest.
            const std::lock_guard lock(m);
            running -= workers - t;
            break;
        }
    }
    if (threads.empty() && n > 0) {
        running = 1;
        work();
    }
    std::size_t reported = 0;
    {
        std::unique_lock lock(m);
        for (;;) {
            cv.wait(lock, [&] { return !finished.empty() || running == 0; });
            while (!finished.empty()) {
                const std::size_t i = finished.front();
                finished.pop_front();
                if (options.progress) {
                    lock.unlock();
                    options.progress(reported, n, entries[i].row.path);
                    lock.lock();
                }
                ++reported;
            }
            if (running == 0 && finished.empty()) break;
        }
    }
    for (auto& t : threads) t.join();

    if (!stop) return entries;
    std::vector<study_entry> read;
    for (std::size_t i = 0; i < n; ++i) {
        if (done[i]) read.push_back(std::move(entries[i]));
    }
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
