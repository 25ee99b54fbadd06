#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "data_export/safe_file.h"
#include "data_export/table.h"

namespace velmora::data_export {

namespace {

// libtiff reports through handlers; the first message of this file is kept for the exception
// instead of going to standard error.
int keep_first_error(TIFF*, void* user_data, const char* module, const char* fmt, va_list ap) {
    auto* message = static_cast<std::string*>(user_data);
    if (message->empty()) {
        char buf[512];
        std::vsnprintf(buf, sizeof buf, fmt, ap);
        *message = buf;
        if (module && *module) *message = std::string(module) + ": " + *message;
    }
    return 1;
}

int ignore_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct options_free {
    void operator()(TIFFOpenOptions* o) const { TIFFOpenOptionsFree(o); }
};

// The file as libtiff writes it, held in memory: libtiff seeks back to patch offsets, which a
// stream of bytes on their way to disk cannot do. A map is a few times smaller than its CSV.
struct memory_file {
    std::string bytes;
    std::size_t at = 0;
};

tmsize_t memory_read(thandle_t, void*, tmsize_t) { return 0; }

tmsize_t memory_write(thandle_t handle, void* data, tmsize_t size) {
    auto* f = static_cast<memory_file*>(handle);
    const auto n = static_cast<std::size_t>(size);
    if (f->bytes.size() < f->at + n) f->bytes.resize(f->at + n);
    std::memcpy(f->bytes.data() + f->at, data, n);
    f->at += n;
    return size;
}

toff_t memory_seek(thandle_t handle, toff_t offset, int whence) {
    auto* f = static_cast<memory_file*>(handle);
    std::uint64_t base = 0;
    if (whence == SEEK_CUR) base = f->at;
    if (whence == SEEK_END) base = f->bytes.size();
    const std::uint64_t to = base + offset;
    // Past the end reads as zeros, as in a file.
    if (to > f->bytes.size()) f->bytes.resize(static_cast<std::size_t>(to));
    f->at = static_cast<std::size_t>(to);
    return to;
}

int memory_close(thandle_t) { return 0; }
toff_t memory_size(thandle_t handle) { return static_cast<memory_file*>(handle)->bytes.size(); }
int memory_map(thandle_t, void**, toff_t*) { return 0; }
void memory_unmap(thandle_t, void*, toff_t) {}

}  // namespace

void save_float_tiff(const std::filesystem::path& path, const float_image& image) {
    if (image.width == 0 || image.height == 0 ||
        image.pixels.size() != image.width * image.height) {
        throw export_error(path, "the image has no pixels or not width x height of them");
    }
    if (image.width > 0xFFFFFFFFu || image.height > 0xFFFFFFFFu) {
        throw export_error(path, "the image is too large for a TIFF file");
    }
    std::string message;
    std::unique_ptr<TIFFOpenOptions, options_free> options(TIFFOpenOptionsAlloc());
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), keep_first_error, &message);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), ignore_warning, nullptr);
    memory_file file;
    file.bytes.reserve(image.pixels.size() * sizeof(float) + image.description.size() + 1024);
    TIFF* tif =
        TIFFClientOpenExt(path.c_str(), "w", &file, memory_read, memory_write, memory_seek,
                          memory_close, memory_size, memory_map, memory_unmap, options.get());
    if (!tif) throw export_error(path, message.empty() ? "the image cannot be made" : message);

    const auto width = static_cast<std::uint32_t>(image.width);
    const auto height = static_cast<std::uint32_t>(image.height);
    bool ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width) &&
              TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height) &&
              TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1) &&
              TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 32) &&
              TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP) &&
              TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK) &&
              TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
              TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE) &&
              TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 1) &&
              TIFFSetField(tif, TIFFTAG_SOFTWARE, "Velmora");
    if (ok && !image.description.empty()) {
        ok = TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, image.description.c_str());
    }
    for (std::uint32_t row = 0; ok && row < height; ++row) {
        // libtiff takes a non-const buffer but leaves an uncompressed row as it is.
        auto* data = const_cast<float*>(image.pixels.data() + std::size_t{row} * image.width);
        ok = TIFFWriteScanline(tif, data, row, 0) == 1;
    }
    // Closing writes the directory; its failure counts as much as a row's.
    ok = ok && TIFFFlush(tif) == 1;
    TIFFClose(tif);
    if (!ok) throw export_error(path, message.empty() ? "the image could not be made" : message);
    replace_file(path, [&](byte_sink& sink) { sink.write(file.bytes); });
}

}  // namespace velmora::data_export
