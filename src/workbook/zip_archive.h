// The zip container of a workbook: the central directory and the inflation of one entry, with
// the size limits that keep a hostile file from exhausting memory.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::workbook::zip {

struct entry {
    std::string name;
    std::uint16_t method = 0;  // 0 stored, 8 deflate
    std::uint32_t crc32 = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t uncompressed_size = 0;  // as claimed by the directory
    std::uint64_t local_header_offset = 0;
};

class archive {
public:
    // `bytes` must outlive the archive. Throws workbook_error naming `file_name`.
    archive(std::string_view bytes, std::string file_name);

    const std::vector<entry>& entries() const { return entries_; }
    const entry* find(std::string_view name) const;  // exact name; null if absent

    // The entry's raw compressed data (after the local header).
    std::string_view raw_data(const entry& e) const;

    // Inflates the whole entry and checks its CRC. Throws workbook_error when the data is damaged
    // or would exceed `limit` bytes.
    std::string inflate(const entry& e, std::uint64_t limit) const;

private:
    std::string_view bytes_;
    std::string file_name_;
    std::vector<entry> entries_;
};

}  // namespace velmora::workbook::zip
