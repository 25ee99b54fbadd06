// Collects what the code under test writes to standard output or standard error, at the level of
// the file descriptor: trace lines and diagnostics are written with printf and std::cout/cerr
// alike, and only a descriptor-level swap sees both.
//
//   velmora::test::capture_fd out(1);
//   run_the_command();
//   const std::string written = out.text();  // stops the capture
#pragma once

#include <cstdio>
#include <string>

namespace velmora::test {

class capture_fd {
public:
    explicit capture_fd(int fd);  // 1 or 2
    ~capture_fd();
    capture_fd(const capture_fd&) = delete;
    capture_fd& operator=(const capture_fd&) = delete;

    // Everything written since the capture began. The first call gives the descriptor back;
    // later calls return the same text.
    std::string text();

private:
    void restore();

    int fd_;
    int saved_ = -1;
    std::FILE* file_ = nullptr;
};

}  // namespace velmora::test
