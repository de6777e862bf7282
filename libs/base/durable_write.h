#pragma once
// The one way files are written: a part file of this operation alone, created
// exclusively beside its final name, written, flushed to disk, then renamed
// into place (refusing to replace, at the next free name, or replacing) and
// the folder flushed, so that a final name only ever holds a complete file.

#include "libs/base/fd.h"

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string_view>

namespace vantrel::base {

/// Whether a finished file is flushed to disk before and after it takes its name.
enum class Durability {
    Synced,     // survives a crash of the system
    ThisProcess // useless after this process ends (its key lives only in memory)
};

/// "stem.ext" in the folder when no file is there, else the first free
/// "stem (n).ext" for n = 2, 3, ... A name whose metadata cannot be read is free.
std::filesystem::path free_file_name(const std::filesystem::path& folder, std::string_view stem,
                                     std::string_view ext);

/// A part file of one write operation; removed when it goes away unless it
/// was moved into place.
class PartFile {
  public:
    /// Creates ".<final name>.<16 hex digits>.part" beside `final_path` with
    /// O_CREAT|O_EXCL|O_NOFOLLOW|O_CLOEXEC and `mode` before the umask.
    [[nodiscard]] static std::expected<PartFile, FileError>
    create(const std::filesystem::path& final_path, mode_t mode = 0666);
    PartFile(PartFile&& other) noexcept;
    PartFile& operator=(PartFile&&) = delete;
    PartFile(const PartFile&) = delete;
    ~PartFile();

    const std::filesystem::path& path() const { return path_; }
    /// The open descriptor, for positioned writes and metadata.
    int fd() const { return fd_.get(); }
    [[nodiscard]] std::expected<void, FileError> write(std::span<const std::uint8_t> bytes);
    [[nodiscard]] std::expected<void, FileError>
    write(std::span<const std::span<const std::uint8_t>> pieces);

    /// Finishes and moves the file to `target`; fails with EEXIST when a file
    /// is there, which stays untouched.
    [[nodiscard]] std::expected<void, FileError> place(const std::filesystem::path& target,
                                                       Durability durability = Durability::Synced);
    /// Finishes and moves the file to `stem.ext` in `folder`, or to the next
    /// free name when that is taken, also when it is taken meanwhile; gives the
    /// name it took. Never replaces a file.
    [[nodiscard]] std::expected<std::filesystem::path, FileError>
    place_at_free_name(const std::filesystem::path& folder, std::string_view stem,
                       std::string_view ext);
    /// Finishes and moves the file to `target`, replacing what is there.
    [[nodiscard]] std::expected<void, FileError> replace(const std::filesystem::path& target);

  private:
    PartFile(std::filesystem::path path, Fd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
    [[nodiscard]] std::expected<void, FileError> finish(Durability durability);
    std::filesystem::path path_;
    Fd fd_;
    bool placed_ = false;
};

/// Creates the folder (and parents) and writes the pieces, one after another,
/// to a new file at `stem.ext` or the next free "stem (n).ext"; gives its path.
[[nodiscard]] std::expected<std::filesystem::path, FileError>
write_file_at_free_name(const std::filesystem::path& folder, std::string_view stem,
                        std::string_view ext,
                        std::span<const std::span<const std::uint8_t>> pieces);

/// The same with the bytes of one buffer.
[[nodiscard]] std::expected<std::filesystem::path, FileError>
write_file_at_free_name(const std::filesystem::path& folder, std::string_view stem,
                        std::string_view ext, std::span<const std::uint8_t> bytes);

/// Writes a new file at `path`, which must not exist yet (EEXIST otherwise).
[[nodiscard]] std::expected<void, FileError> write_new_file(const std::filesystem::path& path,
                                                            std::span<const std::uint8_t> bytes,
                                                            mode_t mode, Durability durability);

/// Replaces the file at `path` with `bytes`, which is then either all of the
/// old content or all of the new. A regular file there keeps its permissions.
[[nodiscard]] std::expected<void, FileError> replace_file(const std::filesystem::path& path,
                                                          std::span<const std::uint8_t> bytes);

} // namespace vantrel::base
