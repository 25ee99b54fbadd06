// The zip container of a workbook: the central directory and the inflation of one entry, with
// the size limits that keep a hostile file from exhausting memory.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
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
    archive(const archive&) = delete;  // the name index points into entries_
    archive& operator=(const archive&) = delete;
    archive(archive&&) = default;

    const std::vector<entry>& entries() const { return entries_; }
    const entry* find(std::string_view name) const;  // exact name; null if absent

    // Part names in a package are case-insensitive; an exact match is preferred.
    const entry* find_part(std::string_view name) const;

    // The entry's raw compressed data (after the local header).
    std::string_view raw_data(const entry& e) const;

    // Inflates the whole entry and checks its CRC. Throws workbook_error when the data is damaged
    // or would exceed `limit` bytes.
    std::string inflate(const entry& e, std::uint64_t limit) const;

    const std::string& file_name() const { return file_name_; }

private:
    std::string_view bytes_;
    std::string file_name_;
    std::vector<entry> entries_;
    // Indexes into entries_ by exact and by lower-case name; the first entry of a name wins.
    std::unordered_map<std::string_view, std::size_t> by_name_;
    std::unordered_map<std::string, std::size_t> by_lower_name_;
};

// A cap on the bytes inflated from one archive, shared by the threads that inflate its entries.
struct inflate_budget {
    std::uint64_t limit = 0;
    std::string reason;  // how the limit was chosen, for the message
    std::atomic<std::uint64_t> used{0};
};

// Inflates one entry piece by piece, so that a sheet of any size is parsed without holding its
// XML whole. Checks the claimed size and the CRC when the end is reached.
class entry_reader {
public:
    // With `release_input`, input pages already consumed are handed back to the system: for
    // bytes that belong to the loader and are read exactly once.
    entry_reader(const archive& a, const entry& e, inflate_budget& budget,
                 bool release_input = false);
    ~entry_reader();
    entry_reader(const entry_reader&) = delete;
    entry_reader& operator=(const entry_reader&) = delete;

    // Fills up to `cap` bytes; returns 0 only at the end, after the size and CRC checks.
    std::size_t read(char* dst, std::size_t cap);

    std::uint64_t produced() const { return produced_; }
    std::uint64_t consumed() const;  // compressed bytes used so far

private:
    struct state;
    void fail(const std::string& cause) const;
    void release_consumed(bool all);

    const archive& archive_;
    const entry& entry_;
    inflate_budget& budget_;
    std::string_view input_;
    std::unique_ptr<state> state_;
    std::uint64_t produced_ = 0;
    std::uint64_t released_ = 0;
    std::uint32_t crc_ = 0;
    bool release_input_ = false;
    bool done_ = false;
};

// Physical memory of this machine in bytes (0 if unknown).
std::uint64_t physical_memory();

}  // namespace velmora::workbook::zip
