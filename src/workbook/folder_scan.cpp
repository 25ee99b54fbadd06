/*
 * Walks a folder tree through the POSIX directory calls, collecting files with a workbook's name
 * ending, and turns raw name bytes into UTF-8 for display. The walk takes folders from a stack,
 * checks each one's device and inode against those already visited, and sorts its entries through
 * classify into found files and sub-folders to walk later. Names stay raw bytes during the walk;
 * display_name is a separate conversion.
 */
#include "workbook/folder_scan.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <set>
#include <utility>

namespace velmora::workbook {

namespace {

// Strict UTF-8: no overlong forms, no surrogates, nothing beyond U+10FFFF.
bool is_utf8(std::string_view s) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = byte(i);
        std::size_t n = 0;
        unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            n = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 2;
            // 0xE0 followed by 0x80..0x9F would be an overlong form of a character below U+0800;
            // 0xED followed by 0xA0 or more would be a surrogate.
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        if (i + n >= s.size()) return false;  // cut short
        if (byte(i + 1) < lo || byte(i + 1) > hi) return false;
        for (std::size_t k = 2; k <= n; ++k) {
            if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return false;
        }
        i += n + 1;
    }
    return true;
}

enum class entry_kind { file, folder, link_to_folder };

// Relies on d_type where the file system fills it in, which spares a stat call. DT_UNKNOWN is
// settled with lstat so that a link is seen as a link, not as its target; the nested call passes
// DT_LNK and so recurses no further.
entry_kind classify(const std::filesystem::path& path, unsigned char d_type) {
    struct stat st {};
    switch (d_type) {
        case DT_DIR:
            return entry_kind::folder;
        case DT_LNK:
            // A dangling link, or one to anything but a folder, counts as a file.
            return (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                       ? entry_kind::link_to_folder
                       : entry_kind::file;
        case DT_UNKNOWN:
            if (::lstat(path.c_str(), &st) != 0) return entry_kind::file;
            if (S_ISDIR(st.st_mode)) return entry_kind::folder;
            if (S_ISLNK(st.st_mode)) return classify(path, DT_LNK);
            return entry_kind::file;
        default:
            return entry_kind::file;
    }
}

}  // namespace

std::string display_name(std::string_view bytes) {
    if (is_utf8(bytes)) return std::string(bytes);
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            text += ch;
        } else {
            // For 0xE9, the top two bits are 3 and give 0xC3, the low six are 0x29 and give 0xA9:
            // "é" in UTF-8.
            text += static_cast<char>(0xC0 | c >> 6);
            text += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return text;
}

bool is_workbook_name(std::string_view name) {
    return name.ends_with(".xlsx") || name.ends_with(".xlsm");
}

std::vector<found_file> scan_folder(const std::filesystem::path& root) {
    std::vector<unreadable_folder> passed_over;
    return scan_folder(root, passed_over);
}

std::vector<found_file> scan_folder(const std::filesystem::path& root,
                                    std::vector<unreadable_folder>& unreadable) {
    std::vector<found_file> found;
    std::set<std::pair<dev_t, ino_t>> seen;
    // Folders still to walk, the next one last; an explicit stack so depth costs no call stack.
    std::vector<std::filesystem::path> pending{root};
    while (!pending.empty()) {
        std::filesystem::path folder = std::move(pending.back());
        pending.pop_back();

        DIR* dir = ::opendir(folder.c_str());
        if (dir == nullptr) {
            unreadable.push_back({std::move(folder), errno});
            continue;
        }
        struct stat st {};
        // The identity is taken from the open handle, so it belongs to the very folder about to be
        // read, whatever path led there. If fstat fails, the folder is walked without the check.
        if (::fstat(::dirfd(dir), &st) == 0 && !seen.emplace(st.st_dev, st.st_ino).second) {
            ::closedir(dir);
            continue;
        }
        std::vector<std::filesystem::path> subfolders;
        while (const dirent* e = ::readdir(dir)) {
            // This view points into the directory entry, which the next readdir may overwrite, so
            // whatever outlives this pass copies it.
            const std::string_view name(e->d_name);
            // Following ".." would lead the walk out above `root`.
            if (name == "." || name == "..") continue;
            // A link that is not a workbook name matters neither as a file nor as a folder.
            if (e->d_type == DT_LNK && !is_workbook_name(name)) continue;
            std::filesystem::path path = folder / std::string(name);
            switch (classify(path, e->d_type)) {
                case entry_kind::folder:
                    subfolders.push_back(std::move(path));
                    break;
                case entry_kind::link_to_folder:
                    break;
                case entry_kind::file:
                    if (is_workbook_name(name))
                        found.push_back({std::string(name), std::move(path)});
                    break;
            }
        }
        ::closedir(dir);
        // Pushed in reverse because the stack is popped from the back: sub-folders listed as a, b
        // go on as b, a, so a and everything below it is walked before b.
        pending.insert(pending.end(), std::make_move_iterator(subfolders.rbegin()),
                       std::make_move_iterator(subfolders.rend()));
    }
    return found;
}

}  // namespace velmora::workbook
