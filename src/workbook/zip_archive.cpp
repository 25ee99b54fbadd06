/*
 * Opens a zip package held in memory or in a file and hands out its entries, checked against the
 * sizes and CRCs the central directory claims. Both archive constructors run read_directory, which
 * finds the end record near the end of the package and fills entries_ and the two name maps that
 * find and find_part search. Either way of unpacking passes data_offset first: archive::inflate
 * returns an entry whole, while entry_reader delivers it in pieces and charges a budget. A
 * reader's caller must go on until read returns 0, since the final size and CRC checks happen
 * there.
 */
#include "workbook/zip_archive.h"

#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "workbook/workbook_error.h"

namespace velmora::workbook::zip {

namespace {

// Record signatures as u32 reads them, low byte first: 0x04034b50 is the bytes 50 4B 03 04, "PK"
// and then 3, 4.
constexpr std::uint32_t sig_local = 0x04034b50;
constexpr std::uint32_t sig_central = 0x02014b50;
constexpr std::uint32_t sig_end = 0x06054b50;
constexpr std::uint32_t sig_end64 = 0x06064b50;
constexpr std::uint32_t sig_locator64 = 0x07064b50;

// Built from single bytes, so neither the alignment of p nor the byte order of the machine
// matters: 10 02 gives 0x0210, 528. The caller makes sure the bytes are there; the same goes for
// u32 and u64.
std::uint16_t u16(const char* p) {
    auto b = reinterpret_cast<const unsigned char*>(p);
    return static_cast<std::uint16_t>(b[0] | b[1] << 8);
}
// Each byte is widened to unsigned before its shift, because a top byte of 0x80 or more shifted by
// 24 would not fit a signed int.
std::uint32_t u32(const char* p) {
    auto b = reinterpret_cast<const unsigned char*>(p);
    return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
           static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}
std::uint64_t u64(const char* p) {
    return static_cast<std::uint64_t>(u32(p)) | static_cast<std::uint64_t>(u32(p + 4)) << 32;
}

// Folds ASCII letters only and ignores the locale, so the bytes of UTF-8 names pass unchanged.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Rounds up, so that a small size does not print as 0: 1 byte gives "1", 1048577 bytes give "2".
std::string mib(std::uint64_t bytes) { return std::to_string((bytes + (1 << 20) - 1) >> 20); }

}  // namespace

// Gives 0 when the system does not tell, so callers must take 0 as unknown and not as a size.
std::uint64_t physical_memory() {
    long pages = sysconf(_SC_PHYS_PAGES);
    long size = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || size <= 0) return 0;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(size);
}

