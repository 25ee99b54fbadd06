// Writing a file so that it is either whole or not written at all: a full disk, a vanished
// folder or a failed rename must never leave a truncated figure or table behind, nor damage the
// file it was meant to replace.
#pragma once

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string_view>

namespace velmora::data_export {

// Where the bytes of a file being written go. write() throws export_error naming the file the
// bytes are meant for, with the system's cause.
class byte_sink {
public:
    virtual ~byte_sink() = default;
    virtual void write(std::string_view bytes) = 0;
};

// Writes `target` through a temporary file in the same folder: `fill` writes the content into
// the sink; once it has returned and every write, the flush to the disk and the close have
// succeeded, the temporary file is renamed over the target (which keeps its permissions). On any
// failure the temporary file is removed and an existing target stays exactly as it was. Throws
// export_error naming `target` and the cause; whatever `fill` throws passes through unchanged.
// Only a regular file or a new name is replaced: a character device (a terminal, /dev/null) or a
// FIFO (a pipe, /dev/stdout into one) gets the whole content written through it once `fill` has
// returned, a FIFO nobody reads is refused at once, and folders, sockets and disk devices are
// refused. A symbolic link is followed to what it points to.
void replace_file(const std::filesystem::path& target, const std::function<void(byte_sink&)>& fill);

// Writes all of `bytes` to standard output, whatever it is (a file, a pipe, a terminal), or
// throws export_error naming standard output and the cause: a full disk or a reader gone never
// passes for success.
void write_standard_output(std::string_view bytes);

// A disk that fills up, for tests: while an object lives, every file that replace_file writes on
// this thread takes `room` bytes and then fails with `error`, after a short write, as a full
// disk does. Objects nest; the innermost counts.
class write_fault {
public:
    explicit write_fault(std::size_t room, int error = ENOSPC);
    ~write_fault();
    write_fault(const write_fault&) = delete;
    write_fault& operator=(const write_fault&) = delete;

private:
    const write_fault* outer_;
    std::size_t room_;
    int error_;
    friend class file_sink;
};

}  // namespace velmora::data_export
