#pragma once
// A local media file as the asset server hands it out. A fragmented MP4 (a
// movie whose moov carries mvex) is served as the equivalent plain MP4: a new
// moov with full sample tables, then the fragments' sample data in one mdat,
// read from the file piece by piece when asked. Every other file is served
// byte for byte.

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

/// True when the file is an MP4 whose movie box announces fragments.
bool is_fragmented_mp4(const std::string& path);

} // namespace vantrel::shell