// All or nothing: 0 means that all n bytes arrived, anything else is an errno value or
// ended_early, and dst may then be partly written.
int byte_source::read(std::uint64_t offset, char* dst, std::size_t n) const {
    // Compared by subtraction because offset + n could wrap around; the first test keeps size_ -
    // offset from doing so.
    if (offset > size_ || n > size_ - offset) return ended_early;
    if (fd_ < 0) {
        std::memcpy(dst, bytes_.data() + offset, n);
        return 0;
    }
    while (n > 0) {
        // pread takes its own offset and leaves the descriptor's position alone, so reads on
        // several threads do not disturb each other. It may return fewer bytes than asked for,
        // hence the loop.
        const long got =
            read_ ? read_(fd_, dst, n, offset) : ::pread(fd_, dst, n, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        // EIO stands in when errno is 0, since returning 0 would report success.
        if (got < 0) return errno != 0 ? errno : EIO;
        // End of file before size_ was reached: the file has become shorter than it was taken to
        // be.
        if (got == 0) return ended_early;
        dst += got;
        offset += static_cast<std::uint64_t>(got);
        n -= static_cast<std::size_t>(got);
    }
    return 0;
}

std::string read_failure(int code) {
    if (code == byte_source::ended_early) return "it changed or was cut short while reading";
    return std::system_category().message(code);
}

namespace {

// `e` is null when the failed read belongs to the directory and not to one entry.
[[noreturn]] void read_failed(const std::string& file, const entry* e, int code) {
    std::string where = "cannot read the file";
    if (e) where += " (zip entry \"" + e->name + "\")";
    throw workbook_error(error_kind::io, file, where + ": " + read_failure(code));
}

}  // namespace

archive::archive(std::string_view bytes, std::string file_name)
    : own_source_(bytes), source_(own_source_), file_name_(std::move(file_name)) {
    read_directory();
}

archive::archive(const byte_source& source, std::string file_name)
    : source_(source), file_name_(std::move(file_name)) {
    read_directory();
}

void archive::read_directory() {
    auto fail = [&](const std::string& cause, error_kind kind = error_kind::damaged) {
        throw workbook_error(kind, file_name_, cause);
    };
    const std::uint64_t n = source_.size();
    if (n == 0) fail("the file is empty", error_kind::not_a_workbook);
    static const char ole[8] = {'\xD0', '\xCF', '\x11', '\xE0', '\xA1', '\xB1', '\x1A', '\xE1'};
    char head[8];
    // A failed read is not reported at this point; it only means that the container test is
    // skipped.
    if (n >= 8 && source_.read(0, head, 8) == 0 && std::memcmp(head, ole, 8) == 0) {
        fail("encrypted or legacy .xls workbook (an OLE container, not a zip package)",
             error_kind::unsupported);
    }
    // 22 bytes is an end record without a comment, the least a zip package can be. The searches
    // below subtract 22 and rely on this.
    if (n < 22) {
        fail("not a zip package (too short: truncated or not a workbook)",
             error_kind::not_a_workbook);
    }

    // The end record sits in the last 22 + 65535 bytes; take the last candidate whose comment
    // length reaches exactly to the end, else the last candidate at all.
    const std::uint64_t tail_start = n > 22 + 65535 + 20 ? n - 22 - 65535 - 20 : 0;
    // The tail takes 20 bytes more than the longest end record, room for the zip64 locator that
    // sits just before it. For a large file it is 65577 bytes, so `lowest` becomes 20 and e - 20
    // stays inside the buffer.
    std::string tail(static_cast<std::size_t>(n - tail_start), '\0');
    if (int err = source_.read(tail_start, tail.data(), tail.size())) {
        read_failed(file_name_, nullptr, err);
    }
    const char* base = tail.data();
    const std::size_t tn = tail.size();
    std::size_t lowest = tn > 22 + 65535 ? tn - 22 - 65535 : 0;
    std::size_t end_pos = std::string_view::npos;
    // Runs from tn - 22 down to `lowest` inclusive; the decrement inside the test lets it visit
    // index 0 without an unsigned wrap.
    for (std::size_t i = tn - 22 + 1; i-- > lowest;) {
        if (u32(base + i) == sig_end) {
            if (end_pos == std::string_view::npos) end_pos = i;
            // With a tail of 100 bytes and a comment of 10, the record at 68 fits: 68 + 22 + 10 =
            // 100. Signature bytes that happen to lie inside the comment normally fail this sum.
            if (i + 22 + u16(base + i + 20) == tn) {
                end_pos = i;
                break;
            }
        }
    }
    if (end_pos == std::string_view::npos) {
        // A file that starts with a local header was a zip package and lost its end, so it counts
        // as damaged and not as a file of another kind.
        char first[4] = {};
        if (source_.read(0, first, 4) == 0 && u32(first) == sig_local)
            fail("damaged zip package: truncated (no central directory)");
        fail("not a zip package (no central directory): not a workbook, or truncated",
             error_kind::not_a_workbook);
    }
    const char* e = base + end_pos;
    std::uint64_t count = u16(e + 10);
    std::uint64_t dir_size = u32(e + 12);
    std::uint64_t dir_offset = u32(e + 16);
    if (u16(e + 4) != 0 || u16(e + 6) != 0) {
        fail("multi-volume zip packages are not supported", error_kind::unsupported);
    }

    // A field with all bits set says that the real value is in the zip64 record. Without a locator
    // the values stand as they are, and the bounds checks below judge them.
    if (count == 0xFFFF || dir_size == 0xFFFFFFFF || dir_offset == 0xFFFFFFFF) {
        if (end_pos >= 20 && u32(e - 20) == sig_locator64) {
            std::uint64_t rec = u64(e - 20 + 8);
            char r64[56];
            // n < 56 is tested first so that n - 56 cannot wrap.
            if (n < 56 || rec > n - 56 || source_.read(rec, r64, sizeof r64) != 0 ||
                u32(r64) != sig_end64) {
                fail("damaged zip package: bad zip64 end record");
            }
            count = u64(r64 + 32);
            dir_size = u64(r64 + 40);
            dir_offset = u64(r64 + 48);
        }
    }
    // Must come before the directory buffer is allocated: it bounds dir_size by the size of the
    // file.
    if (dir_offset > n || dir_size > n - dir_offset) {
        fail("damaged zip package: the central directory lies outside the file (truncated?)");
    }
    // Each record takes at least 46 bytes, which bounds a lying count.
    if (count > dir_size / 46)
        fail("damaged zip package: the entry count does not fit the directory");
    entries_.reserve(static_cast<std::size_t>(count));

    std::string dir(static_cast<std::size_t>(dir_size), '\0');
    if (int err = source_.read(dir_offset, dir.data(), dir.size())) {
        read_failed(file_name_, nullptr, err);
    }
    const char* p = dir.data();
    const char* dir_end = p + dir_size;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (dir_end - p < 46 || u32(p) != sig_central) {
            fail("damaged zip package: bad central directory record");
        }
        std::uint16_t flags = u16(p + 8);
        entry en;
        en.method = u16(p + 10);
        en.crc32 = u32(p + 16);
        en.compressed_size = u32(p + 20);
        en.uncompressed_size = u32(p + 24);
        std::size_t name_len = u16(p + 28), extra_len = u16(p + 30), comment_len = u16(p + 32);
        en.local_header_offset = u32(p + 42);
        // The fixed 46 bytes had to be checked before the three lengths could be read; now the
        // variable part is checked before the name and extra field are touched.
        if (static_cast<std::size_t>(dir_end - p) < 46 + name_len + extra_len + comment_len) {
            fail("damaged zip package: bad central directory record");
        }
        en.name.assign(p + 46, name_len);
        // Some writers use DOS separators; part names always use '/'.
        std::replace(en.name.begin(), en.name.end(), '\\', '/');
        // zip64 sizes replace the 32-bit fields that are saturated, in this order.
        const char* x = p + 46 + name_len;
        const char* x_end = x + extra_len;
        while (x_end - x >= 4) {
            std::uint16_t id = u16(x), len = u16(x + 2);
            // A field that claims more than is left ends the walk, and the sizes read so far are
            // kept.
            if (x_end - x - 4 < len) break;
            if (id == 0x0001) {
                const char* f = x + 4;
                const char* f_end = f + len;
                // Takes the next 8 bytes only for a saturated value, since the field holds no slot
                // for the others. If only the header offset is 0xFFFFFFFF, the first two calls
                // leave f in place and the third reads the first 8 bytes.
                auto take = [&](std::uint64_t& v) {
                    if (v == 0xFFFFFFFF && f_end - f >= 8) {
                        v = u64(f);
                        f += 8;
                    }
                };
                take(en.uncompressed_size);
                take(en.compressed_size);
                take(en.local_header_offset);
            }
            x += 4 + len;
        }
        // Bit 0 marks encryption. It is tested after the name is read so that the message can give
        // it.
        if (flags & 1) {
            fail("encrypted zip entry \"" + en.name + "\" (password-protected package)",
                 error_kind::unsupported);
        }
        p += 46 + name_len + extra_len + comment_len;
        entries_.push_back(std::move(en));
    }
    // The maps hold positions in entries_, so they are filled once the list is complete.
    by_name_.reserve(entries_.size());
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        by_name_.emplace(entries_[i].name, i);
        by_lower_name_.emplace(lower(entries_[i].name), i);
    }
}

