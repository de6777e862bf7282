#include "libs/update/install.h"

#include "libs/base/random.h"
#include "libs/update/tarball.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantrel::update {

namespace fs = std::filesystem;

namespace {

std::string not_writable(const fs::path& folder) {
    return "Vantrel cannot update itself: it may not write to " + folder.string() +
           ", the folder it was installed in.";
}

bool writable(const fs::path& folder) {
    return ::access(folder.c_str(), W_OK | X_OK) == 0;
}

void sync_folder(const fs::path& folder) {
    base::Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) {
        ::fsync(fd.get());
    }
}

bool is_version_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && !name.starts_with('.') &&
           name.find('/') == std::string::npos;
}

// Whether `a` and `b` are the same file or folder; false when either is missing.
bool same(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    return fs::equivalent(a, b, ec);
}

// Whether `folder` holds `program` as an executable file of its own.
bool holds_program(const fs::path& folder, const std::string& program) {
    struct stat st {};
    const fs::path path = folder / program;
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR) != 0;
}

// The root of the tarball install that `program` runs from: the program lies
// in a folder of root/versions, and root/current is a link that leads to a
// folder of that same root/versions -- the program's own, or another one once
// an update has moved the link. Any other folder named "versions" is not such
// an install.
std::optional<fs::path> tarball_root(const fs::path& program) {
    const fs::path folder = program.parent_path();
    const fs::path versions = folder.parent_path();
    if (versions.filename() != "versions" || !is_version_name(folder.filename().string())) {
        return std::nullopt;
    }
    const fs::path root = versions.parent_path();
    std::error_code ec;
    if (!fs::is_symlink(root / "current", ec)) {
        return std::nullopt;
    }
    const fs::path target = fs::canonical(root / "current", ec);
    if (ec || !fs::is_directory(target, ec) || !same(target.parent_path(), versions)) {
        return std::nullopt;
    }
    return root;
}

// Removes a folder of this operation unless it was renamed into place. A link
// in its place is removed itself, never what it leads to.
class PartFolder {
  public:
    explicit PartFolder(fs::path path) : path_(std::move(path)) {}
    ~PartFolder() {
        if (!placed_) {
            std::error_code ec;
            fs::remove_all(path_, ec);
        }
    }
    PartFolder(const PartFolder&) = delete;
    PartFolder& operator=(const PartFolder&) = delete;
    const fs::path& path() const { return path_; }
    void placed() { placed_ = true; }

  private:
    fs::path path_;
    bool placed_ = false;
};

std::expected<void, std::string> install_tarball(const TarballInstall& install,
                                                 base::PartFile download,
                                                 const std::string& version) {
    if (!is_version_name(version)) {
        return std::unexpected("the version \"" + version + "\" cannot name a folder");
    }
    const fs::path versions = install.root / "versions";
    const fs::path final_dir = versions / version;
    std::error_code ec;
    bool leftover = false;
    if (fs::exists(fs::symlink_status(final_dir, ec))) {
        const bool in_use = same(install.root / "current", final_dir);
        const bool running = same(final_dir, install.folder);
        if (in_use && !running && holds_program(final_dir, install.program)) {
            // This copy runs from an older folder, and the version is in place
            // already: the next start through `current` runs it.
            return {};
        }
        if (in_use || running) {
            return std::unexpected(final_dir.string() + " is there already and is in use");
        }
        // Left by an install that ended before it moved the link: replaced
        // once the new folder is unpacked.
        leftover = true;
    }
    auto suffix = base::random_hex(8);
    if (!suffix) {
        return std::unexpected(suffix.error().text());
    }
    // The download was flushed and closed by nobody yet: its bytes are read
    // back through the path while the part file still owns the name.
    if (::fsync(download.fd()) != 0) {
        return std::unexpected(base::FileError{download.path(), base::last_error()}.text());
    }
    PartFolder part(versions / (version + "." + *suffix + ".part"));
    if (auto unpacked = unpack_tarball(download.path(), part.path()); !unpacked) {
        return std::unexpected(unpacked.error());
    }
    if (!holds_program(part.path(), install.program)) {
        return std::unexpected("the package holds no program named " + install.program);
    }
    // The leftover is renamed aside (a link as the link) and removed at the end.
    PartFolder aside(versions / (version + "." + *suffix + ".old.part"));
    if (leftover && ::renameat2(AT_FDCWD, final_dir.c_str(), AT_FDCWD, aside.path().c_str(),
                                RENAME_NOREPLACE) != 0) {
        return std::unexpected(base::FileError{final_dir, base::last_error()}.text());
    }
    if (::renameat2(AT_FDCWD, part.path().c_str(), AT_FDCWD, final_dir.c_str(), RENAME_NOREPLACE) !=
        0) {
        auto error = base::FileError{final_dir, base::last_error()}.text();
        if (leftover) {
            ::renameat2(AT_FDCWD, aside.path().c_str(), AT_FDCWD, final_dir.c_str(),
                        RENAME_NOREPLACE);
        }
        return std::unexpected(error);
    }
    part.placed();
    sync_folder(versions);

    // The new link takes the old one's name in one step.
    const fs::path link = install.root / (".current." + *suffix + ".part");
    if (::symlink(("versions/" + version).c_str(), link.c_str()) != 0) {
        return std::unexpected(base::FileError{link, base::last_error()}.text());
    }
    if (::rename(link.c_str(), (install.root / "current").c_str()) != 0) {
        auto error = base::FileError{install.root / "current", base::last_error()}.text();
        ::unlink(link.c_str());
        return std::unexpected(error);
    }
    sync_folder(install.root);
    return {};
}

} // namespace

