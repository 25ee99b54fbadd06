/*
 * Opens a TIFF as a time series of single-channel frames and reads frames as raw samples or
 * doubles. The constructor checks the file, takes the frame size and sample type from the first
 * page, and settles the frame count and frame time from the page chain and an ImageJ or OME
 * description. Reads then take one of three routes: straight from the file for ImageJ's raw
 * layout, straight from a remembered offset for a page read before, or through libtiff, which
 * checks the page against the first. The routes share the handle, its current page, the last
 * libtiff message and a buffer without locking, so calls on one object must not overlap.
 */
#include "stack/tiff_stack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "stack/stack_error.h"

namespace velmora::stack {

std::string_view sample_type_name(sample_type t) {
    switch (t) {
        case sample_type::u8:
            return "8-bit unsigned";
        case sample_type::i8:
            return "8-bit signed";
        case sample_type::u16:
            return "16-bit unsigned";
        case sample_type::i16:
            return "16-bit signed";
        case sample_type::u32:
            return "32-bit unsigned";
        case sample_type::i32:
            return "32-bit signed";
        case sample_type::f32:
            return "32-bit float";
    }
    return "unknown";
}

// Buffer sizes and file offsets are computed from this. The default stands for the three 4-byte
// types, so a new type of another size needs its own case.
std::size_t sample_bytes(sample_type t) {
    switch (t) {
        case sample_type::u8:
        case sample_type::i8:
            return 1;
        case sample_type::u16:
        case sample_type::i16:
            return 2;
        default:
            return 4;
    }
}

namespace {

// 2^26 is 67,108,864 pixels, for instance 8192 x 8192; at 4 bytes a sample such a frame takes 256
// MiB.
constexpr std::uint64_t max_frame_pixels = std::uint64_t{1} << 26;

// libtiff's messages for one handle, kept for the error that names the page; nothing is printed.
struct messages {
    // Holds the latest message alone. It is cleared before the page count and before a libtiff
    // page read, so that text found afterwards belongs to that step.
    std::string last;
};

// Stores the formatted text in the messages object given when the file was opened, cut to 511
// characters if longer. The non-zero return tells libtiff the message is handled, so its global
// handler does not print it as well.
int on_error(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    char buf[512];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    auto* m = static_cast<messages*>(user);
    m->last = buf;
    (void)module;
    return 1;
}

// Warnings are swallowed and not stored, because the constructor takes a stored message after
// counting pages as a sign of a broken chain.
int on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// A value after `key=` in an ImageJ description ("images=5000\nfinterval=0.001\n").
std::optional<std::string_view> imagej_value(std::string_view desc, std::string_view key) {
    std::size_t pos = 0;
    while (pos < desc.size()) {
        std::size_t end = desc.find('\n', pos);
        if (end == std::string_view::npos) end = desc.size();
        std::string_view line = desc.substr(pos, end - pos);
        // The '=' must follow the key at once, so "frames" does not match a longer key that begins
        // with it. The size test comes first so that line[key.size()] exists.
        if (line.size() > key.size() && line.substr(0, key.size()) == key &&
            line[key.size()] == '=') {
            return line.substr(key.size() + 1);
        }
        // When the last line has no newline, this moves past the end and stops the loop.
        pos = end + 1;
    }
    return std::nullopt;
}

// An XML attribute of the first element `element` ("<Pixels ... SizeT=\"100\" ...>").
std::optional<std::string_view> xml_attribute(std::string_view xml, std::string_view element,
                                              std::string_view name) {
    std::size_t pos = 0;
    while ((pos = xml.find('<', pos)) != std::string_view::npos) {
        ++pos;
        // Any namespace prefix ("ome:Pixels") is skipped.
        std::size_t name_end = xml.find_first_of(" \t\r\n/>", pos);
        if (name_end == std::string_view::npos) return std::nullopt;
        // A closing tag such as "</Pixels>" gives an empty name here, since '/' ends the name, and
        // so cannot match the element.
        std::string_view tag = xml.substr(pos, name_end - pos);
        if (auto colon = tag.find(':'); colon != std::string_view::npos)
            tag.remove_prefix(colon + 1);
        if (tag != element) continue;
        const std::size_t close = xml.find('>', name_end);
        // If the '>' is absent, the length runs past the end and substr takes the rest of the
        // text.
        const std::string_view attrs = xml.substr(name_end, close - name_end);
        std::size_t a = 0;
        while ((a = attrs.find(name, a)) != std::string_view::npos) {
            // A name counts only after white space and, below, before '='. Searching for
            // TimeIncrement in "TimeIncrementUnit=..." finds the letters but no '=' behind them,
            // so the search goes on to the real attribute.
            const bool starts = a > 0 && (attrs[a - 1] == ' ' || attrs[a - 1] == '\t' ||
                                          attrs[a - 1] == '\n' || attrs[a - 1] == '\r');
            std::size_t e = a + name.size();
            while (e < attrs.size() && attrs[e] == ' ') ++e;
            if (starts && e < attrs.size() && attrs[e] == '=') {
                ++e;
                while (e < attrs.size() && attrs[e] == ' ') ++e;
                if (e < attrs.size() && (attrs[e] == '"' || attrs[e] == '\'')) {
                    // The value ends at the same kind of quote that opened it, so the other kind
                    // may appear inside. The view returned points into the caller's text, which
                    // must outlive it.
                    const char quote = attrs[e];
                    const std::size_t end = attrs.find(quote, e + 1);
                    if (end == std::string_view::npos) return std::nullopt;
                    return attrs.substr(e + 1, end - e - 1);
                }
            }
            a += name.size();
        }
        // The search stops at the first matching element, even if a later one has the attribute.
        return std::nullopt;
    }
    return std::nullopt;
}

// Accepts text only if all of it, apart from blanks around it, is one finite number: "5000 " gives
// 5000, while "12px", an empty value, "inf" and an overflowing value give none. from_chars does
// not depend on the locale, so the decimal point is read the same everywhere.
std::optional<double> number(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    std::string_view t = *text;
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\r'))
        t.remove_suffix(1);
    double v = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (ec != std::errc{} || end != t.data() + t.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

// Seconds per unit of a time unit as ImageJ and OME spell it; none for a unit not known.
std::optional<double> seconds_per(std::string_view unit) {
    // An empty unit means seconds; the constructor passes an empty string when the description
    // names no unit.
    if (unit.empty() || unit == "s" || unit == "sec" || unit == "second" || unit == "seconds")
        return 1.0;
    if (unit == "ms" || unit == "msec") return 1e-3;
    if (unit == "us" || unit == "\xC2\xB5s" || unit == "\xCE\xBCs" || unit == "usec") return 1e-6;
    if (unit == "ns") return 1e-9;
    if (unit == "min") return 60.0;
    return std::nullopt;
}

// Gives none unless both parts are known and the time is above zero, so an unknown unit leaves the
// frame time unset instead of wrong. An interval of 50 with unit "ms" gives 50 * 1e-3 = 0.05 s.
std::optional<double> positive_time(std::optional<double> v, std::optional<double> scale) {
    if (!v || !scale || !(*v > 0.0)) return std::nullopt;
    return *v * *scale;
}

// Reads each sample through memcpy because src is a plain byte buffer that need not be aligned for
// T. A double holds every value of the integer types and of float exactly, so nothing is rounded.
template <class T>
void convert(const unsigned char* src, std::size_t n, bool swap, double* out) {
    // Samples in the machine's order, the common case, in a loop of its own that the compiler
    // can put in vector registers.
    if (!swap) {
        for (std::size_t i = 0; i < n; ++i) {
            T v;
            std::memcpy(&v, src + i * sizeof(T), sizeof(T));
            out[i] = static_cast<double>(v);
        }
        return;
    }
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char b[sizeof(T)];
        std::memcpy(b, src + i * sizeof(T), sizeof(T));
        // Mirrors the bytes: for a 4-byte sample, k = 0 swaps bytes 0 and 3 and k = 1 swaps bytes
        // 1 and 2.
        for (std::size_t k = 0; k < sizeof(T) / 2; ++k) std::swap(b[k], b[sizeof(T) - 1 - k]);
        T v;
        std::memcpy(&v, b, sizeof(T));
        out[i] = static_cast<double>(v);
    }
}

// Samples of the other byte order into the machine's, in place.
void swap_samples(sample_type t, unsigned char* p, std::size_t n) {
    const std::size_t size = sample_bytes(t);
    // One-byte samples have no byte order to change.
    if (size == 1) return;
    for (std::size_t i = 0; i < n; ++i, p += size) std::reverse(p, p + size);
}

// The swap flag is for input still in the file's order. read_frame passes false, because
// read_samples has already put the samples in the machine's order and a second reversal would undo
// that.
void convert_samples(sample_type t, const unsigned char* src, std::size_t n, bool swap,
                     double* out) {
    switch (t) {
        case sample_type::u8:
            convert<std::uint8_t>(src, n, false, out);
            break;
        case sample_type::i8:
            convert<std::int8_t>(src, n, false, out);
            break;
        case sample_type::u16:
            convert<std::uint16_t>(src, n, swap, out);
            break;
        case sample_type::i16:
            convert<std::int16_t>(src, n, swap, out);
            break;
        case sample_type::u32:
            convert<std::uint32_t>(src, n, swap, out);
            break;
        case sample_type::i32:
            convert<std::int32_t>(src, n, swap, out);
            break;
        case sample_type::f32:
            convert<float>(src, n, swap, out);
            break;
    }
}

}  // namespace

// Owns the libtiff handle and both descriptors. Each starts out null or -1 and is closed only if
// it was opened, so a constructor that throws halfway still releases what it had taken.
struct tiff_stack::impl {
    std::string path;
    messages msgs;
    TIFF* tif = nullptr;
    int fd = -1;                   // ImageJ's raw layout: frames read straight from the file
    // Must follow every move of the libtiff handle, since read_samples compares it with the wanted
    // index to decide how to get there.
    std::uint64_t page = 0;        // the directory libtiff is on (from 0)
    std::uint64_t raw_offset = 0;  // ImageJ's raw layout: where frame 0 starts; 0 otherwise
    // Used on the raw route only, where the bytes bypass libtiff and its own swapping.
    bool swap = false;
    // Raw samples of the frame read_frame is converting, kept between calls to save an allocation
    // per frame.
    std::vector<unsigned char> buf;
    // Per page read before whose samples lie uncompressed in one run of the file, in the
    // machine's order: where they start, plus 1 (0 for any other page). Reading such a page
    // again (the correlator's second pass) is one pread, without libtiff parsing its directory.
    std::vector<std::uint64_t> stored_at;
    // Opened when the first page is remembered, and separate from fd, whose being open selects the
    // raw route.
    int data_fd = -1;

