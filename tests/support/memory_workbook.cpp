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
    using workbook::cell_kind;
    auto wb = std::make_shared<workbook::workbook>();
    wb->path_ = path;
    wb->date1904_ = date1904;
    wb->sheets_.reserve(sheets.size());

    for (const mem_sheet& ms : sheets) {
        workbook::sheet& sh = wb->sheets_.emplace_back();
        sh.name_ = ms.name;
        sh.owner_ = wb.get();
        std::uint32_t last_row = 0, last_col = 0;
        for (std::uint32_t r = 0; r < ms.rows.size(); ++r) {
            const mem_row& row = ms.rows[r];
            if (row.size() > workbook::max_sheet_columns)
                throw std::invalid_argument("memory workbook: row too wide");
            for (std::uint32_t c = 0; c < row.size(); ++c) {
                const mem_cell& mcell = row[c];
                if (mcell.presence == mem_cell::what::absent) continue;
                workbook::stored_cell sc;
                sc.row = r;
                sc.col = static_cast<std::uint16_t>(c);
                if (mcell.presence == mem_cell::what::styled) {
                    sc.kind = cell_kind::empty;
                } else {
                    sc.kind = mcell.kind;
                    switch (mcell.kind) {
                        case cell_kind::text:
                        case cell_kind::formula:
                        case cell_kind::error: {
                            if (mcell.text.size() > 0xFFFFFF)
                                throw std::invalid_argument("memory workbook: text too long");
                            const std::uint64_t offset = wb->pool_.size();
                            wb->pool_ += mcell.text;
                            sc.text_ref = offset << 24 | mcell.text.size();
                            break;
                        }
                        default:
                            sc.number = mcell.number;
                    }
                }
                sh.cells_.push_back(sc);
                last_row = std::max(last_row, r + 1);
                last_col = std::max(last_col, c + 1);
            }
        }
        sh.rows_ = last_row;
        sh.cols_ = last_col;
        if (last_row != 0) {
            // cells_ is already in (row, col) order; one offset per row plus the end.
            sh.row_start_.assign(last_row + 1, 0);
            std::size_t i = 0;
            for (std::uint32_t r = 0; r <= last_row; ++r) {
                while (i < sh.cells_.size() && sh.cells_[i].row < r) ++i;
                sh.row_start_[r] = static_cast<std::uint32_t>(i);
            }
        }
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

mem_sheet lag_time_sheet(const std::vector<double>& lags_with_zero) {
    mem_sheet s{"Lag Time", {{"S/N", "LagTime", "Bin width"}}};
    for (std::size_t i = 0; i < lags_with_zero.size(); ++i)
        s.rows.push_back({static_cast<double>(i), lags_with_zero[i], 1.0});
    return s;
}

std::string coord_label(std::int64_t x, std::int64_t y) {
    return "(" + std::to_string(x) + ", " + std::to_string(y) + ")";
}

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
    mem_sheet s{std::string(workbook::fit_param_sheet), {std::move(header)}};
    for (const pixel_params& pp : pixels) {
        mem_row row{coord_label(pp.x, pp.y)};
        for (std::size_t c = 1; c < 14; ++c)
            row.emplace_back(c - 1 < pp.params.size() ? pp.params[c - 1] : 0.0);
        row.emplace_back(pp.valid ? 1.0 : 0.0);
        s.rows.push_back(std::move(row));
    }
    return s;
}

}  // namespace velmora::test
