#include "support/capture_output.h"

#include <unistd.h>

#include <iostream>

namespace velmora::test {

namespace {

// Both the C and the C++ streams buffer; what they hold must land on the right side of the swap.
void flush_all() {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
}

}  // namespace

capture_fd::capture_fd(int fd) : fd_(fd) {
    flush_all();
    file_ = std::tmpfile();
    saved_ = ::dup(fd_);
    ::dup2(::fileno(file_), fd_);
}

capture_fd::~capture_fd() {
    restore();
    std::fclose(file_);
}

std::string capture_fd::text() {
    restore();
    std::rewind(file_);
    std::string out;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, file_)) out.append(buf, n);
    return out;
}

void capture_fd::restore() {
    if (saved_ < 0) return;
    flush_all();
    ::dup2(saved_, fd_);
    ::close(saved_);
    saved_ = -1;
}

}  // namespace velmora::test
