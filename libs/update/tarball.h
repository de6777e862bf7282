#pragma once
// Unpacking a gzip-compressed tar package into a new folder with libarchive,
// refusing any entry that would land outside it.

#include <expected>
#include <filesystem>
#include <string>

namespace vantrel::update {

/// Unpacks the archive at `archive` into `into`, which must not exist yet and
/// is made here. Refused, with the entry's name: absolute names, names with a
/// ".." part, symbolic links whose target leads out of `into` (absolute or
/// through ".."), hard links to names that would be refused, and entries that
/// are neither files, folders nor links. Set-id and group/other write bits are
/// dropped. Every file and folder is flushed to disk before it returns. On a
/// failure `into` is left for the caller to remove.
std::expected<void, std::string> unpack_tarball(const std::filesystem::path& archive,
                                                const std::filesystem::path& into);

} // namespace vantrel::update
