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

namespace zip {
class byte_source;
}

// Reports the fraction done, 0..1, on the calling thread.
using progress_fn = std::function<void(double)>;

struct load_options {
    // Only these sheets are inflated and parsed; the rest are listed by name but hold nothing.
    // Names the file does not hold are passed over. Every sheet when unset.
    std::optional<std::vector<std::string>> sheets;
    // Takes the fraction done, 0..1, on the calling thread, a few times a second; returning false
    // stops the load, which ends its threads and throws workbook_error of kind cancelled.
    std::function<bool(double)> progress;
};

// Reads the file and decodes its sheets. Throws workbook_error.
std::unique_ptr<workbook> load_workbook(const std::filesystem::path& file,
                                        const load_options& options);
std::unique_ptr<workbook> load_workbook(const std::filesystem::path& file,
                                        const progress_fn& progress = {});

// The same from bytes already in memory; `name` stands for the file in messages.
std::unique_ptr<workbook> load_workbook_from_memory(std::string_view bytes, const std::string& name,
                                                    const load_options& options);
std::unique_ptr<workbook> load_workbook_from_memory(std::string_view bytes, const std::string& name,
                                                    const progress_fn& progress = {});

// The same from any source of bytes, e.g. one whose reads fail on purpose.
std::unique_ptr<workbook> load_workbook_from_source(const zip::byte_source& source,
                                                    const std::string& name,
                                                    const load_options& options = {});

}  // namespace velmora::workbook
