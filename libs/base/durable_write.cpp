/*
 * Writes each file first to a part file beside its final name, then renames it into place.
 * PartFile::create opens a fresh name, write appends to it, and one of place, place_at_free_name
 * or replace runs finish (an optional fsync, then close) before the rename and flushes the folder
 * after it. The placed_ flag is the state these steps share: the destructor unlinks the part file
 * unless a rename succeeded. The free functions at the end chain create, write and one placing
 * call for the usual cases.
 */
#include "libs/base/durable_write.h"

#include "libs/base/try.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <string>

namespace vantrel::base {
namespace fs = std::filesystem;

namespace {

// n of 1 gives "stem.ext"; n of 3 gives "stem (3).ext", for example "clip (3).mp4".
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

// stat follows links, so a dangling link counts as free, and so does any name stat fails on for
// another reason.
bool exists_followed(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

// The scan starts at 1 and stops at the first gap: with "a.txt" and "a (2).txt" present it gives
// 3, and with only "a (2).txt" present it gives 1.
std::uint64_t first_free(const fs::path& folder, std::string_view stem, std::string_view ext) {
    std::uint64_t n = 1;
    while (exists_followed(name_in(folder, stem, ext, n))) {
        ++n;
    }
    return n;
}

// A bare file name has an empty parent; "." makes the later open resolve against the working
// folder.
fs::path folder_of(const fs::path& p) {
    fs::path folder = p.parent_path();
    return folder.empty() ? fs::path(".") : folder;
}

// Makes a rename durable. Best effort: the file is already in place, and a
// caller told of a failure now would believe it was not.
void sync_folder(const fs::path& folder) {
    // A folder that cannot be opened is skipped silently, keeping the sync best effort.
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) {
        ::fsync(dir.get());
    }
}

// The process id and a count make the part name unique per operation among
// the processes alive now; O_EXCL settles the rest (leftovers of dead ones).
fs::path part_name(const fs::path& final_path) {
    // The counter is shared by every thread of the process, and the atomic increment gives each
    // call its own number; the third call in process 4242 for "/x/clip.mp4" makes
    // "/x/.clip.mp4.4242-3.part".
    static std::atomic<std::uint64_t> count{0};
    std::string name = ".";
    name.append(final_path.filename().string())
        .append(".")
        .append(std::to_string(::getpid()))
        .append("-")
        .append(std::to_string(++count))
        .append(".part");
    return final_path.parent_path() / name;
}

} // namespace

fs::path free_file_name(const fs::path& folder, std::string_view stem, std::string_view ext) {
    return name_in(folder, stem, ext, first_free(folder, stem, ext));
}

// Only EEXIST makes another turn, each with a fresh count; any other error ends the loop with the
// name it tried. O_NOFOLLOW refuses a link sitting at the part name.
std::expected<PartFile, FileError> PartFile::create(const fs::path& final_path, mode_t mode) {
    for (;;) {
        fs::path path = part_name(final_path);
        Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (fd) {
            return PartFile(std::move(path), std::move(fd));
        }
        if (errno != EEXIST) {
            return std::unexpected(FileError{std::move(path), last_error()});
        }
    }
}

// The moved-from object is marked placed so its destructor leaves the file, which now belongs to
// this object, in place.
PartFile::PartFile(PartFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::move(other.fd_)), placed_(other.placed_) {
    other.placed_ = true;
}

// The descriptor is closed before the unlink. A part file never renamed, as after a failed write
// or a refused place, is removed.
PartFile::~PartFile() {
    fd_ = Fd();
    if (!placed_) {
        ::unlink(path_.c_str());
    }
}

// Errors name the part file, not the final name.
std::expected<void, FileError> PartFile::write(std::span<const std::uint8_t> bytes) {
    if (auto w = write_all(fd_.get(), bytes); !w) {
        return std::unexpected(FileError{path_, w.error()});
    }
    return {};
}

std::expected<void, FileError>
PartFile::write(std::span<const std::span<const std::uint8_t>> pieces) {
    if (auto w = write_all(fd_.get(), pieces); !w) {
        return std::unexpected(FileError{path_, w.error()});
    }
    return {};
}

// finish must come before the rename so the name only ever points at flushed content; close may
// also report a delayed write error. ThisProcess skips the fsync but still closes.
std::expected<void, FileError> PartFile::finish(Durability durability) {
    if (durability == Durability::Synced && ::fsync(fd_.get()) != 0) {
        return std::unexpected(FileError{path_, last_error()});
    }
    if (auto closed = fd_.close(); !closed) {
        return std::unexpected(FileError{path_, closed.error()});
    }
    return {};
}

std::expected<void, FileError> PartFile::place(const fs::path& target, Durability durability) {
    VANTREL_TRY(finish(durability));
    // RENAME_NOREPLACE makes the kernel refuse an existing target with EEXIST in the same step as
    // the move. The part file then stays, and the destructor removes it.
    if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
        return std::unexpected(FileError{target, last_error()});
    }
    // The part name no longer exists, so the destructor must not unlink it.
    placed_ = true;
    if (durability == Durability::Synced) {
        sync_folder(folder_of(target));
    }
    return {};
}