std::expected<Install, std::string> find_install(const std::optional<std::string>& appimage,
                                                 const fs::path& program) {
    if (appimage && !appimage->empty()) {
        const fs::path file(*appimage);
        struct stat st {};
        if (!file.is_absolute() || ::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            return std::unexpected("Vantrel cannot update itself: its AppImage " + *appimage +
                                   " is not a file.");
        }
        if (!writable(file.parent_path())) {
            return std::unexpected(not_writable(file.parent_path()));
        }
        return AppImageInstall{file};
    }
    if (auto root = tarball_root(program)) {
        const fs::path versions = *root / "versions";
        if (!writable(*root) || !writable(versions)) {
            return std::unexpected(not_writable(writable(*root) ? versions : *root));
        }
        return TarballInstall{*root, program.filename().string(), program.parent_path()};
    }
    if (program.string().starts_with("/usr/")) {
        return std::unexpected("Vantrel cannot update itself: " + program.string() +
                               " belongs to the system's package manager, which updates it.");
    }
    return std::unexpected("Vantrel cannot update itself: " + program.string() +
                           " was not installed from Vantrel's AppImage or tarball.");
}

PackageFormat package_format(const Install& install) {
    return std::holds_alternative<AppImageInstall>(install) ? PackageFormat::AppImage
                                                            : PackageFormat::Tarball;
}

fs::path restart_program(const Install& install) {
    if (const auto* image = std::get_if<AppImageInstall>(&install)) {
        return image->file;
    }
    const auto& tarball = std::get<TarballInstall>(install);
    return tarball.root / "current" / tarball.program;
}

std::expected<base::PartFile, std::string> download_file(const Install& install,
                                                         const std::string& version) {
    const fs::path beside =
        std::holds_alternative<AppImageInstall>(install)
            ? std::get<AppImageInstall>(install).file
            : std::get<TarballInstall>(install).root / "versions" / (version + ".tar.gz");
    auto part = base::PartFile::create(beside, 0600);
    if (!part) {
        return std::unexpected(part.error().text());
    }
    return std::move(*part);
}

std::expected<void, std::string> install_download(const Install& install, base::PartFile download,
                                                  const std::string& version) {
    if (const auto* image = std::get_if<AppImageInstall>(&install)) {
        if (::fchmod(download.fd(), 0755) != 0) {
            return std::unexpected(base::FileError{download.path(), base::last_error()}.text());
        }
        if (auto placed = download.replace(image->file); !placed) {
            return std::unexpected(placed.error().text());
        }
        return {};
    }
    return install_tarball(std::get<TarballInstall>(install), std::move(download), version);
}

} // namespace vantrel::update
