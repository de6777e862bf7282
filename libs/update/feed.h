#pragma once
// The update feed: a JSON record of the newest version with, per platform,
// the package's format, its https address and its minisign signature.
//
//   {"version": "1.2.0", "date": "2026-12-01T09:00:00Z", "notes": "...",
//    "platforms": {"linux-x86_64": {"format": "tar.gz",
//                                   "url": "https://.../vantrel-1.2.0.tar.gz",
//                                   "signature": "untrusted comment: ...\n..."}}}

#include "libs/update/version.h"

#include <expected>
#include <string>
#include <string_view>

namespace vantrel::update {

/// The platform this build's packages are for.
inline constexpr std::string_view kPlatform = "linux-x86_64";

enum class PackageFormat { AppImage, Tarball };

/// The feed's name of a format: "AppImage" or "tar.gz".
std::string_view format_name(PackageFormat format);

struct Package {
    PackageFormat format = PackageFormat::Tarball;
    std::string url;
    /// The text of the package's minisign signature file.
    std::string signature;
};

struct Feed {
    Version version;
    std::string date;
    std::string notes;
    /// The package for `kPlatform`.
    Package package;
};

/// Reads a feed's body; the reason when it is not a feed with a package for
/// `platform`. Members the feed does not need are ignored.
std::expected<Feed, std::string> parse_feed(std::string_view body,
                                            std::string_view platform = kPlatform);

} // namespace vantrel::update