const entry* archive::find(std::string_view name) const {
    auto it = by_name_.find(name);
    return it == by_name_.end() ? nullptr : &entries_[it->second];
}

// The exact spelling wins; only then is case ignored, so "xl/Workbook.xml" still finds
// "xl/workbook.xml". Null when neither is there.
const entry* archive::find_part(std::string_view name) const {
    if (const entry* e = find(name)) return e;
    auto it = by_lower_name_.find(lower(name));
    return it == by_lower_name_.end() ? nullptr : &entries_[it->second];
}

// On return the compressed bytes are known to lie inside the source, the method is 0 or 8, and a
// stored entry has equal sizes. Both inflate and entry_reader build on this without checking
// again.
std::uint64_t archive::data_offset(const entry& e) const {
    auto fail = [&](const std::string& cause) {
        throw workbook_error(error_kind::damaged, file_name_,
                             "damaged zip entry \"" + e.name + "\": " + cause);
    };
    const std::uint64_t n = source_.size();
    if (e.local_header_offset > n || n - e.local_header_offset < 30)
        fail("header outside the file");
    char h[30];
    if (int err = source_.read(e.local_header_offset, h, sizeof h))
        read_failed(file_name_, &e, err);
    if (u32(h) != sig_local) fail("bad local header");
    // The name and extra lengths come from the local header, as they may differ from the
    // directory's. A header at 1000 with a name of 20 and an extra field of 8 puts the data at
    // 1058.
    std::uint64_t start = e.local_header_offset + 30 + u16(h + 26) + u16(h + 28);
    if (start > n || e.compressed_size > n - start)
        fail("data runs past the end of the file (truncated?)");
    if (e.method != 0 && e.method != 8) {
        throw workbook_error(error_kind::unsupported, file_name_,
                             "zip entry \"" + e.name + "\" uses compression method " +
                                 std::to_string(e.method) + ", which is not supported");
    }
    if (e.method == 0 && e.compressed_size != e.uncompressed_size) fail("stored sizes differ");
    return start;
}

