// A real file system of a few kilobytes to fill up: a tmpfs mounted on a temporary folder for as
// long as the object lives. Mounting needs the right to (root in a container does); where it is
// missing, mounted() is false and why_not() says so, for the test to skip.
#pragma once

#include <QString>
#include <QTemporaryDir>
#include <cstddef>

namespace velmora::test {

class small_disk {
public:
    explicit small_disk(std::size_t bytes);
    ~small_disk();
    small_disk(const small_disk&) = delete;
    small_disk& operator=(const small_disk&) = delete;

    bool mounted() const { return mounted_; }
    const QString& why_not() const { return why_not_; }
    QString path() const { return dir_.path(); }
    QString file_path(const QString& name) const { return dir_.filePath(name); }

    // Takes every byte still free with a file named "filler", so that the next write fails.
    void fill();

private:
    QTemporaryDir dir_;
    bool mounted_ = false;
    QString why_not_;
};

}  // namespace velmora::test
