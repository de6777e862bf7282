#pragma once
// The box walker: the boxes of an MPEG-4 byte buffer, one level at a time.

#include "libs/bundle/bytes.h"
#include "libs/bundle/error.h"

#include <cstdint>
#include <vector>

namespace vantrel::bundle {

/// The four-character type code of a box as a big-endian number.
constexpr std::uint32_t fourcc(const char (&s)[5]) {
    return (std::uint32_t(std::uint8_t(s[0])) << 24) | (std::uint32_t(std::uint8_t(s[1])) << 16) |
           (std::uint32_t(std::uint8_t(s[2])) << 8) | std::uint32_t(std::uint8_t(s[3]));
}

/// One box found by list_boxes; offsets are positions in the whole buffer.
struct BoxEntry {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint64_t header_len = 0; // 8, or 16 for the 64-bit size form
    std::uint32_t fourcc = 0;

    std::uint64_t payload() const { return offset + header_len; }
    std::uint64_t end() const { return offset + size; }
    bool operator==(const BoxEntry&) const = default;
};

/// Lists the boxes lying one after another in [start, end) of `buf`. The range
/// must lie inside the buffer.
Result<std::vector<BoxEntry>> list_boxes(ByteView buf, std::uint64_t start, std::uint64_t end);

/// The boxes inside a box's payload.
Result<std::vector<BoxEntry>> children(ByteView buf, const BoxEntry& box);

/// Whether a box's size field is 0: it runs to the end of what holds it.
bool runs_to_end(ByteView buf, const BoxEntry& box);

/// Writes `size` into the 32-bit size field at `at`, for a copy of a box that
/// ran to the end of what held it and now has something after it.
/// Unsupported when the size does not fit the field.
Result<void> state_size(std::uint8_t* at, std::uint64_t size);

/// Appends a copy of `box` to `out` that means the same wherever it lands: a
/// size field of 0 (the box runs to the end of what holds it) is written out
/// as the box's size. Unsupported when that size does not fit the field.
Result<void> append_box(Bytes& out, ByteView buf, const BoxEntry& box);

/// The first box of a type in a list, or null.
const BoxEntry* find_box(const std::vector<BoxEntry>& boxes, std::uint32_t type);

/// The first box of a type, or Malformed `missing`.
Result<BoxEntry> need_box(const std::vector<BoxEntry>& boxes, std::uint32_t type,
                          const char* missing);

/// The one box of a type, or Unsupported `not_one` when there are none or several.
Result<BoxEntry> only_box(const std::vector<BoxEntry>& boxes, std::uint32_t type,
                          const char* not_one);

} // namespace vantrel::bundle
