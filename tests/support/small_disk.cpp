/*
 * Mounts a size-limited tmpfs over a temporary folder and detaches it on destruction. A failed
 * setup does not throw: it leaves a reason in why_not_ and mounted_ false, so the destructor
 * unmounts nothing.
 */
#include "support/small_disk.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace velmora::test {

small_disk::small_disk(std::size_t bytes) {
    if (!dir_.isValid()) {
        why_not_ = QStringLiteral("no temporary folder");
        return;
    }
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    const QByteArray where = QFile::encodeName(dir_.path());
    if (::mount("tmpfs", where.constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        why_not_ = QStringLiteral("cannot mount a small tmpfs here: %1")
                       .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    mounted_ = true;
}

small_disk::~small_disk() {
    // The destructor body runs before dir_ is destroyed, so the mount is detached before the
    // folder is removed. MNT_DETACH works even while a file there is open.
    if (mounted_) ::umount2(QFile::encodeName(dir_.path()).constData(), MNT_DETACH);
}

// Call only when mounted() is true: otherwise the writes go to the file system that holds the
// temporary folder.
void small_disk::fill() {
    const QByteArray name = QFile::encodeName(file_path(QStringLiteral("filler")));
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd < 0) return;
    const std::vector<char> block(4096, 'f');
    // Whole blocks, then single bytes for what is left of the last one.
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    while (::write(fd, block.data(), 1) > 0) {
    }
    ::close(fd);
}

}  // namespace velmora::test
