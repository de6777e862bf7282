/*
 * Unpacks a gzip tar into a folder it creates, reading each entry with libarchive's reader and
 * writing it through libarchive's disk writer. Before an entry is written, safe_parts refuses
 * absolute names and ".." parts, link_stays_inside follows a symbolic link's target by depth, and
 * hard link targets are rewritten under the folder. The entry's name is then joined to the folder
 * and its permissions are masked. After the last entry, flush_tree fsyncs the folder and
 * everything in it, each entry before the folder that holds it.
 */
#include "libs/update/tarball.h"

#include "libs/base/fd.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace vantrel::update {

namespace fs = std::filesystem;

namespace {

struct ReadFree {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteFree {
    void operator()(archive* a) const { archive_write_free(a); }
};

// The parts of a relative name, or none when it is absolute or climbs with "..".
std::optional<std::vector<std::string_view>> safe_parts(std::string_view name) {
    if (name.empty() || name.front() == '/') {
        return std::nullopt;
    }
    std::vector<std::string_view> parts;
    while (!name.empty()) {
        auto end = name.find('/');
        auto part = name.substr(0, end);
        // Refused even when the name would stay inside, as in "a/../b".
        if (part == "..") {
            return std::nullopt;
        }
        // Empty parts from "//" or a trailing '/' are skipped, and so are "." parts. "./a//b/"
        // gives {"a", "b"}, and "./" gives no parts, which callers read as the top folder.
        if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        if (end == std::string_view::npos) {
            break;
        }
        name.remove_prefix(end + 1);
    }
    return parts;
}

// Whether a link at `entry` pointing to `target` stays inside the folder.
bool link_stays_inside(std::string_view entry, std::string_view target) {
    if (target.empty() || target.front() == '/') {
        return false;
    }
    auto parts = safe_parts(entry);
    if (!parts || parts->empty()) {
        return false;
    }
    std::size_t depth = parts->size() - 1; // the folder that holds the link
    // depth counts the folders between the destination and the link's folder. Each target part
    // goes one level down, each ".." goes one up, and going above the destination refuses the
    // link. A link "bin/tool" to "../lib/x" goes 1, 0, 1, 2 and is accepted; a link to "../../x"
    // is refused at the second "..". Links along the target's path are not followed here.
    while (!target.empty()) {
        auto end = target.find('/');
        auto part = target.substr(0, end);
        if (part == "..") {
            if (depth == 0) {
                return false;
            }
            --depth;
        } else if (!part.empty() && part != ".") {
            ++depth;
        }
        if (end == std::string_view::npos) {
            break;
        }
        target.remove_prefix(end + 1);
    }
    return true;
}

// Collects the root, then the regular files and folders found without following links, so links
// themselves are never flushed. The iterator lists a folder before its contents, so walking the
// list in reverse syncs each entry before the folder that names it.
std::expected<void, std::string> flush_tree(const fs::path& root) {
    std::error_code ec;
    std::vector<fs::path> paths{root};
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const auto type = it->symlink_status(ec).type();
        if (type == fs::file_type::regular || type == fs::file_type::directory) {
            paths.push_back(it->path());
        }
    }
    if (ec) {
        return std::unexpected(root.string() + ": " + ec.message());
    }
    for (auto it = paths.rbegin(); it != paths.rend(); ++it) {
        base::Fd fd(::open(it->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd || ::fsync(fd.get()) != 0) {
            return std::unexpected(base::FileError{*it, base::last_error()}.text());
        }
    }
    return {};
}

} // namespace

std::expected<void, std::string> unpack_tarball(const fs::path& archive_path,
                                                const fs::path& into) {
    // Fails when `into` exists already or its parent is missing, so every unpack starts in a fresh
    // folder.
    if (::mkdir(into.c_str(), 0755) != 0) {
        return std::unexpected(base::FileError{into, base::last_error()}.text());
    }
    std::unique_ptr<archive, ReadFree> in(archive_read_new());
    std::unique_ptr<archive, WriteFree> out(archive_write_disk_new());
    if (!in || !out) {
        return std::unexpected(std::string("libarchive could not be set up"));
    }
    // Only gzip and tar are enabled, so any other package fails at open or at its first header.
    archive_read_support_filter_gzip(in.get());
    archive_read_support_format_tar(in.get());
    // The destination is absolute, so libarchive's refusal of absolute names
    // cannot be used on the rewritten names: the names are checked here before
    // they are joined to the folder, and libarchive refuses ".." and writing
    // through links on the joined names.
    archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                  ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                  ARCHIVE_EXTRACT_SECURE_NODOTDOT);
    // O_NOFOLLOW refuses an archive path that is a link.
    base::Fd fd(::open(archive_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        return std::unexpected(base::FileError{archive_path, base::last_error()}.text());
    }
    if (archive_read_open_fd(in.get(), fd.get(), 1 << 16) != ARCHIVE_OK) {
        return std::unexpected(std::string("the package is not a tar.gz archive: ") +
                               archive_error_string(in.get()));
    }
    archive_entry* entry = nullptr;
    for (;;) {
        int r = archive_read_next_header(in.get(), &entry);
        if (r == ARCHIVE_EOF) {
            break;
        }
        if (r != ARCHIVE_OK) {
            return std::unexpected(std::string("the package's archive is damaged: ") +
                                   archive_error_string(in.get()));
        }
        const char* raw_name = archive_entry_pathname(entry);
        // A missing name becomes empty, and safe_parts refuses an empty name.
        const std::string name = raw_name ? raw_name : "";
        auto parts = safe_parts(name);
        if (!parts) {
            return std::unexpected("the package's entry \"" + name + "\" leads out of its folder");
        }
        if (parts->empty()) {
            continue; // the archive's own top folder, "./"
        }
        const auto type = archive_entry_filetype(entry);
        const char* hardlink = archive_entry_hardlink(entry);
        if (hardlink) {
            // The hard link's target passes the same name checks. It is then rewritten under
            // `into`, like the entry names, so the link joins the unpacked copy.
            if (!safe_parts(hardlink) || safe_parts(hardlink)->empty()) {
                return std::unexpected("the package's link \"" + name +
                                       "\" leads out of its folder");
            }
            archive_entry_set_hardlink(entry, (into / hardlink).c_str());
        } else if (type == AE_IFLNK) {
            const char* target = archive_entry_symlink(entry);
            if (!target || !link_stays_inside(name, target)) {
                return std::unexpected("the package's link \"" + name +
                                       "\" leads out of its folder");
            }
        } else if (type != AE_IFREG && type != AE_IFDIR) {
            return std::unexpected("the package's entry \"" + name + "\" is not a file or folder");
        }
        // Keeps only the bits of 0755: 04777 becomes 0755 and 0644 stays. This drops set-id,
        // sticky, and group or other write bits.
        archive_entry_set_perm(entry, archive_entry_perm(entry) & 0755);
        // `name` is known to be relative here, so the join appends it to `into` instead of
        // replacing the path.
        archive_entry_set_pathname(entry, (into / name).c_str());
        if (archive_write_header(out.get(), entry) != ARCHIVE_OK) {
            return std::unexpected("the package's entry \"" + name +
                                   "\" could not be unpacked: " + archive_error_string(out.get()));
        }
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        // Offsets are passed through, so each block lands where the archive places it.
        while ((r = archive_read_data_block(in.get(), &block, &size, &offset)) == ARCHIVE_OK) {
            if (archive_write_data_block(out.get(), block, size, offset) != ARCHIVE_OK) {
                return std::unexpected(
                    "the package's entry \"" + name +
                    "\" could not be written: " + archive_error_string(out.get()));
            }
        }
        // Only ARCHIVE_EOF ends an entry cleanly; a warning counts as damage here, as it does at
        // the header.
        if (r != ARCHIVE_EOF) {
            return std::unexpected(std::string("the package's archive is damaged: ") +
                                   archive_error_string(in.get()));
        }
        if (archive_write_finish_entry(out.get()) != ARCHIVE_OK) {
            return std::unexpected("the package's entry \"" + name +
                                   "\" could not be finished: " + archive_error_string(out.get()));
        }
    }
    if (archive_write_close(out.get()) != ARCHIVE_OK) {
        return std::unexpected(std::string("the package could not be unpacked: ") +
                               archive_error_string(out.get()));
    }
    // Any failure before this point leaves `into` and its contents for the caller.
    return flush_tree(into);
}

} // namespace vantrel::update
