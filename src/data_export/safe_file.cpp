#include "data_export/safe_file.h"

#include <fcntl.h>
#include <sys/stat.h>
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
    file_sink sink(target, resolved(target));
    fill(sink);
    sink.commit();
}

write_fault::write_fault(std::size_t room, int error)
    : outer_(active_fault), room_(room), error_(error) {
    active_fault = this;
}

write_fault::~write_fault() { active_fault = outer_; }

}  // namespace velmora::data_export