    ~impl() {
        if (tif) TIFFClose(tif);
        if (fd >= 0) ::close(fd);
        if (data_fd >= 0) ::close(data_fd);
    }

    // Adds libtiff's own message in brackets for damaged and io errors, where it helps to explain
    // the cause; for other kinds it could be unrelated. pg counts from 1, unlike the index of a
    // read.
    [[noreturn]] void fail(error_kind kind, const std::string& cause, std::uint64_t pg) const {
        std::string c = cause;
        if (!msgs.last.empty() && (kind == error_kind::damaged || kind == error_kind::io))
            c += " (" + msgs.last + ")";
        throw stack_error(kind, path, c, pg);
    }

    // The layout of the current page, checked against what a stack can hold.
    struct layout {
        std::uint32_t width = 0, height = 0;
        sample_type type = sample_type::u16;
        std::uint16_t compression = COMPRESSION_NONE;
    };

    // Notes where page `index`, just read through libtiff, keeps its samples, if they are
    // stored as they are read: uncompressed, in the machine's byte and bit order, in strips
    // that follow one another in the file.
    void remember_page(std::uint64_t index, const layout& l, tstrip_t strips,
                       std::size_t frame_bytes) {
        std::uint16_t fill = FILLORDER_MSB2LSB;
        TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fill);
        // Swapped, compressed or bit-reversed data needs libtiff's work on each read, so such a
        // page is left out and keeps going through libtiff.
        if (l.compression != COMPRESSION_NONE || TIFFIsByteSwapped(tif) ||
            fill != FILLORDER_MSB2LSB || TIFFIsTiled(tif) || strips == 0)
            return;
        // These arrays belong to libtiff and hold for the current directory, so only the first
        // offset, a plain number, is kept.
        const std::uint64_t* offsets = nullptr;
        const std::uint64_t* counts = nullptr;
        if (!TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets) ||
            !TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts) || !offsets || !counts)
            return;
        std::uint64_t total = 0;
        for (tstrip_t s = 0; s < strips; ++s) {
            // Each strip must start where the one before ended: strips of 8000 bytes at 8 and 8008
            // pass, at 8 and 8010 they do not, because one read would take in the gap.
            if (s > 0 && offsets[s] != offsets[s - 1] + counts[s - 1]) return;
            total += counts[s];
        }
        // A repeat read takes frame_bytes from the first offset in one run, so the strips must add
        // up to just that.
        if (total != frame_bytes) return;
        if (data_fd < 0) {
            data_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            // Not an error: the page has been read already, and without the shortcut it is read
            // through libtiff again.
            if (data_fd < 0) return;
        }
        // Pages may be read in any order; the entries skipped over are filled with 0, which marks
        // them as not remembered.
        if (stored_at.size() <= index) stored_at.resize(index + 1, 0);
        stored_at[index] = offsets[0] + 1;
    }

    // Describes the directory libtiff is on and throws for a page that cannot be a frame. pg goes
    // into the errors alone and does not select a page, so the caller must have moved there first.
    // The constructor uses it for the first page, read_samples for each page read through libtiff.
    layout page_layout(std::uint64_t pg) {
        layout l;
        // These are the TIFF defaults for absent tags. A page without a bit depth therefore counts
        // as 1-bit and is refused below as unsupported.
        std::uint16_t bits = 1, format = SAMPLEFORMAT_UINT, spp = 1;
        if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &l.width) ||
            !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &l.height) || l.width == 0 || l.height == 0)
            fail(error_kind::damaged, "the page has no image size", pg);
        TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
        TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
        TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &l.compression);
        if (spp != 1)
            fail(error_kind::unsupported,
                 std::to_string(spp) + " samples per pixel; a stack holds one per pixel", pg);
        // Format and depth together pick the type: signed with 16 bits gives i16, float with 32
        // bits gives f32. Other pairs, such as a 64-bit float, end in the last branch.
        const bool is_int = format == SAMPLEFORMAT_UINT || format == SAMPLEFORMAT_INT;
        const bool is_signed = format == SAMPLEFORMAT_INT;
        if (is_int && bits == 8)
            l.type = is_signed ? sample_type::i8 : sample_type::u8;
        else if (is_int && bits == 16)
            l.type = is_signed ? sample_type::i16 : sample_type::u16;
        else if (is_int && bits == 32)
            l.type = is_signed ? sample_type::i32 : sample_type::u32;
        else if (format == SAMPLEFORMAT_IEEEFP && bits == 32)
            l.type = sample_type::f32;
        else
            fail(error_kind::unsupported,
                 std::to_string(bits) + "-bit samples of format " + std::to_string(format) +
                     "; 8-, 16- and 32-bit integers and 32-bit floats are read",
                 pg);
        if (TIFFIsTiled(tif)) fail(error_kind::unsupported, "tiled pages are not read", pg);
        // Which codecs are present depends on how libtiff was built; asking here gives a clear
        // error before decoding starts.
        if (!TIFFIsCODECConfigured(l.compression))
            fail(error_kind::unsupported,
                 "compression " + std::to_string(l.compression) + " cannot be decoded", pg);
        return l;
    }
};