std::expected<fs::path, FileError>
PartFile::place_at_free_name(const fs::path& folder, std::string_view stem, std::string_view ext) {
    VANTREL_TRY(finish(Durability::Synced));
    // Start at the first name that looks free; another writer may take it
    // before the move, which then refuses to replace it, and we go on.
    for (std::uint64_t n = first_free(folder, stem, ext);; ++n) {
        fs::path target = name_in(folder, stem, ext, n);
        if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
            placed_ = true;
            sync_folder(folder);
            return target;
        }
        // Any error other than EEXIST ends the search; n itself has no upper bound.
        if (errno != EEXIST) {
            return std::unexpected(FileError{std::move(target), last_error()});
        }
    }
}

// The mode is copied before finish because fchmod needs the open descriptor. lstat does not follow
// links, so a link at the target gives no mode, and the rename replaces the link itself. A failing
// fchmod is ignored.
std::expected<void, FileError> PartFile::replace(const fs::path& target) {
    struct stat old {};
    if (::lstat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
        ::fchmod(fd_.get(), old.st_mode & 07777);
    }
    VANTREL_TRY(finish(Durability::Synced));
    // Plain rename replaces an existing target in one step.
    if (::rename(path_.c_str(), target.c_str()) != 0) {
        return std::unexpected(FileError{target, last_error()});
    }
    placed_ = true;
    sync_folder(folder_of(target));
    return {};
}

std::expected<fs::path, FileError>
write_file_at_free_name(const fs::path& folder, std::string_view stem, std::string_view ext,
                        std::span<const std::span<const std::uint8_t>> pieces) {
    std::error_code ec;
    // A folder that already exists is not an error.
    fs::create_directories(folder, ec);
    if (ec) {
        return std::unexpected(FileError{folder, ec});
    }
    // The part is created beside the first free name so that it lies in the folder it is renamed
    // within; place_at_free_name picks the name again.
    auto part = VANTREL_TRY(PartFile::create(free_file_name(folder, stem, ext)));
    VANTREL_TRY(part.write(pieces));
    return part.place_at_free_name(folder, stem, ext);
}

std::expected<fs::path, FileError> write_file_at_free_name(const fs::path& folder,
                                                           std::string_view stem,
                                                           std::string_view ext,
                                                           std::span<const std::uint8_t> bytes) {
    // One buffer is wrapped as a one-piece list.
    return write_file_at_free_name(folder, stem, ext, std::array{bytes});
}

std::expected<void, FileError> write_new_file(const fs::path& path,
                                              std::span<const std::uint8_t> bytes, mode_t mode,
                                              Durability durability) {
    // When path already exists, place fails with EEXIST and the destructor removes the part.
    auto part = VANTREL_TRY(PartFile::create(path, mode));
    VANTREL_TRY(part.write(bytes));
    return part.place(path, durability);
}

std::expected<void, FileError> replace_file(const fs::path& path,
                                            std::span<const std::uint8_t> bytes) {
    // The part starts with mode 0666 before the umask, and replace then copies the old file's
    // mode.
    auto part = VANTREL_TRY(PartFile::create(path));
    VANTREL_TRY(part.write(bytes));
    return part.replace(path);
}

} // namespace vantrel::base
