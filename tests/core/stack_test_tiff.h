// Small TIFF stacks written with libtiff for the stack tests: any size, sample type, codec and
// description, with pages that can be made to differ.
#pragma once

#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmora::test {

// Sample geometry and storage of one page, used as a template: write_tiff_stack copies it for each
// page, lets vary edit the copy, sets the tags from it, fills a buffer from the value callback and
// writes that as strips before closing the page. Pages hold one sample per pixel, of bits / 8
// bytes.
struct tiff_page_options {
    std::uint32_t width = 4, height = 3;
    std::uint16_t bits = 16;
    std::uint16_t format = SAMPLEFORMAT_UINT;
    std::uint16_t compression = COMPRESSION_NONE;
    std::uint32_t rows_per_strip = 0;  // 0: the whole page in one strip
};

struct tiff_stack_options {
    std::uint64_t frames = 10;
    tiff_page_options page;
    // 64-bit file offsets, which a stack beyond 4 GB needs.
    bool bigtiff = false;
    bool big_endian = false;
    // Left empty, no description tag is written at all.
    std::string description;  // on the first page
    // Changes page i's layout (from 0), for stacks whose pages differ.
    std::function<void(std::uint64_t, tiff_page_options&)> vary;
};

// Writes the stack with value(t, x, y) as each sample.
inline void write_tiff_stack(
    const std::string& path, const tiff_stack_options& o,
    const std::function<double(std::uint64_t, std::uint32_t, std::uint32_t)>& value) {
    std::string mode = "w";
    if (o.bigtiff) mode += "8";
    if (o.big_endian) mode += "b";
    TIFF* tif = TIFFOpen(path.c_str(), mode.c_str());
    if (!tif) throw std::runtime_error("cannot write " + path);
    // Stores one sample at out in the machine's own byte order; for encoded strips libtiff swaps
    // the bytes when the file's order differs. Integer samples are 8, 16 or 32 bits wide.
    const auto sample = [&](const tiff_page_options& p, std::uint64_t t, std::uint32_t x,
                            std::uint32_t y, unsigned char* out) {
        const double v = value(t, x, y);
        const std::size_t n = p.bits / 8;
        if (p.format == SAMPLEFORMAT_IEEEFP) {
            // Four bytes are copied, so a float page goes with bits = 32.
            const float f = static_cast<float>(v);
            std::memcpy(out, &f, 4);
        } else if (p.format == SAMPLEFORMAT_INT) {
            // Drops the fraction towards zero, so -2.7 is stored as -2.
            const auto i = static_cast<std::int64_t>(v);
            if (n == 1) {
                const auto s = static_cast<std::int8_t>(i);
                std::memcpy(out, &s, 1);
            }
            if (n == 2) {
                const auto s = static_cast<std::int16_t>(i);
                std::memcpy(out, &s, 2);
            }
            if (n == 4) {
                const auto s = static_cast<std::int32_t>(i);
                std::memcpy(out, &s, 4);
            }
        } else {
            // The value must not be negative here, as converting a negative double to an unsigned
            // type is undefined. Narrowing then keeps the low bits: 70000 in a 16-bit page is
            // stored as 4464.
            const auto u = static_cast<std::uint64_t>(v);
            if (n == 1) {
                const auto s = static_cast<std::uint8_t>(u);
                std::memcpy(out, &s, 1);
            }
            if (n == 2) {
                const auto s = static_cast<std::uint16_t>(u);
                std::memcpy(out, &s, 2);
            }
            if (n == 4) {
                const auto s = static_cast<std::uint32_t>(u);
                std::memcpy(out, &s, 4);
            }
        }
    };
    const std::uint64_t pages = o.frames;
    for (std::uint64_t t = 0; t < pages; ++t) {
        // A fresh copy, so what vary changes on one page does not carry over to the next.
        tiff_page_options p = o.page;
        if (o.vary) o.vary(t, p);
        // Each directory starts without these tags, so they are set again for every page, and
        // before its strips, whose layout libtiff derives from them.
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, p.width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, p.height);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, p.bits);
        TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, p.format);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, p.compression);
        const std::uint32_t rows = p.rows_per_strip ? p.rows_per_strip : p.height;
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows);
        if (t == 0 && !o.description.empty())
            TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, o.description.c_str());
        const std::size_t bytes = std::size_t{p.width} * p.height * (p.bits / 8);
        std::vector<unsigned char> buf(bytes);
        // value is called page by page, row by row and left to right, so a callback drawing from a
        // seeded generator gives a repeatable stack.
        for (std::uint32_t y = 0; y < p.height; ++y)
            for (std::uint32_t x = 0; x < p.width; ++x)
                sample(p, t, x, y, buf.data() + (std::size_t{y} * p.width + x) * (p.bits / 8));
        if (p.compression == COMPRESSION_NONE || p.compression == COMPRESSION_LZW ||
            p.compression == COMPRESSION_ADOBE_DEFLATE) {
            const std::size_t row_bytes = std::size_t{p.width} * (p.bits / 8);
            // The last strip may be shorter: 3 rows at 2 per strip give strip 0 with rows 0 and 1,
            // and strip 1 with row 2 alone.
            for (std::uint32_t y0 = 0, strip = 0; y0 < p.height; y0 += rows, ++strip) {
                const std::size_t n = std::min(rows, p.height - y0) * row_bytes;
                if (TIFFWriteEncodedStrip(tif, strip, buf.data() + y0 * row_bytes,
                                          static_cast<tmsize_t>(n)) < 0)
                    throw std::runtime_error("cannot write a strip of " + path);
            }
        } else {
            // A codec this libtiff cannot encode: the bytes go in as they are.
            if (TIFFWriteRawStrip(tif, 0, buf.data(), static_cast<tmsize_t>(bytes)) < 0)
                throw std::runtime_error("cannot write a raw strip of " + path);
        }
        // Ends this page and starts an empty directory for the next.
        if (!TIFFWriteDirectory(tif)) throw std::runtime_error("cannot write a page of " + path);
    }
    TIFFClose(tif);
}

}  // namespace velmora::test
