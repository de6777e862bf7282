/*
 * Fd owns one descriptor: it closes it on destruction or move-assignment and hands it off through
 * release. Around it sit loops over write, writev, read and pread that retry after EINTR and go on
 * after short transfers. last_error turns errno into a system-category error code, so it is called
 * right after the failing call, before anything else can change errno. The writes either finish or
 * fail; the reads stop at end of file and report how much they got.
 */
#include "libs/base/fd.h"

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

namespace vantrel::base {

// The self-move check keeps the object from closing the descriptor it is about to keep.
Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = other.release();
    }
    return *this;
}

Fd::~Fd() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

int Fd::release() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

std::expected<void, std::error_code> Fd::close() {
    // The descriptor is gone even when close fails; it is never closed twice.
    if (::close(release()) != 0) {
        return std::unexpected(last_error());
    }
    return {};
}

// For example, "/tmp/a: No such file or directory".
std::string FileError::text() const {
    return path.string() + ": " + code.message();
}

std::error_code last_error() {
    return {errno, std::system_category()};
}

std::expected<void, std::error_code> write_all(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // A short write leaves the rest for the next turn, which starts at done.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(last_error());
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

std::expected<void, std::error_code>
write_all(int fd, std::span<const std::span<const std::uint8_t>> pieces) {
    // Empty pieces are dropped. The const_cast is needed only because iovec's base is not const;
    // writev only reads from it.
    std::vector<iovec> iov;
    iov.reserve(pieces.size());
    for (auto p : pieces) {
        if (!p.empty()) {
            iov.push_back({const_cast<std::uint8_t*>(p.data()), p.size()});
        }
    }
    std::size_t at = 0;
    while (at < iov.size()) {
        // One writev takes at most IOV_MAX entries, so a longer list goes out over several calls.
        const int count = static_cast<int>(std::min<std::size_t>(iov.size() - at, IOV_MAX));
        const ssize_t n = ::writev(fd, iov.data() + at, count);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(last_error());
        }
        // Skip what was written; a short write leaves part of a piece to finish.
        auto left = static_cast<std::size_t>(n);
        // With pieces of 10 and 20 bytes and 15 written, the first is skipped with 5 left over,
        // and the second then starts 5 bytes in with 15 to go.
        while (at < iov.size() && left >= iov[at].iov_len) {
            left -= iov[at].iov_len;
            ++at;
        }
        if (left > 0) {
            iov[at].iov_base = static_cast<std::uint8_t*>(iov[at].iov_base) + left;
            iov[at].iov_len -= left;
        }
    }
    return {};
}

namespace {

// Reads with `step` (given how much is done, a read(2)-like result) until
// `out` is full or a step reads nothing, going on after interrupted steps.
template <typename Step>
std::expected<std::size_t, std::error_code> fill(std::span<std::uint8_t> out, Step step) {
    // An empty out returns 0 without calling step. A step returning 0 means end of file, so the
    // result may be smaller than out.
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = step(done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(last_error());
        }
        if (n == 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    return done;
}

} // namespace

// done is passed in so each read continues after the bytes already read.
std::expected<std::size_t, std::error_code> read_full(int fd, std::span<std::uint8_t> out) {
    return fill(out,
                [&](std::size_t done) { return ::read(fd, out.data() + done, out.size() - done); });
}

std::expected<std::size_t, std::error_code> read_full_at(int fd, std::uint64_t offset,
                                                         std::span<std::uint8_t> out) {
    return fill(out, [&](std::size_t done) {
        // The offset grows with done so a resumed pread continues where the last one stopped.
        return ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    });
}

} // namespace vantrel::base
