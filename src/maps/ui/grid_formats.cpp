/*
 * Packs the two export formats with callbacks that share ownership of the drawn grid, so the table
 * or image is made from it at export time, even after the caller has dropped its own pointer.
 */
#include "maps/ui/grid_formats.h"

#include "data_export/table.h"
#include "maps/grid_export.h"

namespace velmora::maps {

figure::data_format grid_csv_format(std::shared_ptr<const grid> drawn) {
    return figure::csv_format([drawn] { return grid_table(*drawn); });
}

figure::data_format grid_tiff_format(std::shared_ptr<const grid> drawn, const QString& metric) {
    return {QStringLiteral("32-bit float TIFF image (*.tif *.tiff)"),
            QStringLiteral("tif"),
            {QStringLiteral("tiff")},
            [drawn, name = metric.toStdString()](const std::filesystem::path& p) {
                data_export::save_float_tiff(p, grid_image(*drawn, name));
            }};
}

}  // namespace velmora::maps
