#include "batch/study_rows.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <string_view>
#include <system_error>

#include "data_export/table.h"
#include "maps/grid.h"
#include "maps/grid_cells.h"
#include "maps/grid_export.h"
#include "maps/param_stats.h"
#include "workbook/folder_scan.h"
#include "workbook/sheet_readers.h"
#include "workbook/workbook.h"

namespace velmora::batch {

namespace fs = std::filesystem;

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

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

void read_row(study_row& row, const fs::path& relative, const study_options& options) {
    const auto wb = workbook::load_workbook(row.file);
    const std::string sheet_name = options.group + " - Fit Parameters";
    const workbook::sheet& sheet = wb->sheet_by_name(sheet_name);
    const workbook::fit_param_table table = workbook::build_fit_param_lookup(sheet);
    const workbook::col_map columns = workbook::get_fit_param_columns(sheet, wb->date1904());
    const workbook::valid_pixels valid = workbook::build_valid_pixels(sheet);
    std::optional<workbook::valid_pixels> passing;
    if (options.filter.in_use()) passing = apply_filter(options.filter, table, columns).passing;

    row.pixels = table.size();
    row.valid = valid.size();
    std::size_t passing_count = 0;
    for (const auto& pixel : valid) {
        if (!passing || passing->contains(pixel)) ++passing_count;
    }
    row.passing = passing_count;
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
    const value_summary s = summarize_values(std::move(values));
    row.mean = s.mean;
    row.median = s.median;
    row.sd = s.sd;
    row.iqr = s.iqr;
    if (options.maps_dir) {
        write_map(map_path(*options.maps_dir, relative, options), table, columns,
                  passing ? &*passing : nullptr, options);
    }
}

}  // namespace

bool is_study_group(std::string_view group) {
    return group == "CF" || group == "ACF1" || group == "ACF2";
}

value_summary summarize_values(std::vector<double> values) {
    std::erase_if(values, [](double v) { return std::isnan(v); });
    value_summary s{nan, nan, nan, nan};
    const std::size_t n = values.size();
    if (n == 0) return s;
    double sum = 0.0;
    for (double v : values) sum += v;
    s.mean = sum / static_cast<double>(n);
    if (n > 1) {
        // Two passes: the sum of squared deviations from the mean, not the difference of two
        // large sums, which loses the digits of a parameter like D at 1e-12.
        double squares = 0.0;
        for (double v : values) squares += (v - s.mean) * (v - s.mean);
        s.sd = std::sqrt(squares / static_cast<double>(n - 1));
    }
    std::sort(values.begin(), values.end());
    s.median = maps::quantile_sorted(values, 0.5);
    s.iqr = maps::quantile_sorted(values, 0.75) - maps::quantile_sorted(values, 0.25);
    return s;
}

fs::path map_path(const fs::path& maps_dir, const fs::path& relative,
                  const study_options& options) {
    std::string parameter = options.parameter;
    std::replace(parameter.begin(), parameter.end(), '/', '_');
    fs::path out = maps_dir / relative;
    out.replace_filename(relative.stem().string() + "_" + options.group + "_" + parameter + ".tif");
    return out;
}

std::vector<study_row> study_rows(const fs::path& folder, const study_options& options) {
    check_folder(folder);
    const std::vector<workbook::found_file> files = workbook::scan_folder(folder);
    std::vector<study_row> rows;
    rows.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        study_row& row = rows.emplace_back();
        row.file = files[i].path;
        fs::path relative = files[i].path.lexically_relative(folder);
        if (relative.empty()) relative = files[i].name;
        row.path = workbook::display_name(relative.generic_string());
        const auto first = relative.begin();
        row.condition =
            std::next(first) == relative.end() ? "(top)" : workbook::display_name(first->string());
        if (options.progress) options.progress(i, files.size(), row.path);
        try {
            read_row(row, relative, options);
        } catch (const std::bad_alloc&) {
            row.error = row.file.string() + ": not enough memory to read the workbook";
        } catch (const std::exception& e) {
            // The reader's and the writers' errors name the file already.
            row.error = e.what();
        }
    }
    return rows;
}

std::string study_csv(const std::vector<study_row>& rows) {
    std::string out =
        "path,condition,pixels,valid pixels,passing pixels,mean,median,SD,IQR,error\r\n";
    for (const study_row& r : rows) {
        out += data_export::csv_field(r.path) + ',' + data_export::csv_field(r.condition) + ',';
        for (const auto& n : {r.pixels, r.valid, r.passing}) {
            if (n) out += std::to_string(*n);
            out += ',';
        }
        for (double v : {r.mean, r.median, r.sd, r.iqr}) out += data_export::number_field(v) + ',';
        out += data_export::csv_field(r.error) + "\r\n";
    }
    return out;
}

}  // namespace velmora::batch
