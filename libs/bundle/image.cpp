/*
 * Builds an image of a file: its own descriptor plus a private anonymous mapping as large as the
 * file, into which chosen ranges are read with positioned reads. open and of get a close-on-exec
 * descriptor and pass it to map, which sizes the mapping with fstat. load fills one range, and
 * load_boxes walks the top-level boxes through it. The destructor unmaps, and a moved-from image
 * holds no mapping.
 */
#include "libs/bundle/image.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace vantrel::bundle {

namespace {

ReadError system_error() {
    return ReadError{base::last_error().message()};
}

} // namespace

std::expected<FileImage, ReadError> FileImage::open(const std::filesystem::path& path) {
    base::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        return std::unexpected(system_error());
    }
    return map(std::move(fd));
}

std::expected<FileImage, ReadError> FileImage::of(int fd) {
    // F_DUPFD_CLOEXEC gives a new close-on-exec descriptor, so the image owns a copy and the
    // caller's fd stays theirs to close.
    base::Fd own(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!own) {
        return std::unexpected(system_error());
    }
    return map(std::move(own));
}

// Takes over `fd` and maps room for the whole file.
std::expected<FileImage, ReadError> FileImage::map(base::Fd fd) {
    FileImage img;
    img.fd_ = std::move(fd);
    struct stat st {};
    if (::fstat(img.fd_.get(), &st) != 0) {
        return std::unexpected(system_error());
    }
    img.size_ = std::uint64_t(st.st_size);
    // An empty file gets no mapping: data_ stays null and view() is empty. Anonymous pages read as
    // zeros until a load writes them.
    if (img.size_ > 0) {
        void* p = ::mmap(nullptr, img.size_, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED) {
            return std::unexpected(system_error());
        }
        img.data_ = static_cast<std::uint8_t*>(p);
    }
    return img;
}

FileImage::FileImage(FileImage&& o) noexcept
    : fd_(std::move(o.fd_)), data_(std::exchange(o.data_, nullptr)),
      size_(std::exchange(o.size_, 0)) {}

FileImage::~FileImage() {
    if (data_ != nullptr) {
        ::munmap(data_, size_);
    }
}

std::expected<void, ReadError> FileImage::load(std::uint64_t offset, std::uint64_t len) {
    // Reading at or past the end succeeds with nothing done, so an empty image's null data_ is
    // never written.
    if (offset >= size_) {
        return {};
    }
    len = std::min(len, size_ - offset);
    auto n = base::read_full_at(fd_.get(), offset, {data_ + offset, std::size_t(len)});
    if (!n) {
        return std::unexpected(ReadError{n.error().message()});
    }
    // A short read means the file shrank after map() took its size from fstat.
    if (*n < len) {
        return std::unexpected(ReadError{"the file got shorter while it was read"});
    }
    return {};
}

std::expected<void, ReadError> FileImage::load_boxes(std::initializer_list<std::uint32_t> types,
                                                     std::uint64_t largest) {
    std::uint64_t pos = 0;
    std::uint64_t read_to = 0; // the bytes before it are in the image already
    while (pos + 8 <= size_) {
        // 16 bytes hold the size, the type and a 64-bit size, so one read serves either header
        // form.
        if (pos + 16 > read_to) {
            if (auto r = load(pos, 16); !r) {
                return r;
            }
            read_to = pos + 16;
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
        // E.g. a wanted 24-byte box at 0 is read by load(0, 40), so the next header at 24 lies
        // below read_to and is not read again.
        if (box <= largest && std::find(types.begin(), types.end(), type) != types.end()) {
            // The next box's header comes with it: one read per wanted box.
            if (auto r = load(pos, box + 16); !r) {
                return r;
            }
            read_to = pos + box + 16;
        }
        pos += box;
    }
    return {};
}

} // namespace vantrel::bundle
