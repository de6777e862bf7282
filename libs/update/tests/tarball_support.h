#pragma once
// Tar.gz packages written entry by entry with libarchive, so that tests can
// put in names and links no honest packer would.

#include <filesystem>
#include <string>
#include <vector>

namespace update_test {

struct Entry {
    enum class Kind { File, Folder, Symlink, Hardlink, Fifo };
    Kind kind = Kind::File;
    std::string name;
    /// The content of a file, the target of a link.
    std::string data;
    unsigned mode = 0644;
};

/// Writes a gzip-compressed pax archive of the entries.
void write_tarball(const std::filesystem::path& path, const std::vector<Entry>& entries);

} // namespace update_test
