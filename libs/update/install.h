#pragma once
// How the running program was installed, and putting a checked package in
// its place: an AppImage file replaced by rename, or a tarball install
// (`versions/<version>/` folders and a `current` link beside them) that gains
// a folder and moves its link. Any other install cannot be updated.

#include "libs/base/durable_write.h"
#include "libs/update/feed.h"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

namespace vantrel::update {

/// An AppImage (or a single program file standing in for one): `file` is
/// replaced as a whole.
struct AppImageInstall {
    std::filesystem::path file;
};

/// `root/versions/<version>/<program>`, run through the link `root/current`.
struct TarballInstall {
    std::filesystem::path root;
    std::string program;
    /// The running copy's folder in `root/versions`, which an install leaves
    /// alone; after an update `current` leads elsewhere.
    std::filesystem::path folder;
};

using Install = std::variant<AppImageInstall, TarballInstall>;

/// Finds the install from $APPIMAGE (`appimage`, none when unset or empty)
/// and the running program's resolved path. A tarball install is a program in
/// a folder of `root/versions` with `root/current` a link that leads to a
/// folder of the same `root/versions`, its own or, once an update moved the
/// link, another. Fails with the sentence that says why this copy cannot
/// update itself: a program that is neither, one that belongs to the system's
/// package manager, a folder it cannot write.
std::expected<Install, std::string> find_install(const std::optional<std::string>& appimage,
                                                 const std::filesystem::path& program);

/// The format of package the install takes.
PackageFormat package_format(const Install& install);

/// The program a restart runs: the AppImage, or the program under `current`.
std::filesystem::path restart_program(const Install& install);

/// A new file beside the install (0600) that receives the download.
std::expected<base::PartFile, std::string> download_file(const Install& install,
                                                         const std::string& version);

/// Puts the checked download in place: the AppImage is made executable,
/// flushed and renamed over the old one, and its folder flushed; a tarball is
/// unpacked into a new `versions/<version>.<random>.part` folder, renamed to
/// `versions/<version>`, and `current` is replaced by a new link to it. A
/// `versions/<version>` left by an install that ended before it moved the link
/// is renamed aside and removed; one that `current` leads to already is the
/// version in place and stays as it is; the running copy's folder is never
/// replaced.
/// The download and any part folder are gone afterwards, also after a failure.
std::expected<void, std::string> install_download(const Install& install, base::PartFile download,
                                                  const std::string& version);

} // namespace vantrel::update
