#include "libs/bundle/image.h"

#include "libs/bundle/files.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace vantrel::bundle {

std::expected<FileImage, ReadError> FileImage::open(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::unexpected(ReadError{errno_text(errno)});
    }
    return map(fd);
}

std::expected<FileImage, ReadError> FileImage::of(int fd) {
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) {
        return std::unexpected(ReadError{errno_text(errno)});
    }
    return map(own);
}

// Takes over `fd` and maps room for the whole file.
std::expected<FileImage, ReadError> FileImage::map(int fd) {
    FileImage img;
    img.fd_ = fd;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return std::unexpected(ReadError{errno_text(errno)});
    }
    img.size_ = std::uint64_t(st.st_size);
    if (img.size_ > 0) {
        void* p = ::mmap(nullptr, img.size_, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED) {
            return std::unexpected(ReadError{errno_text(errno)});
        }
        img.data_ = static_cast<std::uint8_t*>(p);
    }
    return img;
}

FileImage::FileImage(FileImage&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)), data_(std::exchange(o.data_, nullptr)),
      size_(std::exchange(o.size_, 0)) {}

FileImage::~FileImage() {
    if (data_ != nullptr) {
        ::munmap(data_, size_);
    }
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

std::expected<void, ReadError> FileImage::load(std::uint64_t offset, std::uint64_t len) {
    if (offset >= size_) {
        return {};
    }
    len = std::min(len, size_ - offset);
    while (len > 0) {
        const ssize_t n = ::pread(fd_, data_ + offset, len, off_t(offset));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(ReadError{errno_text(errno)});
        }
        if (n == 0) {
            return std::unexpected(ReadError{"the file got shorter while it was read"});
        }
        offset += std::uint64_t(n);
        len -= std::uint64_t(n);
    }
    return {};
}

std::expected<void, ReadError> FileImage::load_boxes(std::initializer_list<std::uint32_t> types,
                                                     std::uint64_t largest) {
    std::uint64_t pos = 0;
    while (pos + 8 <= size_) {
        if (auto r = load(pos, 16); !r) {
            return r;
        }
        std::uint64_t box = be::u32(view(), pos);
        std::uint64_t header = 8;
        if (box == 0) {
            box = size_ - pos;
        } else if (box == 1) {
            if (pos + 16 > size_) {
                break;
            }
            box = be::u64(view(), pos + 8);
            header = 16;
        }
        if (box < header || box > size_ - pos) {
            break; // the box walker reports what is wrong here
        }
        const std::uint32_t type = be::u32(view(), pos + 4);
        if (box <= largest && std::find(types.begin(), types.end(), type) != types.end()) {
            if (auto r = load(pos, box); !r) {
                return r;
            }
        }
        pos += box;
    }
    return {};
}

} // namespace vantrel::bundle
