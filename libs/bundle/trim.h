#pragma once
// Cutting the kept part of a saved clip into a plain (non-fragmented) MPEG-4
// file, without decoding a frame.

#include "libs/bundle/bytes.h"
#include "libs/bundle/error.h"
#include "libs/bundle/voice.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace vantrel::bundle {

/// A point on the clip's timeline: whole seconds and nanoseconds.
struct ClipTime {
    std::uint64_t secs = 0;
    std::uint32_t nanos = 0;
    bool operator==(const ClipTime&) const = default;
};

/// Why a saved clip could not be cut.
struct TrimError {
    enum class Kind {
        BadRange,   // a start or end that is negative, not a number or too large
        Unreadable, // the clip file could not be read; detail: the system's text
        Uncuttable, // its video could not be cut; detail: the BundleError's text
        VoiceMix,   // the voice-over could not be mixed in; detail: the mixer's text
    };
    Kind kind = Kind::BadRange;
    std::string detail;
    bool operator==(const TrimError&) const = default;
};

/// Seconds as given by the review page, rounded to the nearest nanosecond;
/// negative, NaN, infinite or huge values are a BadRange.
std::expected<ClipTime, TrimError> seconds_to_duration(double seconds);

/// The cut file and the length it keeps.
struct TrimmedClip {
    Bytes bytes;
    std::chrono::nanoseconds kept{0};
};

/// Cuts [start, end) out of a clip held in memory.
Result<TrimmedClip> trim_bytes(ByteView clip, ClipTime start, ClipTime end);

/// Reads the clip at `path` once and cuts [start, end] seconds out of it. When a
/// take overlaps the kept part, the cut goes through `mixer` and the mixed file
/// is the result.
std::expected<TrimmedClip, TrimError> trim_clip(const std::filesystem::path& path,
                                                const std::optional<VoiceTake>& take, double start,
                                                double end, const VoiceMixer& mixer = {});

} // namespace vantrel::bundle
