// Reading a workbook file: the zip directory, the package's small parts, then every sheet (or
// those asked for) inflated and parsed on every core at once into the cell model.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "workbook/cell_model.h"
#include "workbook/workbook_error.h"

namespace velmora::workbook {

// Reports the fraction done, 0..1, on the calling thread. The load cannot be cancelled from here:
// it always runs to its end or to an error.
using progress_fn = std::function<void(double)>;

// Reads the file and decodes its sheets. Throws workbook_error.
std::unique_ptr<workbook> load_workbook(const std::filesystem::path& file,
                                        const progress_fn& progress = {});

// The same from bytes already in memory; `name` stands for the file in messages.
std::unique_ptr<workbook> load_workbook_from_memory(std::string_view bytes, const std::string& name,
                                                    const progress_fn& progress = {});

}  // namespace velmora::workbook
