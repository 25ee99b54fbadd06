// Finding workbook files below a folder, without widgets.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::workbook {

struct found_file {
    std::string name;            // bare file name, bytes as on disk
    std::filesystem::path path;  // the folder walked to joined with the name
};

// A file name's bytes as text (UTF-8) a person can read: the name itself when it is valid UTF-8,
// otherwise each byte as its Latin-1 character, as archives from older desktops spell names
// ("caf\xE9.xlsx" shows as "café.xlsx"). Distinct names that are not UTF-8 stay distinct; open
// files through the bytes, never through this text.
std::string display_name(std::string_view bytes);

// True for names ending in ".xlsx" or ".xlsm", compared case-sensitively.
bool is_workbook_name(std::string_view name);

// Walks `root` depth-first: a folder's own files first, then each sub-folder completely, in the
// order the file system lists them. Links to folders are not entered; any other entry that is not
// a folder counts as a file. Folders that cannot be read are passed over silently, and a folder
// reached a second time (a bind mount looping back) is not walked again.
std::vector<found_file> scan_folder(const std::filesystem::path& root);

// A folder the walk could not enter, with the system's error number.
struct unreadable_folder {
    std::filesystem::path path;
    int error = 0;
};

// The same walk, also naming each folder below `root` (or `root` itself) that could not be read,
// in the order the walk met them, for a caller that must not lose a folder without a word.
std::vector<found_file> scan_folder(const std::filesystem::path& root,
                                    std::vector<unreadable_folder>& unreadable);

}  // namespace velmora::workbook
