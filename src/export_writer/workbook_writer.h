// An export model saved as a workbook in the exports' layout, so that Velmora (and any
// spreadsheet) opens it like an export: "Experimental settings", "Lag Time", every curve sheet
// of the groups with its "- Standard Deviation" sheet, a chosen parameter table per group as its
// "<group> - Fit Parameters" sheet, and "N&B". The exports' layout has no sheet for the mean
// intensity, so it is not written.
//
// Every number is written so that reading it gives back the same double. NaN and the
// infinities, which a number cell cannot hold, are written as the texts the exports use ("NaN",
// "Infinity", "-Infinity"); the reader takes them back as those values.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "fcs/export_names.h"
#include "model/export_model.h"

namespace velmora::export_writer {

struct save_options {
    // Per group (CF, ACF1, ACF2), the parameter table of the model (model::export_model::
    // tables(), a fit such as "Fit 1") written as that group's "<group> - Fit Parameters" sheet;
    // none writes no fit sheet for the group.
    std::array<std::optional<std::string>, fcs::group_count> fit_tables{};
    // Called now and then with the share done, 0..1, 1 just before the target is replaced;
    // answering false stops the save, which then throws export_error with the cause
    // "cancelled" and leaves the target as it was.
    std::function<bool(double)> progress;
};

// Writes `m` to `target` whole or not at all: the workbook is made in a temporary file and its
// bytes go to `target` through data_export::replace_file, so a failure leaves nothing behind and
// an existing target as it was. Numbers use "." whatever the locale. The model must be one made
// from arrays (a correlated stack): a workbook read from a file is saved as that file already.
// Throws data_export::export_error naming `target` (and the sheet and cell where a value does
// not fit the layout), also for a fit table the model lacks.
void save_workbook(const model::export_model& m, const std::filesystem::path& target,
                   const save_options& options = {});

}  // namespace velmora::export_writer
