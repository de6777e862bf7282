/*
 * Recognises the program's own temporary ".part" files by name and deletes chosen ones from a
 * single folder. own_part_file_name checks the clip-name prefix, the ".part" suffix and an
 * optional numeric or "<pid>-<n>" tag, then decides ownership by the ".mp4" or ".zip" left before
 * the tag. remove_part_files reads the folder once, skips anything that is not a regular file of
 * the effective user, and unlinks what the caller's predicate picks. The stale variant picks parts
 * whose writer is unknown or gone; the own variant picks parts naming this process.
 */
#include "app/part_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <signal.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <memory>

namespace vantrel::app {

namespace {

bool digits(std::string_view s) {
    if (s.empty()) {
        return false;
    }
    for (char c : s) {
        if (!std::isdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

// "Vantrel YYYY-MM-DD at HH.MM.SS", the start of every clip's name.
bool starts_like_a_clip(std::string_view name) {
    // Each '0' in the shape stands for any digit and every other character must match exactly, so
    // "Vantrel 2026-03-07 at 09.05.01 x" passes while a shorter or differently punctuated name
    // fails.
    constexpr std::string_view shape = "Vantrel 0000-00-00 at 00.00.00";
    if (name.size() < shape.size()) {
        return false;
    }
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const bool want_digit = shape[i] == '0';
        const bool is_digit = std::isdigit(static_cast<unsigned char>(name[i])) != 0;
        if (want_digit ? !is_digit : name[i] != shape[i]) {
            return false;
        }
    }
    return true;
}

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

} // namespace

OwnPartName own_part_file_name(std::string_view name) {
    const bool hidden = name.starts_with('.');
    if (hidden) {
        name.remove_prefix(1);
    }
    if (!starts_like_a_clip(name) || !name.ends_with(".part")) {
        return {};
    }
    // Drops the five characters of ".part".
    std::string_view rest = name.substr(0, name.size() - 5);
    OwnPartName found;
    const auto dot = rest.rfind('.');
    // The tag is the text after the last dot of what remains; with no dot it is empty.
    const std::string_view tag = dot == std::string_view::npos ? "" : rest.substr(dot + 1);
    if (hidden) {
        // The durable writer's ".<pid>-<n>" makes every part name its own.
        const auto dash = tag.find('-');
        // Both sides of the dash must be non-empty digit runs. Capping the process id at nine
        // digits keeps std::stoi inside int; ".1234-7" gives writer 1234. A hidden name without
        // such a tag is never treated as ours.
        if (dash == std::string_view::npos || !digits(tag.substr(0, dash)) ||
            !digits(tag.substr(dash + 1)) || dash > 9) {
            return {};
        }
        found.writer = std::stoi(std::string(tag.substr(0, dash)));
        rest = rest.substr(0, dot);
    } else if (digits(tag)) {
        // ".<n>" is added when "<name>.part" is taken.
        rest = rest.substr(0, dot);
    }
    // For "<clip>.mp4.3.part" the ".3" is stripped, so rest ends in ".mp4" and the file is ours. A
    // visible name whose tag is not digits keeps that tag and must end in ".mp4" or ".zip" itself.
    found.own = rest.ends_with(".mp4") || rest.ends_with(".zip");
    return found;
}

namespace {

// Removes the regular files of this user in `folder` whose names are the
// program's own part files and that `pick` chooses.
template <class Pick>
std::size_t remove_part_files(const std::filesystem::path& folder, Pick pick) {
    // The deleter closes the directory stream on every return path.
    std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
    if (!dir) {
        return 0;
    }
    const int fd = ::dirfd(dir.get());
    std::size_t removed = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        const OwnPartName part = own_part_file_name(entry->d_name);
        if (!part.own || !pick(part)) {
            continue;
        }
        struct stat st {};
        // Examines the entry relative to the open directory without following symlinks, so a link
        // is judged as a link. Entries that cannot be examined, are not regular files, or belong
        // to another user are left alone.
        if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != ::geteuid()) {
            continue;
        }
        // A failed unlink is neither counted nor reported.
        if (::unlinkat(fd, entry->d_name, 0) == 0) {
            ++removed;
        }
    }
    return removed;
}

} // namespace

std::size_t remove_stale_part_files(const std::filesystem::path& folder) {
    // A writer that is still alive may yet move its file into place.
    return remove_part_files(folder, [](const OwnPartName& part) {
        // Signal 0 only probes for the process. EPERM means it exists under another user, so it
        // counts as alive. Writer 0 covers names that carry no process id.
        return part.writer <= 0 || (::kill(part.writer, 0) != 0 && errno != EPERM);
    });
}

std::size_t remove_own_part_files(const std::filesystem::path& folder) {
    // Only hidden names carry a writer, so visible part files (writer 0) never match a real
    // process id.
    const int me = ::getpid();
    return remove_part_files(folder, [me](const OwnPartName& part) { return part.writer == me; });
}

void clean_up_stale_part_files(const std::filesystem::path& folder) {
    if (const std::size_t n = remove_stale_part_files(folder); n > 0) {
        // Prints nothing when nothing was removed; n == 1 picks the singular.
        std::fprintf(stderr, "[vantrel] removed %zu unfinished %s that an earlier run left in %s\n",
                     n, n == 1 ? "file" : "files", folder.c_str());
    }
}

} // namespace vantrel::app
