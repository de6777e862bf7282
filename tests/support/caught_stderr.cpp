/*
 * Redirects descriptor 2 into a file in a private temporary directory, keeping a duplicate of the
 * old descriptor. so_far flushes and reads the file while catching goes on; text and the
 * destructor put standard error back.
 */
#include "tests/support/caught_stderr.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace vantrel::test {

CaughtStderr::CaughtStderr() {
    std::fflush(stderr);
    const int fd =
        ::open((dir_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // If the file cannot be opened nothing is redirected and saved_ stays -1, so restore does
    // nothing.
    if (fd >= 0) {
        saved_ = ::dup(2);
        ::dup2(fd, 2);
        ::close(fd);
    }
}

CaughtStderr::~CaughtStderr() {
    restore();
}

std::string CaughtStderr::so_far() const {
    std::fflush(stderr);
    return read_file(dir_ / "stderr");
}

std::string CaughtStderr::text() {
    restore();
    return read_file(dir_ / "stderr");
}

void CaughtStderr::restore() {
    if (saved_ >= 0) {
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        // Reset so restore runs once, whether from text or the destructor.
        saved_ = -1;
    }
}

} // namespace vantrel::test
