#pragma once
// Files of the voice-over cut: scratch files under exact names, and reading a
// whole file back. New clips and archives are written through libs/base's
// durable write.

#include "libs/base/fd.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace vantrel::bundle {

/// Reads a whole file with one read of its size; errors are the system's texts.
std::expected<std::vector<std::uint8_t>, std::string>
read_whole_file(const std::filesystem::path& path);

/// A scratch file created exclusively under an exact name and removed again
/// when this object goes away.
class ExclusiveFile {
  public:
    /// O_CREAT|O_EXCL|O_NOFOLLOW; the error carries errno and its text.
    static std::expected<ExclusiveFile, std::pair<int, std::string>>
    create(const std::filesystem::path& path);
    ExclusiveFile(ExclusiveFile&& other) noexcept;
    ExclusiveFile& operator=(ExclusiveFile&&) = delete;
    ExclusiveFile(const ExclusiveFile&) = delete;
    ~ExclusiveFile();

    std::expected<void, std::string> write(std::span<const std::uint8_t> bytes);
    void close() { fd_ = base::Fd(); }

  private:
    ExclusiveFile(std::filesystem::path p, base::Fd fd) : path_(std::move(p)), fd_(std::move(fd)) {}
    std::filesystem::path path_;
    base::Fd fd_;
    bool owned_ = true;
};

/// The system's text for an errno value.
std::string errno_text(int err);

} // namespace vantrel::bundle
