#pragma once
// The file rules of every writer of clips, cuts and bundles: a new file is
// written under a ".part" name created exclusively, then moved to a free final
// name without ever replacing a file that is there.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantrel::bundle {

/// Reads a whole file with one read of its size; errors are the system's texts.
std::expected<std::vector<std::uint8_t>, std::string>
read_whole_file(const std::filesystem::path& path);

/// "stem.ext" in the folder when nothing exists there, else the first free
/// "stem (n).ext" for n = 2, 3, ... A path whose metadata cannot be read is free.
std::filesystem::path free_file_name(const std::filesystem::path& folder, std::string_view stem,
                                     std::string_view ext);

/// A temporary file of our own, created exclusively next to where it will end
/// up; removed on destruction unless it was moved into place.
class PartFile {
  public:
    /// Creates "<final>.part" (or "<final>.<n>.part" when that is taken) with
    /// O_CREAT|O_EXCL|O_NOFOLLOW, permissions 0666 before the umask.
    static std::expected<PartFile, std::string> create(const std::filesystem::path& final_path);
    PartFile(PartFile&& other) noexcept;
    PartFile& operator=(PartFile&&) = delete;
    PartFile(const PartFile&) = delete;
    ~PartFile();

    const std::filesystem::path& path() const { return path_; }
    int fd() const { return fd_; }
    /// Writes all bytes, retrying short and interrupted writes.
    std::expected<void, std::string> write(std::span<const std::uint8_t> bytes);
    /// Writes the pieces in order with gathered writes.
    std::expected<void, std::string> write(std::span<const std::span<const std::uint8_t>> pieces);
    /// Closes the file and moves it to `stem.ext` in `folder`, or the next free
    /// name when that is taken meanwhile; never replaces an existing file.
    std::expected<std::filesystem::path, std::string>
    place(const std::filesystem::path& folder, std::string_view stem, std::string_view ext);

  private:
    PartFile(std::filesystem::path p, int fd) : path_(std::move(p)), fd_(fd) {}
    std::filesystem::path path_;
    int fd_ = -1;
    bool placed_ = false;
};

/// A scratch file created exclusively under an exact name and removed again
/// when this object goes away.
class ExclusiveFile {
  public:
    /// O_CREAT|O_EXCL|O_NOFOLLOW; the error carries errno and its text.
    static std::expected<ExclusiveFile, std::pair<int, std::string>>
    create(const std::filesystem::path& path);
    ExclusiveFile(ExclusiveFile&& other) noexcept;
    ExclusiveFile& operator=(ExclusiveFile&&) = delete;
    ExclusiveFile(const ExclusiveFile&) = delete;
    ~ExclusiveFile();

    std::expected<void, std::string> write(std::span<const std::uint8_t> bytes);
    void close();

  private:
    ExclusiveFile(std::filesystem::path p, int fd) : path_(std::move(p)), fd_(fd) {}
    std::filesystem::path path_;
    int fd_ = -1;
    bool owned_ = true;
};

/// Creates the folder (and parents), writes the bytes under a ".part" name and
/// moves them to a free "stem.ext" (or "stem (n).ext"). Returns the final path.
std::expected<std::filesystem::path, std::string>
write_file_atomically(const std::filesystem::path& folder, std::string_view stem,
                      std::string_view ext, std::span<const std::uint8_t> bytes);

/// The same, writing the pieces one after another without joining them first.
std::expected<std::filesystem::path, std::string>
write_pieces_atomically(const std::filesystem::path& folder, std::string_view stem,
                        std::string_view ext,
                        std::span<const std::span<const std::uint8_t>> pieces);

/// The system's text for an errno value.
std::string errno_text(int err);

} // namespace vantrel::bundle
