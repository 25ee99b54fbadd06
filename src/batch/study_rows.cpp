#include "batch/study_rows.h"

#include <algorithm>
#include <new>
#include <string_view>
#include <system_error>

#include "data_export/table.h"
#include "maps/grid.h"
#include "maps/grid_cells.h"
#include "maps/grid_export.h"
#include "workbook/folder_scan.h"
#include "workbook/sheet_readers.h"
#include "workbook/workbook.h"

namespace velmora::batch {

namespace fs = std::filesystem;

namespace {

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

void read_row(study_entry& entry, const fs::path& relative, const study_options& options) {
    const auto wb = workbook::load_workbook(entry.file);
    const std::string sheet_name = options.group + " - Fit Parameters";
    const workbook::sheet& sheet = wb->sheet_by_name(sheet_name);
    const workbook::fit_param_table table = workbook::build_fit_param_lookup(sheet);
    const workbook::col_map columns = workbook::get_fit_param_columns(sheet, wb->date1904());
    const workbook::valid_pixels valid = workbook::build_valid_pixels(sheet);
    std::optional<workbook::valid_pixels> passing;
    if (options.filter.in_use()) passing = apply_filter(options.filter, table, columns).passing;

    std::size_t passing_count = 0;
    for (const auto& pixel : valid) {
        if (!passing || passing->contains(pixel)) ++passing_count;
    }
    study::workbook_summary& summary = entry.row.summary;
    summary.pixels = table.size();
    summary.valid = valid.size();
    summary.passing = passing_count;
    entry.counted = true;
    const auto column = workbook::column_of(columns, options.parameter);
    if (!column) {
        throw workbook::workbook_error(
            wb->path().string(), "no fit parameter \"" + options.parameter + "\" in the header row",
            sheet_name);
    }
    std::vector<double> values;
    values.reserve(passing_count);
    for (const auto& [pixel, cells] : table) {
        if (valid.contains(pixel) && (!passing || passing->contains(pixel)))
            values.push_back(workbook::param_value(cells, *column));
    }
    summary = study::summarize_workbook(summary.pixels, summary.valid, summary.passing, values);
    entry.summarized = true;
    if (options.maps_dir) {
        write_map(map_path(*options.maps_dir, relative, options), table, columns,
                  passing ? &*passing : nullptr, options);
    }
}

}  // namespace

bool is_study_group(std::string_view group) {
    return group == "CF" || group == "ACF1" || group == "ACF2";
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
    const std::vector<workbook::found_file> files = workbook::scan_folder(folder);
    std::vector<study_entry> entries;
    entries.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        study_entry& entry = entries.emplace_back();
        entry.file = files[i].path;
        fs::path relative = files[i].path.lexically_relative(folder);
        if (relative.empty()) relative = files[i].name;
        entry.row.path = workbook::display_name(relative.generic_string());
        entry.row.condition = study::condition_of(relative);
        if (options.progress) options.progress(i, files.size(), entry.row.path);
        try {
            read_row(entry, relative, options);
        } catch (const std::bad_alloc&) {
            entry.row.error = entry.file.string() + ": not enough memory to read the workbook";
        } catch (const std::exception& e) {
            // The reader's and the writers' errors name the file already.
            entry.row.error = e.what();
        }
    }
    return entries;
}

data_export::table study_export(const std::vector<study_entry>& entries,
                                std::string_view parameter) {
    std::vector<study::study_row> rows;
    rows.reserve(entries.size());
    for (const study_entry& e : entries) rows.push_back(e.row);
    return study::study_table(rows, parameter);
}

}  // namespace velmora::batch
