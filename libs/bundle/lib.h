#pragma once
// Reading fragmented MPEG-4 footage and assembling clips from it without
// touching a single sample.

#include "libs/bundle/error.h"
#include "libs/bundle/files.h"
#include "libs/bundle/zip.h"

#include <chrono>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace vantrel::bundle {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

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

/// The first box of a type in a list, or null.
const BoxEntry* find_box(const std::vector<BoxEntry>& boxes, std::uint32_t type);

/// What one media segment tells about itself (times in media ticks).
struct FragmentInfo {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::uint64_t tfdt_offset = 0; // position of the tfdt time field in the segment
    std::uint64_t mfhd_offset = 0; // position of the mfhd sequence number
    bool tfdt_64 = false;
};

/// Reads one media segment (moof + mdat).
Result<FragmentInfo> fragment_info(ByteView segment);
/// The segment's decode-time span (start, end) in media ticks.
Result<std::pair<std::uint64_t, std::uint64_t>> fragment_start(ByteView segment);

/// An assembled clip: a fragmented MPEG-4 file and its length.
struct AssembledClip {
    Bytes bytes;
    std::chrono::nanoseconds length{0};
};

/// A clip laid out as pieces: the (possibly edited) initialization part and,
/// per kept segment, a patched copy of its head and the untouched rest, which
/// still points into the snapshot. The snapshot must outlive the plan.
struct ClipPlan {
    Bytes head;                  // the initialization part
    std::vector<Bytes> patched;  // each kept segment's first bytes, rewritten
    std::vector<ByteView> rests; // the rest of each kept segment, in place
    std::chrono::nanoseconds length{0};

    /// The pieces in file order.
    std::vector<ByteView> pieces() const;
    std::uint64_t size() const;
};

/// The same choice as assemble_clip, without copying the media data.
Result<ClipPlan> plan_clip(ByteView init, std::span<const ByteView> segments,
                           std::chrono::nanoseconds window);

/// Keeps the media segments covering the last `window` of footage, rebased to
/// start at decode time 0, behind the initialization segment (with an edit list
/// when the cut falls inside the first kept fragment). Segments oldest first.
Result<AssembledClip> assemble_clip(ByteView init, std::span<const ByteView> segments,
                                    std::chrono::nanoseconds window);

} // namespace vantrel::bundle
