// What commands share of the reader: the reading of whole numbers from entry fields, and how the
// command wrapper names a workbook error. The guard of commands that need an export is the
// model's (model::require_file).
#pragma once

#include <optional>

#include "shell/ui/app_state.h"

class QLineEdit;

namespace velmora::workbook {

// The entry's text, trimmed, as an optionally signed decimal integer; none for empty text or
// anything else. A number beyond 64 bits is held at the nearest 64-bit limit. Never throws.
std::optional<long long> safe_int(const QLineEdit* entry);

// Lets the command wrapper name the file, sheet and cell of a workbook error.
void install_error_report(shell::app_state& state);

}  // namespace velmora::workbook
