#include "data_export/safe_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "data_export/table.h"

namespace velmora::data_export {

namespace {

thread_local const write_fault* active_fault = nullptr;

std::string cause_of(int error) { return std::strerror(error != 0 ? error : EIO); }

// The file a name stands for: writing beside a symbolic link would replace the link by a plain
// file and leave the file it points to as it was.
std::filesystem::path resolved(const std::filesystem::path& target) {
    std::error_code ec;
    if (std::filesystem::is_symlink(target, ec)) {
        const std::filesystem::path real = std::filesystem::weakly_canonical(target, ec);
        if (!ec) return real;
    }
    return target;
}

// What is written to a node that is not a plain file: the bytes go through it, since a device, a
// FIFO or a pipe replaced by a regular file would break whatever else relies on it (as root,
// /dev/null itself). Everything is gathered first, so that a failure before the end sends
// nothing.
class memory_sink : public byte_sink {
public:
    void write(std::string_view bytes) override { bytes_.append(bytes); }
    std::string bytes_;
};

// A reader that goes away must not end the program with SIGPIPE: the write fails with EPIPE and
// says so. SIGPIPE is held back on this thread while writing and a pending one taken off after.
class sigpipe_held {
public:
    sigpipe_held() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        was_pending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
    }
    ~sigpipe_held() {
        if (!was_pending_) {
            const timespec none{0, 0};
            while (sigtimedwait(&pipe_, nullptr, &none) == SIGPIPE) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    sigpipe_held(const sigpipe_held&) = delete;
    sigpipe_held& operator=(const sigpipe_held&) = delete;

private:
    sigset_t pipe_{}, old_{};
    bool was_pending_ = false;
};

// Writes all of `bytes` to `fd` with SIGPIPE held back; throws export_error naming `name`.
void write_all(int fd, std::string_view bytes, const std::filesystem::path& name) {
    sigpipe_held held;
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throw export_error(name, cause_of(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void write_through(const std::filesystem::path& target, mode_t type,
                   const std::function<void(byte_sink&)>& fill) {
    memory_sink gathered;
    fill(gathered);
    // Without O_NONBLOCK, opening a FIFO that nobody reads would wait for ever.
    const int fd = ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENXIO && S_ISFIFO(type)) {
            throw export_error(target, "no program is reading from the pipe");
        }
        throw export_error(target, cause_of(errno));
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    try {
        write_all(fd, gathered.bytes_, target);
    } catch (...) {
        ::close(fd);
        throw;
    }
    if (::close(fd) != 0 && errno != EINTR) throw export_error(target, cause_of(errno));
}

// A name beside `target` that no other writer uses: a leading dot keeps it out of file choosers.
std::filesystem::path temporary_beside(const std::filesystem::path& target, unsigned attempt) {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    char tag[32];
    std::snprintf(tag, sizeof tag, ".%08llx%u.part",
                  static_cast<unsigned long long>(random() & 0xffffffffu), attempt);
    std::string name(1, '.');
    name += target.filename().string();
    name += tag;
    return target.parent_path() / name;
}

}  // namespace

// The temporary file and its descriptor; what is left of it goes when this object does.
class file_sink : public byte_sink {
public:
    // `name`: the file as the user named it, for messages; `target`: where it is written.
    file_sink(const std::filesystem::path& name, const std::filesystem::path& target)
        : name_(name), target_(target) {
        int error = 0;
        for (unsigned attempt = 0; attempt < 100; ++attempt) {
            temp_ = temporary_beside(target_, attempt);
            // 0666 less the umask, as any new file of the user's gets.
            fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd_ >= 0) break;
            error = errno;
            if (error != EEXIST) break;
        }
        if (fd_ < 0) throw export_error(name_, cause_of(error));
        fault_ = active_fault;
    }
    ~file_sink() override {
        if (fd_ >= 0) ::close(fd_);
        if (!committed_) ::unlink(temp_.c_str());
    }
    file_sink(const file_sink&) = delete;
    file_sink& operator=(const file_sink&) = delete;

    void write(std::string_view bytes) override {
        const char* data = bytes.data();
        std::size_t left = bytes.size();
        while (left > 0) {
            std::size_t chunk = left;
            bool full = false;
            if (fault_) {
                const std::size_t room = fault_->room_ > written_ ? fault_->room_ - written_ : 0;
                if (chunk > room) {
                    chunk = room;
                    full = true;
                }
            }
            if (chunk == 0 && full) throw export_error(name_, cause_of(fault_->error_));
            const ssize_t n = ::write(fd_, data, chunk);
            if (n < 0) {
                if (errno == EINTR) continue;
                throw export_error(name_, cause_of(errno));
            }
            data += n;
            left -= static_cast<std::size_t>(n);
            written_ += static_cast<std::size_t>(n);
        }
    }

    void commit() {
        // The data must be on the disk before the name points at it, or a crash could leave an
        // empty file where the old one was.
        if (::fdatasync(fd_) != 0 && errno != EINVAL) throw export_error(name_, cause_of(errno));
        struct stat old {};
        if (::stat(target_.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
            ::fchmod(fd_, old.st_mode & 07777);
        }
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) throw export_error(name_, cause_of(errno));
        if (::rename(temp_.c_str(), target_.c_str()) != 0) {
            throw export_error(name_, cause_of(errno));
        }
        committed_ = true;
    }

private:
    std::filesystem::path name_;
    std::filesystem::path target_;
    std::filesystem::path temp_;
    int fd_ = -1;
    std::size_t written_ = 0;
    const write_fault* fault_ = nullptr;
    bool committed_ = false;
};

void replace_file(const std::filesystem::path& target,
                  const std::function<void(byte_sink&)>& fill) {
    // stat follows symbolic links: a link is judged by what it points to.
    struct stat node {};
    if (::stat(target.c_str(), &node) == 0 && !S_ISREG(node.st_mode)) {
        if (S_ISCHR(node.st_mode) || S_ISFIFO(node.st_mode)) {
            write_through(target, node.st_mode, fill);
            return;
        }
        if (S_ISDIR(node.st_mode)) throw export_error(target, "it is a folder");
        if (S_ISSOCK(node.st_mode)) throw export_error(target, "it is a socket, not a file");
        if (S_ISBLK(node.st_mode)) throw export_error(target, "it is a disk device, not a file");
        throw export_error(target, "it is not a regular file");
    }
    file_sink sink(target, resolved(target));
    fill(sink);
    sink.commit();
}

void write_standard_output(std::string_view bytes) {
    // Whatever stdio still holds goes first, so that the order stays as written.
    if (std::fflush(stdout) != 0) throw export_error("standard output", cause_of(errno));
    write_all(STDOUT_FILENO, bytes, "standard output");
}

write_fault::write_fault(std::size_t room, int error)
    : outer_(active_fault), room_(room), error_(error) {
    active_fault = this;
}

write_fault::~write_fault() { active_fault = outer_; }

}  // namespace velmora::data_export
