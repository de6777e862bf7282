#pragma once
// The lazily read image of a file: an anonymous mapping the size of the file
// in which only the parts asked for are read from disk. Pages never filled
// cost nothing, so a cut or a flattening reads the box headers, the moov and
// the moofs, and only then the media data it copies.

#include "libs/base/fd.h"
#include "libs/bundle/bytes.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <initializer_list>
#include <string>

namespace vantrel::bundle {

/// A failed read of a file: the system's text.
struct ReadError {
    std::string text;
};

class FileImage {
  public:
    /// Opens the file at `path` for reading.
    static std::expected<FileImage, ReadError> open(const std::filesystem::path& path);
    /// An image of a file that is already open; the descriptor is duplicated.
    static std::expected<FileImage, ReadError> of(int fd);
    FileImage(FileImage&& other) noexcept;
    FileImage& operator=(FileImage&&) = delete;
    FileImage(const FileImage&) = delete;
    ~FileImage();

    /// The whole file; parts not loaded read as zeros.
    ByteView view() const { return {data_, std::size_t(size_)}; }

    /// Reads [offset, offset + len) of the file into the image (clamped to its size).
    std::expected<void, ReadError> load(std::uint64_t offset, std::uint64_t len);

    /// Reads every top-level box header, and the whole of each box of the
    /// given types that is not larger than `largest`.
    std::expected<void, ReadError> load_boxes(std::initializer_list<std::uint32_t> types,
                                              std::uint64_t largest = UINT64_MAX);

  private:
    FileImage() = default;
    static std::expected<FileImage, ReadError> map(base::Fd fd);
    base::Fd fd_;
    std::uint8_t* data_ = nullptr;
    std::uint64_t size_ = 0;
};

} // namespace vantrel::bundle