// The steps build on each other: file checks, opening, first page layout, page count, then the
// description, which may replace the page count or refuse the stack. A failure at any step throws,
// so a constructed object has at least two frames.
tiff_stack::tiff_stack(const std::string& path) : impl_(std::make_unique<impl>()) {
    impl& m = *impl_;
    m.path = path;
    info_.path = path;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        // ENOTDIR means that a part of the path before the last is not a directory, so the file
        // cannot exist either.
        if (errno == ENOENT || errno == ENOTDIR)
            throw stack_error(error_kind::not_found, path, "no such file");
        throw stack_error(error_kind::io, path, std::strerror(errno));
    }
    // Checked before opening, as opening a named pipe for reading can block until a writer
    // appears.
    if (!S_ISREG(st.st_mode)) throw stack_error(error_kind::not_a_tiff, path, "not a regular file");
    // The signature first, so that another kind of file is named as such and not as a libtiff
    // complaint.
    {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) throw stack_error(error_kind::io, path, std::strerror(errno));
        unsigned char sig[4] = {};
        const ssize_t got = ::pread(fd, sig, 4, 0);
        ::close(fd);
        // Both byte orders are accepted, "II" with the low byte of the version first and "MM" with
        // it last. Version 42 is classic TIFF and 43 is BigTIFF. A file shorter than four bytes
        // fails on got.
        const bool ii = got == 4 && sig[0] == 'I' && sig[1] == 'I' && sig[3] == 0 &&
                        (sig[2] == 42 || sig[2] == 43);
        const bool mm = got == 4 && sig[0] == 'M' && sig[1] == 'M' && sig[2] == 0 &&
                        (sig[3] == 42 || sig[3] == 43);
        if (!ii && !mm) throw stack_error(error_kind::not_a_tiff, path, "not a TIFF file");
    }
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    // libtiff keeps this pointer as long as the handle is open. It stays valid because impl lives
    // on the heap and its destructor closes the handle before msgs is destroyed.
    TIFFOpenOptionsSetErrorHandlerExtR(opts, on_error, &m.msgs);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, on_warning, nullptr);
    // No memory mapping: a file cut short would end the process with SIGBUS instead of an error.
    m.tif = TIFFOpenExt(path.c_str(), "rm", opts);
    TIFFOpenOptionsFree(opts);
    if (!m.tif) m.fail(error_kind::damaged, "the TIFF header or first page cannot be read", 1);
    info_.bigtiff = TIFFIsBigTIFF(m.tif) != 0;
    m.swap = TIFFIsByteSwapped(m.tif) != 0;

    const impl::layout first = m.page_layout(1);
    // A camera frame is a few megapixels; a header claiming far more is damaged or hostile, and
    // would only fail as the buffers for it are taken.
    if (std::uint64_t{first.width} * first.height > max_frame_pixels)
        throw stack_error(error_kind::unsupported, path,
                          "a frame of " + std::to_string(first.width) + " x " +
                              std::to_string(first.height) + " pixels is larger than " +
                              std::to_string(max_frame_pixels) + " pixels",
                          1);
    // The first page sets size and type for the whole stack; read_samples holds the pages it reads
    // through libtiff to them.
    info_.width = first.width;
    info_.height = first.height;
    info_.type = first.type;

    const char* desc_c = nullptr;
    std::string desc;
    // Copied now, because the text belongs to libtiff and may be gone once the handle moves to
    // another directory.
    if (TIFFGetField(m.tif, TIFFTAG_IMAGEDESCRIPTION, &desc_c) && desc_c) desc = desc_c;

    // The count below reports no failure of its own, so a message appearing after this point is
    // how a broken chain shows. If 40 pages were counted before the break, the error names page
    // 41.
    m.msgs.last.clear();
    const std::uint64_t pages = TIFFNumberOfDirectories(m.tif);
    if (!m.msgs.last.empty())
        m.fail(error_kind::damaged,
               "the chain of pages is cut short or broken after page " + std::to_string(pages),
               pages + 1);
    // Counting walked the chain; reading starts again at the first page.
    if (!TIFFSetDirectory(m.tif, 0))
        m.fail(error_kind::damaged, "the first page cannot be read", 1);
    m.page = 0;
    info_.frames = pages;

    // True only when the description begins with this text, not when it merely contains it.
    if (desc.rfind("ImageJ=", 0) == 0) {
        const auto images = number(imagej_value(desc, "images"));
        const auto channels = number(imagej_value(desc, "channels"));
        const auto slices = number(imagej_value(desc, "slices"));
        const auto frames = number(imagej_value(desc, "frames"));
        if (channels && *channels > 1)
            throw stack_error(error_kind::not_a_stack, path,
                              "a hyperstack of " + std::to_string(static_cast<long>(*channels)) +
                                  " channels; one channel along time is read");
        // Slices alone are let through and read as time; only a stack with several of both is
        // refused, as its pages do not form one series.
        if (slices && frames && *slices > 1 && *frames > 1)
            throw stack_error(error_kind::not_a_stack, path,
                              "a hyperstack of slices and frames; frames along time are read");
        std::string unit{imagej_value(desc, "tunit").value_or("")};
        info_.frame_time =
            positive_time(number(imagej_value(desc, "finterval")), seconds_per(unit));
        // Without an images value above 1 and up to 1e12, the page count stands as the number of
        // frames.
        if (images && *images > 1 && *images <= 1e12) {
            const auto n = static_cast<std::uint64_t>(*images);
            if (pages == 1 && n > 1) {
                // A large ImageJ stack: one page, then the other frames' bytes follow the first
                // frame's without pages of their own.
                if (first.compression != COMPRESSION_NONE)
                    m.fail(error_kind::unsupported,
                           "an ImageJ stack of compressed frames without pages of their own", 1);
                if (TIFFNumberOfStrips(m.tif) < 1) m.fail(error_kind::damaged, "no image data", 1);
                const std::uint64_t* offsets = nullptr;
                if (!TIFFGetField(m.tif, TIFFTAG_STRIPOFFSETS, &offsets) || !offsets)
                    m.fail(error_kind::damaged, "no image data", 1);
                // Frame 0 starts at the first strip, and the later frames are found from there by
                // frame size alone.
                m.raw_offset = offsets[0];
                const std::uint64_t frame_bytes =
                    std::uint64_t{first.width} * first.height * sample_bytes(first.type);
                const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
                if (m.raw_offset + frame_bytes * n > size) {
                    // Counts the frames that are present in full, so that the error can name the
                    // first one that is not: with 640 whole frames it names page 641. An offset
                    // past the end of the file gives 0 instead of wrapping around.
                    const std::uint64_t whole =
                        size > m.raw_offset ? (size - m.raw_offset) / frame_bytes : 0;
                    throw stack_error(error_kind::damaged, path,
                                      "the file is cut short: " + std::to_string(n) +
                                          " frames announced, " + std::to_string(whole) +
                                          " present",
                                      whole + 1);
                }
                // An open fd is what sends read_samples down the raw route from now on.
                m.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
                if (m.fd < 0) throw stack_error(error_kind::io, path, std::strerror(errno));
                info_.frames = n;
            } else if (pages < n) {
                // Only too few pages are refused; with more pages than announced, the page count
                // stays as the number of frames.
                throw stack_error(error_kind::damaged, path,
                                  "the file is cut short: " + std::to_string(n) +
                                      " frames announced, " + std::to_string(pages) + " pages",
                                  pages + 1);
            }
        }
    } else if (desc.find("<OME") != std::string::npos) {
        const auto size_c = number(xml_attribute(desc, "Pixels", "SizeC"));
        const auto size_z = number(xml_attribute(desc, "Pixels", "SizeZ"));
        const auto size_t_ = number(xml_attribute(desc, "Pixels", "SizeT"));
        if (size_c && *size_c > 1)
            throw stack_error(error_kind::not_a_stack, path,
                              "an OME-TIFF of " + std::to_string(static_cast<long>(*size_c)) +
                                  " channels; one channel along time is read");
        // As with ImageJ, planes along z alone pass as a series. SizeT serves only this test and
        // is not compared with the page count.
        if (size_z && size_t_ && *size_z > 1 && *size_t_ > 1)
            throw stack_error(error_kind::not_a_stack, path,
                              "an OME-TIFF of planes along z and time; planes along time are read");
        std::string unit{xml_attribute(desc, "Pixels", "TimeIncrementUnit").value_or("")};
        info_.frame_time = positive_time(number(xml_attribute(desc, "Pixels", "TimeIncrement")),
                                         seconds_per(unit));
    }
    // Tested last, because a raw ImageJ stack has a single page and gets its real frame count only
    // above.
    if (info_.frames < 2)
        throw stack_error(error_kind::not_a_stack, path, "one frame; a stack holds a time series");
}