std::string archive::inflate(const entry& e, std::uint64_t limit) const {
    const std::uint64_t start = data_offset(e);
    // The claim is tested before `out` is allocated at that size.
    if (e.uncompressed_size > limit) {
        throw workbook_error(error_kind::too_large, file_name_,
                             "zip entry \"" + e.name + "\" claims " + mib(e.uncompressed_size) +
                                 " MiB, over the limit of " + mib(limit) + " MiB");
    }
    // Declared out here because `raw` may view it until the data is unpacked.
    std::string copy;
    std::string_view raw;
    if (source_.in_memory()) {
        raw = source_.memory().substr(start, e.compressed_size);
    } else {
        copy.resize(static_cast<std::size_t>(e.compressed_size));
        if (int err = source_.read(start, copy.data(), copy.size())) {
            read_failed(file_name_, &e, err);
        }
        raw = copy;
    }
    auto fail = [&](const std::string& cause) {
        throw workbook_error(error_kind::damaged, file_name_,
                             "damaged zip entry \"" + e.name + "\": " + cause);
    };
    std::string out;
    out.resize(static_cast<std::size_t>(e.uncompressed_size));
    if (e.method == 0) {
        // Fits because data_offset has refused stored entries whose two sizes differ.
        std::memcpy(out.data(), raw.data(), raw.size());
    } else {
        libdeflate_decompressor* d = libdeflate_alloc_decompressor();
        if (!d) throw workbook_error(error_kind::too_large, file_name_, "out of memory");
        std::size_t actual = 0;
        auto r = libdeflate_deflate_decompress(d, raw.data(), raw.size(), out.data(), out.size(),
                                               &actual);
        // Freed before the result is judged, since fail throws.
        libdeflate_free_decompressor(d);
        if (r == LIBDEFLATE_INSUFFICIENT_SPACE) fail("inflates to more than its claimed size");
        if (r != LIBDEFLATE_SUCCESS) fail("bad deflate data");
        // Because `actual` is passed, libdeflate reports success for short output too, so the
        // length needs its own test.
        if (actual != out.size()) fail("inflates to less than its claimed size");
    }
    if (libdeflate_crc32(0, out.data(), out.size()) != e.crc32) fail("CRC mismatch");
    return out;
}

struct entry_reader::state {
    inflate_state isal;
};

namespace {
// Compressed input read from a file at a time: small enough to stay in the core's cache
// while it is inflated.
constexpr std::size_t input_piece = 256u << 10;
}  // namespace

// Two null pointers steer the other methods: no state_ means a stored entry, no input_ means that
// the compressed bytes are in memory.
entry_reader::entry_reader(const archive& a, const entry& e, inflate_budget& budget)
    : archive_(a), entry_(e), budget_(budget) {
    data_offset_ = a.data_offset(e);
    if (a.source().in_memory()) {
        memory_ = a.source().memory().substr(data_offset_, e.compressed_size);
    } else {
        // Not zeroed: every byte is read into before it is used, and a study opens thousands of
        // parts, each paying for a fresh quarter megabyte otherwise.
        input_ = std::make_unique_for_overwrite<char[]>(input_piece);
    }
    if (e.method == 8) {
        // isal_inflate_init sets every field the inflater reads; its tens of kilobytes of window
        // need no zeroing.
        state_ = std::make_unique_for_overwrite<state>();
        isal_inflate_init(&state_->isal);
        // ISA-L keeps the CRC of what it writes, while the bytes are still in the cache.
        state_->isal.crc_flag = ISAL_GZIP_NO_HDR;
        // No input yet, so the first read starts with a refill.
        state_->isal.avail_in = 0;
    }
}

// Defined here, where state is a complete type, as deleting it requires.
entry_reader::~entry_reader() = default;

void entry_reader::fail(const std::string& cause) const {
    throw workbook_error(error_kind::damaged, archive_.file_name(),
                         "damaged zip entry \"" + entry_.name + "\": " + cause);
}

// Compressed bytes really used: with 262144 fed and 1000 still waiting in the inflater, 261144.
std::uint64_t entry_reader::consumed() const {
    if (!state_) return fed_;
    return fed_ - state_->isal.avail_in;
}

