// Builds a loaded workbook directly in memory, cell by cell, so that tests of the readers and the
// commands can state exactly what a sheet holds without writing and loading a file.
//
//   auto wb = velmora::test::make_workbook({
//       {"Lag Time", {{"S/N", "LagTime"}, {0, 0.0}, {1, 1e-6}}},
//       {"CF", {{"(0, 0)", 1.0, 2.0, {}, mc::text("  ")}}},
//   });
//
// A default-constructed cell ({}) is absent: nothing is stored there, as for a gap in the file.
// `styled()` stores a formatting-only cell, which widens the used range but holds no value.
#pragma once

// Qt's moc reads this header through the tests and cannot parse <concepts>.
#ifndef Q_MOC_RUN
#include <concepts>
#endif
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fcs/sheet_readers.h"
#include "model/export_model.h"
#include "workbook/workbook.h"

namespace velmora::test {

struct mem_cell {
    enum class what : std::uint8_t { absent, styled, value };

    what presence = what::absent;
    workbook::cell_kind kind = workbook::cell_kind::empty;
    double number = 0.0;
    std::string text;

    mem_cell() = default;
    mem_cell(double v) : presence(what::value), kind(workbook::cell_kind::number), number(v) {}
    template <std::integral T>
    mem_cell(T v) : mem_cell(static_cast<double>(v)) {}
    mem_cell(bool) = delete;  // use mc::boolean: a truth value is not the number 1
    mem_cell(const char* t) : presence(what::value), kind(workbook::cell_kind::text), text(t) {}
    mem_cell(std::string t)
        : presence(what::value), kind(workbook::cell_kind::text), text(std::move(t)) {}
};

// Cells of the kinds that have no literal of their own. Truth values are spelt out on purpose:
// an implicit bool would swallow pointers and ints.
namespace mc {
mem_cell absent();
mem_cell styled();
mem_cell number(double v);
mem_cell text(std::string t);
mem_cell boolean(bool v);
mem_cell date(double serial);
mem_cell formula(std::string f);  // "=" is prefixed unless already there
mem_cell error(std::string e);    // e.g. "#N/A"
}  // namespace mc

using mem_row = std::vector<mem_cell>;

struct mem_sheet {
    std::string name;
    std::vector<mem_row> rows;  // row 1 first; rows may differ in length
};

// The sheets in workbook order. `path` stands for the file in error messages.
std::shared_ptr<workbook::workbook> make_workbook(const std::vector<mem_sheet>& sheets,
                                                  const std::string& path = "memory.xlsx",
                                                  bool date1904 = false);
// The export of those sheets, as a command finds it loaded (app_state::model).
std::shared_ptr<const model::export_model> make_model(const std::vector<mem_sheet>& sheets,
                                                      const std::string& path = "memory.xlsx",
                                                      bool date1904 = false);
// The same, owned alone, as Select File's read gives a workbook.
std::unique_ptr<workbook::workbook> make_owned_workbook(const std::vector<mem_sheet>& sheets,
                                                        const std::string& path = "memory.xlsx",
                                                        bool date1904 = false);

// ---- Sheets in the layout of a real export, for tests of the commands ----

// "Experimental settings" with a header row and a few text-valued settings.
mem_sheet settings_sheet();

// "Lag Time": header S/N | LagTime | Bin width, then one row per channel (index, lag, 1).
// Pass every channel's lag including the leading 0 that the readers drop.
mem_sheet lag_time_sheet(const std::vector<double>& lags_with_zero);

// A curve sheet ("CF", "CF - Fit Functions", ...): no header, column A "(x, y)", then the values
// of channel 0 onward. Pass channel 0 too; the readers drop it.
struct pixel_curve {
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::vector<double> values;
};
mem_sheet curve_sheet(const std::string& name, const std::vector<pixel_curve>& curves);

// "CF - Fit Parameters": the real header (xlsx_writer::fit_param_headers) and one row per pixel.
// `params` fills columns B on (missing ones are 0); `valid` goes to column O as 1.0 or 0.0.
struct pixel_params {
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::vector<double> params;
    bool valid = true;
};
mem_sheet fit_param_sheet(const std::vector<pixel_params>& pixels);

// "(x, y)" as the exports write it.
std::string coord_label(std::int64_t x, std::int64_t y);

}  // namespace velmora::test