// Defined here because deleting impl needs its full definition, which this source file holds.
tiff_stack::~tiff_stack() = default;

// Reads frame index, counted from 0, into m.buf through read_samples and widens it to doubles. out
// must hold exactly width * height values, row after row as the file stores them.
void tiff_stack::read_frame(std::uint64_t index, std::span<double> out) {
    impl& m = *impl_;
    const std::size_t pixels = std::size_t{info_.width} * info_.height;
    if (index >= info_.frames || out.size() != pixels)
        throw stack_error(error_kind::bad_setting, m.path, "no such frame", index + 1);
    m.buf.resize(pixels * sample_bytes(info_.type));
    read_samples(index, m.buf);
    convert_samples(info_.type, m.buf.data(), pixels, false, out.data());
}

// Fills out with the samples of frame index, counted from 0, in the machine's byte order whichever
// route is taken. out must be exactly one frame long, as the routes write up to frame_bytes into
// it.
void tiff_stack::read_samples(std::uint64_t index, std::span<unsigned char> out) {
    impl& m = *impl_;
    const std::uint64_t pg = index + 1;
    const std::size_t pixels = std::size_t{info_.width} * info_.height;
    const std::size_t frame_bytes = pixels * sample_bytes(info_.type);
    if (index >= info_.frames || out.size() != frame_bytes)
        throw stack_error(error_kind::bad_setting, m.path, "no such frame", pg);
    // Reads one whole frame from a file offset or throws. pread may return fewer bytes than asked,
    // so the loop goes on from done, and it leaves the descriptor's own position alone.
    const auto read_at = [&](int fd, std::uint64_t at) {
        std::size_t done = 0;
        while (done < frame_bytes) {
            const ssize_t got =
                ::pread(fd, out.data() + done, frame_bytes - done, static_cast<off_t>(at + done));
            // A signal interrupted the call before any data came; the same read is tried again.
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) throw stack_error(error_kind::io, m.path, std::strerror(errno), pg);
            // Zero means the end of the file, which can happen if it shrank after the constructor
            // checked it.
            if (got == 0)
                throw stack_error(error_kind::damaged, m.path, "the file is cut short", pg);
            done += static_cast<std::size_t>(got);
        }
    };
    if (m.fd >= 0) {
        // Frames lie back to back: at 512 x 512 with 2-byte samples a frame takes 524,288 bytes,
        // so index 3 starts 1,572,864 bytes after raw_offset.
        read_at(m.fd, m.raw_offset + index * frame_bytes);
        if (m.swap) swap_samples(info_.type, out.data(), pixels);
        return;
    }
    // The size test comes first, since the vector reaches only to the highest page remembered. No
    // swap or layout check follows, because remember_page records only pages that passed the
    // checks and are in the machine's order.
    if (index < m.stored_at.size() && m.stored_at[index] != 0) {
        read_at(m.data_fd, m.stored_at[index] - 1);
        return;
    }
    // Otherwise a message from an earlier page could end up in this page's error.
    m.msgs.last.clear();
    // Reading in order steps to the next directory; any other page is fetched by number. A page
    // already current, such as the first one after construction, needs no move.
    if (index == m.page + 1) {
        if (!TIFFReadDirectory(m.tif)) m.fail(error_kind::damaged, "the page cannot be read", pg);
    } else if (index != m.page) {
        if (!TIFFSetDirectory(m.tif, static_cast<tdir_t>(index)))
            m.fail(error_kind::damaged, "the page cannot be read", pg);
    }
    m.page = index;
    const impl::layout l = m.page_layout(pg);
    // The caller's buffer was sized from the first page, so a page of another size or type could
    // not fill it properly.
    if (l.width != info_.width || l.height != info_.height)
        throw stack_error(error_kind::mismatch, m.path,
                          "a page of " + std::to_string(l.width) + " x " +
                              std::to_string(l.height) + " pixels in a stack of " +
                              std::to_string(info_.width) + " x " + std::to_string(info_.height),
                          pg);
    if (l.type != info_.type)
        throw stack_error(error_kind::mismatch, m.path,
                          "a page of " + std::string(sample_type_name(l.type)) +
                              " samples in a stack of " +
                              std::string(sample_type_name(info_.type)) + " samples",
                          pg);
    const tstrip_t strips = TIFFNumberOfStrips(m.tif);
    std::size_t done = 0;
    for (tstrip_t s = 0; s < strips && done < frame_bytes; ++s) {
        // The size passed is the room left in out, so a strip that decodes to more than expected
        // cannot write past the end.
        const tmsize_t got = TIFFReadEncodedStrip(m.tif, s, out.data() + done,
                                                  static_cast<tmsize_t>(frame_bytes - done));
        if (got < 0) m.fail(error_kind::damaged, "the page's data cannot be read", pg);
        done += static_cast<std::size_t>(got);
    }
    // Strips that ran out early would leave the rest of out unwritten, so a short page is an error
    // and is not remembered.
    if (done != frame_bytes) m.fail(error_kind::damaged, "the page's data is cut short", pg);
    // libtiff hands samples over in the machine's order already.
    m.remember_page(index, l, strips, frame_bytes);
}

}  // namespace velmora::stack
