#pragma once
// The MP4 kit's chief header: assembling clips from fragmented footage without
// touching a single sample, with the box walker and the fragment reader it
// stands on. Cutting (trim.h), flattening for playback (flatten.h), the .zip
// writer (zip.h) and the file rules (files.h) have headers of their own.

#include "libs/bundle/boxes.h"
#include "libs/bundle/bytes.h"
#include "libs/bundle/error.h"
#include "libs/bundle/files.h"
#include "libs/bundle/fragments.h"
#include "libs/bundle/zip.h"

#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

namespace vantrel::bundle {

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
