/*
 * Opens files with POSIX calls and turns failures into strerror text. read_whole_file sizes a
 * buffer from fstat and fills it with base::read_full. ExclusiveFile creates a file that must not
 * exist yet, closes it, and unlinks its path in the destructor unless ownership moved to another
 * object.
 */
#include "libs/bundle/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vantrel::bundle {
namespace fs = std::filesystem;

std::string errno_text(int err) {
    return std::strerror(err);
}

std::expected<std::vector<std::uint8_t>, std::string> read_whole_file(const fs::path& path) {
    // O_CLOEXEC keeps the descriptor out of programs started through exec.
    base::Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!f) {
        return std::unexpected(errno_text(errno));
    }
    struct stat st {};
    if (::fstat(f.get(), &st) != 0) {
        return std::unexpected(errno_text(errno));
    }
    std::vector<std::uint8_t> out(static_cast<std::size_t>(st.st_size));
    const auto got = base::read_full(f.get(), out);
    if (!got) {
        return std::unexpected(got.error().message());
    }
    out.resize(*got); // the file shrank while we read it
    return out;
}

std::expected<ExclusiveFile, std::pair<int, std::string>>
ExclusiveFile::create(const fs::path& path) {
    // O_EXCL makes creation fail when the name already exists, and O_NOFOLLOW refuses a symbolic
    // link as the last component, so the path unlinked later is the file made here.
    base::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd) {
        // errno is saved once so that both halves of the pair carry the same value.
        const int err = errno;
        return std::unexpected(std::pair{err, errno_text(err)});
    }
    return ExclusiveFile(path, std::move(fd));
}

ExclusiveFile::ExclusiveFile(ExclusiveFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::move(other.fd_)), owned_(other.owned_) {
    // The moved-from object no longer unlinks the path when it is destroyed.
    other.owned_ = false;
}

ExclusiveFile::~ExclusiveFile() {
    close();
    if (owned_) {
        ::unlink(path_.c_str());
    }
}

std::expected<void, std::string> ExclusiveFile::write(std::span<const std::uint8_t> bytes) {
    if (auto w = base::write_all(fd_.get(), bytes); !w) {
        return std::unexpected(w.error().message());
    }
    return {};
}

} // namespace vantrel::bundle
