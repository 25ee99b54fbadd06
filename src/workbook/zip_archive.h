// The zip container of a workbook: the central directory and the inflation of one entry, with
// the size limits that keep a hostile file from exhausting memory.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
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

// Where an archive's bytes are: in memory that the caller keeps, or in an open file that is read
// piece by piece. Reading the file instead of mapping it means that a file cut short while we
// read gives an error rather than a crash, and that its pages never count against our memory.
class byte_source {
public:
    // Reads like pread(2): the bytes read, 0 at the end of the file, or -1 with errno set.
    using read_fn = std::function<long(int fd, char* dst, std::size_t n, std::uint64_t offset)>;

    explicit byte_source(std::string_view bytes) : bytes_(bytes), size_(bytes.size()) {}
    // `read` stands in for pread, so that tests can make reads fail.
    byte_source(int fd, std::uint64_t size, read_fn read = {})
        : fd_(fd), size_(size), read_(std::move(read)) {}

    std::uint64_t size() const { return size_; }
    bool in_memory() const { return fd_ < 0; }
    std::string_view memory() const { return bytes_; }  // in_memory() only
    // Copies [offset, offset + n). Returns 0, or why it could not: the errno of a read that
    // failed, or ended_early when the file ends first.
    int read(std::uint64_t offset, char* dst, std::size_t n) const;
    static constexpr int ended_early = -1;

private:
    std::string_view bytes_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
    read_fn read_;
};

// Why a read of the file failed, for messages: the system's reason ("Input/output error"), or
// that the file changed or was cut short while it was read.
std::string read_failure(int code);

class archive {
public:
    // `bytes` must outlive the archive. Throws workbook_error naming `file_name`.
    archive(std::string_view bytes, std::string file_name);
    // `source` must outlive the archive.
    archive(const byte_source& source, std::string file_name);
    archive(const archive&) = delete;  // the name index points into entries_
    archive& operator=(const archive&) = delete;

    const std::vector<entry>& entries() const { return entries_; }
    const entry* find(std::string_view name) const;  // exact name; null if absent

    // Part names in a package are case-insensitive; an exact match is preferred.
    const entry* find_part(std::string_view name) const;

    // Where the entry's compressed data lies in the file (after the local header); checks the
    // header, the method and the sizes.
    std::uint64_t data_offset(const entry& e) const;
    const byte_source& source() const { return source_; }

    // Inflates the whole entry and checks its CRC. Throws workbook_error when the data is damaged
    // or would exceed `limit` bytes.
    std::string inflate(const entry& e, std::uint64_t limit) const;

    const std::string& file_name() const { return file_name_; }

private:
    void read_directory();

    byte_source own_source_{std::string_view{}};
    const byte_source& source_;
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
    entry_reader(const archive& a, const entry& e, inflate_budget& budget);
    ~entry_reader();
    entry_reader(const entry_reader&) = delete;
    entry_reader& operator=(const entry_reader&) = delete;

    // Fills up to `cap` bytes; returns 0 only at the end, after the size and CRC checks.
    std::size_t read(char* dst, std::size_t cap);

    std::uint64_t produced() const { return produced_; }
    std::uint64_t consumed() const;  // compressed bytes used so far

private:
    struct state;
    [[noreturn]] void fail(const std::string& cause) const;
    // Points the inflater at the next input; false at the end of the entry's data.
    bool refill();

    const archive& archive_;
    const entry& entry_;
    inflate_budget& budget_;
    std::uint64_t data_offset_ = 0;
    std::uint64_t fed_ = 0;          // compressed bytes handed to the inflater so far
    std::string_view memory_;        // the whole compressed data, when the archive is in memory
    std::unique_ptr<char[]> input_;  // pieces read from the file otherwise
    std::unique_ptr<state> state_;
    std::uint64_t produced_ = 0;
    std::uint32_t crc_ = 0;
    bool done_ = false;
};

// Physical memory of this machine in bytes (0 if unknown).
std::uint64_t physical_memory();

}  // namespace velmora::workbook::zip
