// A TIFF image stack read one frame at a time, as cameras and acquisition software write it: one
// frame per page (classic TIFF or BigTIFF), ImageJ stacks and hyperstacks with frames or slices
// along time (including ImageJ's layout of a large stack as one page followed by the raw
// frames), and OME-TIFF with its planes along time. Samples: 8-, 16- and 32-bit integers,
// signed or not, and 32-bit floats, one per pixel; pages may be compressed with any codec this
// libtiff decodes.
//
// Frames are read in order without holding more than one: reading frame i after frame i - 1
// walks to the next page; going back starts the walk again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace velmora::stack {

enum class sample_type : std::uint8_t { u8, i8, u16, i16, u32, i32, f32 };

std::string_view sample_type_name(sample_type t);

// Bytes per sample.
std::size_t sample_bytes(sample_type t);

struct stack_info {
    std::string path;
    std::uint32_t width = 0, height = 0;
    std::uint64_t frames = 0;
    sample_type type = sample_type::u16;
    bool bigtiff = false;
    // Seconds per frame where the file records it (ImageJ finterval, OME TimeIncrement).
    std::optional<double> frame_time;
};

class tiff_stack {
public:
    // Opens the stack and checks its first page and its structure. Throws stack_error: not found,
    // not a TIFF, not a stack (one frame; several channels), unsupported sample layout or codec,
    // damaged (a page chain or ImageJ frame data cut short).
    explicit tiff_stack(const std::string& path);
    ~tiff_stack();
    tiff_stack(const tiff_stack&) = delete;
    tiff_stack& operator=(const tiff_stack&) = delete;

    const stack_info& info() const { return info_; }

    // Frame `index` (from 0) into `out`, width * height values row by row. Throws stack_error
    // naming the page: another size or sample type than the first page (mismatch), another
    // codec that cannot be decoded (unsupported), data cut short or undecodable (damaged).
    void read_frame(std::uint64_t index, std::span<double> out);

    // The same frame's samples as stored, in the machine's byte order, into `out` of
    // width * height * sample_bytes(info().type) bytes: for a reader that converts them where
    // it uses them rather than in one more pass over the frame. Throws as read_frame.
    void read_samples(std::uint64_t index, std::span<unsigned char> out);

private:
    struct impl;
    std::unique_ptr<impl> impl_;
    stack_info info_;
};

}  // namespace velmora::stack
