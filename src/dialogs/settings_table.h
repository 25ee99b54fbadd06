// The "Experimental settings" sheet as the text a reader sees in each cell.
//
// Only cells with text are kept: a sheet whose formatting stretches its used range over millions
// of cells costs no more than its filled ones. The table owns its text, so a window showing it
// does not keep a workbook alive after the next Select File has replaced it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/export_model.h"
#include "workbook/workbook.h"

namespace velmora::dialogs {

struct settings_table {
    struct cell {
        std::uint32_t col = 0;
        std::string text;
    };

    std::uint32_t rows = 0;
    std::uint32_t columns = 0;             // the sheet's width; every row has that many
    std::vector<std::uint32_t> row_start;  // rows + 1 offsets into `cells`
    std::vector<cell> cells;               // by row, then by column; only non-empty text

    // Empty for an empty cell and for a position outside the table.
    std::string_view text(std::uint32_t row, std::uint32_t col) const;
};

settings_table read_settings_table(const workbook::sheet& sheet, bool date1904);

// The settings of `m` as a table: its "Experimental settings" sheet cell by cell where a loaded
// sheet stands behind it, otherwise the name/value pairs a source gave, one row each. Throws the
// model's error for a sheet it lacks.
settings_table settings_table_of(const model::export_model& m);

}  // namespace velmora::dialogs
