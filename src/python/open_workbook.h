// Opening a workbook for Python: the checks that turn a file that cannot be opened into the
// OSError a Python programmer expects, and the choice of sheets.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "model/export_model.h"
#include "workbook/workbook.h"

namespace velmora::python {

// A path that cannot be opened at all, with the errno value that says why (ENOENT, EACCES,
// EISDIR, ENOTDIR, ...); the module raises it as OSError, which picks FileNotFoundError,
// PermissionError and the like from the number.
class open_failure : public std::runtime_error {
public:
    open_failure(int error, std::filesystem::path path);
    int error() const { return error_; }
    const std::filesystem::path& path() const { return path_; }

private:
    int error_;
    std::filesystem::path path_;
};

enum class path_kind { file, folder };

// Throws open_failure unless `path` is there, is a `kind` (links followed) and, for a file, can
// be opened for reading. Anything else that is not a regular file (a pipe, a device) passes, for
// the reader to refuse with its own words.
void check_openable(const std::filesystem::path& path, path_kind kind);

// A loaded workbook, the sheets a script may see of it, in workbook order, and its export model,
// which derives each part once however many threads ask, so that the export functions give the
// viewer's numbers and a second call reads no sheet again.
struct loaded_workbook {
    std::shared_ptr<const workbook::workbook> book;
    std::vector<const workbook::sheet*> sheets;
    std::shared_ptr<const model::export_model> model;

    const workbook::sheet* find(std::string_view name) const;
};

// Loads the file (check_openable first) and keeps the named sheets, or all when `sheets` is none.
// A name the workbook lacks is a workbook_error naming the file and the sheet. Throws
// open_failure and workbook_error.
// `keep_going`, asked a few times a second on the calling thread, stops the load by answering
// false (workbook_error of kind cancelled).
loaded_workbook open_workbook(const std::filesystem::path& path,
                              const std::optional<std::vector<std::string>>& sheets,
                              const std::function<bool()>& keep_going = {});

}  // namespace velmora::python
