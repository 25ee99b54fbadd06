/*
 * Builds workbooks in memory from tables of mem_cell, so that a test can have sheet contents
 * without writing or parsing an xlsx file. The mc functions make single cells, the functions from
 * settings_sheet down arrange cells into tables laid out like an export's, and make_owned_workbook
 * feeds such tables cell by cell to a sheet_builder. make_workbook hands the result on as a shared
 * pointer, and make_model puts an export_model on top of that. A row or text over the limits ends
 * in std::invalid_argument.
 */
#include "support/memory_workbook.h"

#include <algorithm>
#include <stdexcept>

#include "workbook/cell_ref.h"
#include "xlsx_writer/sample_export.h"

namespace velmora::test {

namespace mc {
mem_cell absent() { return {}; }
mem_cell styled() {
    mem_cell c;
    c.presence = mem_cell::what::styled;
    return c;
}
mem_cell number(double v) { return mem_cell(v); }
mem_cell text(std::string t) { return mem_cell(std::move(t)); }
// Built as a number and then relabelled; make_owned_workbook reads any number but 0 as true.
mem_cell boolean(bool v) {
    mem_cell c(v ? 1.0 : 0.0);
    c.kind = workbook::cell_kind::boolean;
    return c;
}
mem_cell date(double serial) {
    mem_cell c(serial);
    c.kind = workbook::cell_kind::date;
    return c;
}
mem_cell formula(std::string f) {
    // "SUM(A1)" and "=SUM(A1)" both become "=SUM(A1)", the form in which a loaded workbook gives
    // formulas.
    mem_cell c(f.starts_with('=') ? std::move(f) : "=" + f);
    c.kind = workbook::cell_kind::formula;
    return c;
}
mem_cell error(std::string e) {
    mem_cell c(std::move(e));
    c.kind = workbook::cell_kind::error;
    return c;
}
}  // namespace mc

std::shared_ptr<workbook::workbook> make_workbook(const std::vector<mem_sheet>& sheets,
                                                  const std::string& path, bool date1904) {
    return make_owned_workbook(sheets, path, date1904);
}

std::shared_ptr<const model::export_model> make_model(const std::vector<mem_sheet>& sheets,
                                                      const std::string& path, bool date1904) {
    return std::make_shared<const model::export_model>(make_workbook(sheets, path, date1904));
}

std::unique_ptr<workbook::workbook> make_owned_workbook(const std::vector<mem_sheet>& sheets,
                                                        const std::string& path, bool date1904) {
    using workbook::cell_kind;
    using workbook::sheet_builder;
    auto wb = std::make_unique<workbook::workbook>(path, date1904);
    wb->reserve_sheets(sheets.size());

    for (const mem_sheet& ms : sheets) {
        sheet_builder sb;
        for (std::uint32_t r = 0; r < ms.rows.size(); ++r) {
            const mem_row& row = ms.rows[r];
            if (row.size() > workbook::max_sheet_columns)
                throw std::invalid_argument("memory workbook: row too wide");
            for (std::uint32_t c = 0; c < row.size(); ++c) {
                const mem_cell& mcell = row[c];
                // An absent cell adds nothing but still uses up its column, so the cells after it
                // keep their positions.
                if (mcell.presence == mem_cell::what::absent) continue;
                if (mcell.presence == mem_cell::what::styled) {
                    sb.add(r, c, sheet_builder::styled());
                    continue;
                }
                switch (mcell.kind) {
                    case cell_kind::text:
                    case cell_kind::formula:
                    case cell_kind::error:
                        // 0xFFFFFF is 16777215 bytes; a text of just that length is still taken.
                        // The formula's equals sign counts too.
                        if (mcell.text.size() > 0xFFFFFF)
                            throw std::invalid_argument("memory workbook: text too long");
                        sb.add(r, c, sb.text(mcell.kind, mcell.text));
                        break;
                    case cell_kind::boolean:
                        sb.add(r, c, sheet_builder::boolean(mcell.number != 0));
                        break;
                    case cell_kind::date:
                        sb.add(r, c, sb.date(mcell.number));
                        break;
                    // Present but without a value, so it ends up the same as a styled cell.
                    case cell_kind::empty:
                        sb.add(r, c, sheet_builder::styled());
                        break;
                    case cell_kind::number:
                        sb.add(r, c, workbook::slot::number(mcell.number));
                        break;
                }
            }
        }
        wb->add_sheet(sb.finish(ms.name));
    }
    return wb;
}

mem_sheet settings_sheet() {
    return {"Experimental settings",
            {{"Parameter Name", "Parameter Value"},
             {"Binning", "1 x 1"},
             {"CCF", "0 x 0"},
             {"Pixel size", "24.0"},
             {"Correlator P", "16"},
             {"Correlator Q", "8"},
             {"Frame time", "0.001"},
             {"Fit model", "ITIR-FCS (2D)"}}};
}

// Lags 0 and 1e-6 give the rows 0, 0, 1 and 1, 1e-6, 1 under the headings: serial numbers count
// from 0 and the bin width is 1 throughout.
mem_sheet lag_time_sheet(const std::vector<double>& lags_with_zero) {
    mem_sheet s{"Lag Time", {{"S/N", "LagTime", "Bin width"}}};
    for (std::size_t i = 0; i < lags_with_zero.size(); ++i)
        s.rows.push_back({static_cast<double>(i), lags_with_zero[i], 1.0});
    return s;
}

std::string coord_label(std::int64_t x, std::int64_t y) {
    return "(" + std::to_string(x) + ", " + std::to_string(y) + ")";
}

// No heading row, as in the export; curves may differ in length, and a repeated pixel gives a
// repeated row.
mem_sheet curve_sheet(const std::string& name, const std::vector<pixel_curve>& curves) {
    mem_sheet s{name, {}};
    for (const pixel_curve& pc : curves) {
        mem_row row{coord_label(pc.x, pc.y)};
        for (double v : pc.values) row.emplace_back(v);
        s.rows.push_back(std::move(row));
    }
    return s;
}

mem_sheet fit_param_sheet(const std::vector<pixel_params>& pixels) {
    mem_row header;
    for (const char* h : xlsx_writer::fit_param_headers()) header.emplace_back(h);
    mem_sheet s{std::string(fcs::fit_param_sheet), {std::move(header)}};
    for (const pixel_params& pp : pixels) {
        mem_row row{coord_label(pp.x, pp.y)};
        // Pads to 13 parameters and ignores those beyond: two given fill columns 1 and 2, and 3 to
        // 13 get 0. The flag after them thus stays at index 14, column O.
        for (std::size_t c = 1; c < 14; ++c)
            row.emplace_back(c - 1 < pp.params.size() ? pp.params[c - 1] : 0.0);
        row.emplace_back(pp.valid ? 1.0 : 0.0);
        s.rows.push_back(std::move(row));
    }
    return s;
}

}  // namespace velmora::test
