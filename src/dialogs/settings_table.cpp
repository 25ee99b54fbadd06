/*
 * Builds the text table behind the settings sheet and looks cells up in it. Both builders append
 * row by row to one flat list of cells and note in row_start where each row begins, so a lookup
 * narrows to one row's slice and searches only that. The source is the loaded sheet if it was
 * read, otherwise the name/value pairs.
 */
#include "dialogs/settings_table.h"

#include <algorithm>

#include "workbook/cell_text.h"

namespace velmora::dialogs {

std::string_view settings_table::text(std::uint32_t row, std::uint32_t col) const {
    if (row >= rows || col >= columns) return {};
    // With two cells in row 0, none in row 1 and one in row 2, row_start is {0, 2, 2, 3}: row 1
    // gets the empty range 2..2 and finds nothing. The binary search needs each slice sorted by
    // column.
    const auto first = cells.begin() + row_start[row];
    const auto last = cells.begin() + row_start[row + 1];
    const auto it = std::lower_bound(
        first, last, col, [](const cell& c, std::uint32_t wanted) { return c.col < wanted; });
    if (it == last || it->col != col) return {};
    return it->text;
}

settings_table read_settings_table(const workbook::sheet& sheet, bool date1904) {
    settings_table table;
    table.rows = sheet.row_count();
    if (table.rows == 0) return table;
    table.columns = sheet.row(0).size();
    table.row_start.reserve(table.rows + 1);
    for (std::uint32_t r = 0; r < table.rows; ++r) {
        table.row_start.push_back(static_cast<std::uint32_t>(table.cells.size()));
        const workbook::row_view row = sheet.row(r);
        // Walking the stored cells instead of at(0..size) keeps a sparse row cheap; positions
        // with nothing stored read as empty either way.
        for (const workbook::stored_cell& stored : row) {
            if (stored.col >= table.columns) continue;
            std::string text = workbook::cell_text(row.value(stored), date1904);
            if (!text.empty()) table.cells.push_back({stored.col, std::move(text)});
        }
    }
    // The closing offset gives the last row its end, as text() reads row_start[row + 1].
    table.row_start.push_back(static_cast<std::uint32_t>(table.cells.size()));
    return table;
}

settings_table settings_table_of(const model::export_model& m) {
    if (m.book().sheet_read(fcs::settings_sheet)) {
        return read_settings_table(m.book().sheet_by_name(fcs::settings_sheet), m.date1904());
    }
    settings_table table;
    const fcs::settings& pairs = m.settings();
    // Leaves row_start empty, which is fine because text() checks rows first.
    if (pairs.empty()) return table;
    table.rows = static_cast<std::uint32_t>(pairs.size());
    table.columns = 2;
    for (const auto& [name, value] : pairs) {
        table.row_start.push_back(static_cast<std::uint32_t>(table.cells.size()));
        if (!name.empty()) table.cells.push_back({0, name});
        if (!value.empty()) table.cells.push_back({1, value});
    }
    table.row_start.push_back(static_cast<std::uint32_t>(table.cells.size()));
    return table;
}

}  // namespace velmora::dialogs