// For deflated entries only, and only when avail_in is 0, since it replaces the inflater's input.
// Returns false once all compressed bytes have been fed.
bool entry_reader::refill() {
    const std::uint64_t left = entry_.compressed_size - fed_;
    if (left == 0) return false;
    auto& s = state_->isal;
    if (!input_) {
        // avail_in has 32 bits, so a larger entry is fed in steps of at most 1 GiB.
        const std::uint64_t chunk = std::min<std::uint64_t>(left, 1u << 30);
        s.next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(memory_.data() + fed_));
        s.avail_in = static_cast<std::uint32_t>(chunk);
        fed_ += chunk;
        return true;
    }
    const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(left, input_piece));
    if (int err = archive_.source().read(data_offset_ + fed_, input_.get(), chunk)) {
        read_failed(archive_.file_name(), &entry_, err);
    }
    s.next_in = reinterpret_cast<std::uint8_t*>(input_.get());
    s.avail_in = static_cast<std::uint32_t>(chunk);
    fed_ += chunk;
    return true;
}

// Returns the number of bytes written, which may be less than cap. 0 means the end, reached and
// checked, unless cap was 0.
std::size_t entry_reader::read(char* dst, std::size_t cap) {
    if (done_ || cap == 0) return 0;
    const std::uint64_t claimed = entry_.uncompressed_size;
    std::size_t got = 0;
    if (!state_) {
        // Stored: the data is the content.
        const std::uint64_t left = entry_.compressed_size - fed_;
        got = static_cast<std::size_t>(std::min<std::uint64_t>(left, cap));
        if (got > 0) {
            if (int err = archive_.source().read(data_offset_ + fed_, dst, got)) {
                read_failed(archive_.file_name(), &entry_, err);
            }
            fed_ += got;
            crc_ = libdeflate_crc32(crc_, dst, got);
        }
    } else {
        auto& s = state_->isal;
        // Ask for at most what is still claimed (plus one byte, to notice a lying size).
        std::uint64_t want = std::min<std::uint64_t>(cap, claimed - produced_ + 1);
        // For a claim of 1000 and a cap of 4096 this asks for 1001 bytes. Once all 1000 are out it
        // still asks for one, which lets the inflater reach the end of the stream. The cap of 1
        // GiB keeps the value within avail_out's 32 bits.
        want = std::min<std::uint64_t>(want, 1u << 30);
        s.next_out = reinterpret_cast<std::uint8_t*>(dst);
        s.avail_out = static_cast<std::uint32_t>(want);
        while (s.avail_out > 0 && s.block_state != ISAL_BLOCK_FINISH) {
            // Once the input has run out the inflater may still hold the stream's last bits and
            // the output they decode to: it is called until it finishes or stops giving any.
            const bool input_left = s.avail_in > 0 || refill();
            std::uint32_t before_out = s.avail_out;
            std::uint32_t before_in = s.avail_in;
            int r = isal_inflate(&s);
            if (r != ISAL_DECOMP_OK) fail("bad deflate data");
            if (s.avail_out == before_out && s.avail_in == before_in &&
                s.block_state != ISAL_BLOCK_FINISH) {
                if (!input_left) break;  // truly cut short: reported below
                fail("bad deflate data (no progress)");
            }
        }
        got = static_cast<std::size_t>(want - s.avail_out);
        // Bytes decoded before a cut are still returned; the next call gets none and fails here.
        if (got == 0 && s.block_state != ISAL_BLOCK_FINISH) {
            fail("truncated deflate data");
        }
        crc_ = s.crc;
    }
    if (got > 0) {
        // Keeps produced_ at or below the claim, so the subtraction that sizes the next request
        // cannot wrap.
        if (produced_ + got > claimed) fail("inflates to more than its claimed size");
        // fetch_add returns the value from before, so got is added again to have the total
        // including this piece. Reaching the limit exactly is allowed.
        std::uint64_t total = budget_.used.fetch_add(got) + got;
        if (total > budget_.limit) {
            throw workbook_error(error_kind::too_large, archive_.file_name(),
                                 "the package inflates to more than " + mib(budget_.limit) +
                                     " MiB (" + budget_.reason + "): a zip bomb or a damaged file");
        }
        produced_ += got;
        return got;
    }
    // The end: the stream must have delivered exactly what the directory claims.
    if (produced_ != claimed) fail("inflates to less than its claimed size");
    if (crc_ != entry_.crc32) fail("CRC mismatch");
    // Set only after both checks pass; later calls then return 0 at once.
    done_ = true;
    return 0;
}

}  // namespace velmora::workbook::zip
