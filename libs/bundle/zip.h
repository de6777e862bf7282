#pragma once
// The stored-entry .zip writer: no compression, no data descriptors, no extra
// fields, no 64-bit records.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

namespace vantrel::bundle {

/// One file to put into an archive: a file read when written, or bytes in memory.
struct ZipEntry {
    std::string name;
    std::variant<std::filesystem::path, std::vector<std::uint8_t>> content;
};

/// The modification date and time given to every entry of one archive.
struct ZipTime {
    std::uint16_t year = 1980;
    std::uint8_t month = 1, day = 1, hour = 0, minute = 0, second = 0;

    /// The local date and time now; a value that does not fit its field becomes 0.
    static ZipTime now_local();
    /// MS-DOS (time, date); an invalid or out-of-range value gives 1980-01-01 00:00:00.
    std::pair<std::uint16_t, std::uint16_t> dos() const;
};

/// CRC-32 (the zip polynomial) continued over `bytes`.
std::uint32_t crc32_update(std::uint32_t crc, const std::uint8_t* bytes, std::size_t len);

/// Writes the archive to a part file beside `path`, then moves it to `path` (or the
/// next free "name (n).zip" when `path` is taken meanwhile). Returns where it
/// landed, or the first error's text; on failure nothing is left behind.
std::expected<std::filesystem::path, std::string>
write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries, ZipTime time);

} // namespace vantrel::bundle
