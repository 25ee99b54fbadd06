/*
 * Describes the file formats offered for exporting a map, each pairing its file filter with a
 * function that produces the data. Nothing is computed when a format is made: the functions hold
 * the shared grid and read it when the export runs, so they see its values at that moment. The
 * valid-fits formats also hold their own copy of the failed mask and pass the grid through
 * valid_fits_only first. The grid pointer must not be null.
 */
#include "maps/ui/grid_formats.h"

#include "data_export/table.h"
#include "maps/grid_cells.h"
#include "maps/grid_export.h"

namespace velmora::maps {

figure::data_format grid_csv_format(std::shared_ptr<const grid> drawn) {
    // The captured pointer keeps the grid alive for as long as the format exists.
    return figure::csv_format([drawn] { return grid_table(*drawn); });
}

figure::data_format grid_tiff_format(std::shared_ptr<const grid> drawn, const QString& metric,
                                     std::optional<double> pixel_size_um, bool failed_known) {
    return {QStringLiteral("32-bit float TIFF image (*.tif *.tiff)"),
            QStringLiteral("tif"),
            {QStringLiteral("tiff")},
            [drawn, name = metric.toStdString(), pixel_size_um,
             failed_known](const std::filesystem::path& p) {
                data_export::float_image image = grid_image(*drawn, name, pixel_size_um);
                // Appended after grid_image has written its own description, so that text is kept
                // and this line follows it.
                if (failed_known) {
                    image.description +=
                        "Failed fits (fit status not 1) mapped with their values\n";
                }
                data_export::save_float_tiff(p, image);
            }};
}

figure::data_format grid_valid_csv_format(std::shared_ptr<const grid> drawn,
                                          std::vector<bool> failed) {
    // The mask is captured by value, so later changes to the caller's vector do not reach the
    // export.
    figure::data_format format = figure::csv_format(
        [drawn, failed] { return grid_table(valid_fits_only(*drawn, failed), true); });
    // Only the filter text differs from the plain CSV format, which keeps the two entries apart in
    // a list.
    format.filter = QStringLiteral("CSV table, valid fits only (*.csv)");
    return format;
}

figure::data_format grid_valid_tiff_format(std::shared_ptr<const grid> drawn,
                                           std::vector<bool> failed, const QString& metric,
                                           std::optional<double> pixel_size_um) {
    return {QStringLiteral("32-bit float TIFF image, valid fits only (*.tif *.tiff)"),
            QStringLiteral("tif"),
            {QStringLiteral("tiff")},
            [drawn, failed, name = metric.toStdString(),
             pixel_size_um](const std::filesystem::path& p) {
                data_export::save_float_tiff(
                    p, grid_image(valid_fits_only(*drawn, failed), name, pixel_size_um, true));
            }};
}

std::vector<figure::data_format> grid_formats(std::shared_ptr<const grid> drawn,
                                              const std::vector<bool>& failed,
                                              const QString& metric,
                                              std::optional<double> pixel_size_um) {
    std::vector<figure::data_format> formats{
        grid_csv_format(drawn), grid_tiff_format(drawn, metric, pixel_size_um, !failed.empty())};
    // An empty mask means the failed fits are not known. A mask of 12 cells, all false, is not
    // empty and still gives four formats.
    if (!failed.empty()) {
        formats.push_back(grid_valid_csv_format(drawn, failed));
        formats.push_back(grid_valid_tiff_format(drawn, failed, metric, pixel_size_um));
    }
    return formats;
}

}  // namespace velmora::maps
