// Reading a workbook file: the zip directory, the package's small parts, then every sheet (or
// those asked for) inflated and parsed on every core at once into the cell model.
#pragma once

#include <atomic>
#include <cstdint>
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

// Memory for cells that several loads running at once share, so that together they stay within
// what one load may take: each load charges its cells here as it reads them, besides its own
// cap, and gives its charge back when it ends, whether it succeeded or not.
struct memory_budget {
    explicit memory_budget(std::uint64_t limit_bytes) : limit(limit_bytes) {}
    const std::uint64_t limit;
    std::atomic<std::uint64_t> used{0};
    // Loads refused because of the others' charges: such a load may fit when read alone.
    std::atomic<std::uint64_t> refusals{0};
    // The most that was charged at once, for tests and benchmarks.
    std::atomic<std::uint64_t> peak{0};
};

// Half of this machine's memory: what one load's cells may take.
std::uint64_t cell_memory_limit();

struct load_options {
    // Only these sheets are inflated and parsed; the rest are listed by name but hold nothing.
    // Names the file does not hold are passed over. Every sheet when unset.
    std::optional<std::vector<std::string>> sheets;
    // Takes the fraction done, 0..1, on the calling thread, a few times a second; returning false
    // stops the load, which ends its threads and throws workbook_error of kind cancelled.
    std::function<bool(double)> progress;
    // Shared with other loads running at once; a load past it fails as one past its own cap
    // does (workbook_error of kind too_large). None: the load has its own cap only.
    memory_budget* shared_memory = nullptr;
    // Threads the load runs on at most, the calling one included; 0 takes one per CPU the
    // process may use (shell::usable_cpus). Loads running side by side share the CPUs.
    unsigned threads = 0;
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
