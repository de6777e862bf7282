#pragma once
// A local media file as the asset server hands it out. A fragmented MP4 is
// served as the plain movie the bundle library lays out for it (a new head,
// then pieces of the file read when asked); every other file byte for byte.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

namespace vantrel::shell {

class MediaSource {
  public:
    virtual ~MediaSource() = default;
    virtual std::uint64_t size() const = 0;
    /// Reads up to `length` bytes at `offset`; 0 at the end.
    virtual std::expected<std::size_t, std::string> read(std::uint64_t offset, char* out,
                                                         std::size_t length) const = 0;
};

/// Opens the file; a fragmented MP4 comes back flattened.
std::expected<std::unique_ptr<MediaSource>, std::string> open_media_source(const std::string& path);

} // namespace vantrel::shell
