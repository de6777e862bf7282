#include "libs/bundle/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

namespace vantrel::bundle {
namespace fs = std::filesystem;

std::string errno_text(int err) {
    return std::strerror(err);
}

namespace {

// Closes a descriptor on scope exit.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

fs::path name_in(const fs::path& folder, std::string_view stem, std::string_view ext,
                 std::uint64_t n) {
    std::string name(stem);
    if (n > 1) {
        name += " (" + std::to_string(n) + ")";
    }
    name += ".";
    name += ext;
    return folder / name;
}

bool exists_followed(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

} // namespace

std::expected<std::vector<std::uint8_t>, std::string> read_whole_file(const fs::path& path) {
    Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (f.fd < 0) {
        return std::unexpected(errno_text(errno));
    }
    struct stat st {};
    if (::fstat(f.fd, &st) != 0) {
        return std::unexpected(errno_text(errno));
    }
    std::vector<std::uint8_t> out(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (done < out.size()) {
        ssize_t n = ::read(f.fd, out.data() + done, out.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(errno_text(errno));
        }
        if (n == 0) {
            out.resize(done); // the file shrank while we read it
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    return out;
}

fs::path free_file_name(const fs::path& folder, std::string_view stem, std::string_view ext) {
    for (std::uint64_t n = 1;; ++n) {
        fs::path p = name_in(folder, stem, ext, n);
        if (!exists_followed(p)) {
            return p;
        }
    }
}

std::expected<PartFile, std::string> PartFile::create(const fs::path& final_path) {
    for (int n = 1; n < 10000; ++n) {
        fs::path p = final_path;
        p += n == 1 ? std::string(".part") : "." + std::to_string(n) + ".part";
        int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            return PartFile(std::move(p), fd);
        }
        if (errno != EEXIST) {
            return std::unexpected(errno_text(errno));
        }
    }
    return std::unexpected(errno_text(EEXIST));
}

PartFile::PartFile(PartFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(other.fd_), placed_(other.placed_) {
    other.fd_ = -1;
    other.placed_ = true;
}

PartFile::~PartFile() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    if (!placed_) {
        ::unlink(path_.c_str());
    }
}

namespace {

std::expected<void, std::string> write_all(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(errno_text(errno));
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

} // namespace

std::expected<ExclusiveFile, std::pair<int, std::string>>
ExclusiveFile::create(const fs::path& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        int err = errno;
        return std::unexpected(std::pair{err, errno_text(err)});
    }
    return ExclusiveFile(path, fd);
}

ExclusiveFile::ExclusiveFile(ExclusiveFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(other.fd_), owned_(other.owned_) {
    other.fd_ = -1;
    other.owned_ = false;
}

ExclusiveFile::~ExclusiveFile() {
    close();
    if (owned_) {
        ::unlink(path_.c_str());
    }
}

std::expected<void, std::string> ExclusiveFile::write(std::span<const std::uint8_t> bytes) {
    return write_all(fd_, bytes);
}

void ExclusiveFile::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

std::expected<void, std::string> PartFile::write(std::span<const std::uint8_t> bytes) {
    return write_all(fd_, bytes);
}

std::expected<void, std::string>
PartFile::write(std::span<const std::span<const std::uint8_t>> pieces) {
    std::vector<iovec> iov;
    iov.reserve(pieces.size());
    for (auto p : pieces) {
        if (!p.empty()) {
            iov.push_back({const_cast<std::uint8_t*>(p.data()), p.size()});
        }
    }
    std::size_t at = 0;
    while (at < iov.size()) {
        const int n = int(std::min<std::size_t>(iov.size() - at, IOV_MAX));
        ssize_t done = ::writev(fd_, iov.data() + at, n);
        if (done < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(errno_text(errno));
        }
        // Skip what was written; a short write leaves a partial piece to finish.
        std::size_t left = std::size_t(done);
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

std::expected<fs::path, std::string> PartFile::place(const fs::path& folder, std::string_view stem,
                                                     std::string_view ext) {
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
        return std::unexpected(errno_text(errno));
    }
    // Start at the first name that looks free; another writer may take it
    // before we move, so the move itself refuses to replace and we go on.
    fs::path candidate = free_file_name(folder, stem, ext);
    std::uint64_t n = 1;
    while (name_in(folder, stem, ext, n) != candidate) {
        ++n;
    }
    for (;; ++n) {
        fs::path target = name_in(folder, stem, ext, n);
        if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
            placed_ = true;
            return target;
        }
        if (errno != EEXIST) {
            return std::unexpected(errno_text(errno));
        }
    }
}

std::expected<fs::path, std::string> write_file_atomically(const fs::path& folder,
                                                           std::string_view stem,
                                                           std::string_view ext,
                                                           std::span<const std::uint8_t> bytes) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        return std::unexpected(ec.message());
    }
    auto part = PartFile::create(free_file_name(folder, stem, ext));
    if (!part) {
        return std::unexpected(part.error());
    }
    if (auto w = part->write(bytes); !w) {
        return std::unexpected(w.error());
    }
    return part->place(folder, stem, ext);
}

std::expected<fs::path, std::string>
write_pieces_atomically(const fs::path& folder, std::string_view stem, std::string_view ext,
                        std::span<const std::span<const std::uint8_t>> pieces) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        return std::unexpected(ec.message());
    }
    auto part = PartFile::create(free_file_name(folder, stem, ext));
    if (!part) {
        return std::unexpected(part.error());
    }
    if (auto w = part->write(pieces); !w) {
        return std::unexpected(w.error());
    }
    return part->place(folder, stem, ext);
}

} // namespace vantrel::bundle
