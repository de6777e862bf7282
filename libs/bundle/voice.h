#pragma once
// Where a voice-over take lands in a cut, and mixing it into the cut file.

#include "libs/bundle/bytes.h"

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace vantrel::bundle {

/// A recorded voice-over take: its file, where it starts in the clip and how long it lasts.
struct VoiceTake {
    std::filesystem::path path;
    double offset = 0;
    double duration = 0;
};

/// Where a take lands in a cut, in seconds.
struct VoicePlacement {
    double insert_at = 0; // into the cut video
    double skip = 0;      // into the take
    double keep = 0;      // of audio
    bool operator==(const VoicePlacement&) const = default;
};

/// The part of `take` that overlaps [start, end], or none when nothing is to be mixed.
std::optional<VoicePlacement> voice_placement(const VoiceTake& take, double start, double end);

/// Mixes `keep` seconds of `audio` from `skip` into `video` at `insert_at`, writing `out`.
using VoiceMixer = std::function<std::expected<void, std::string>(
    const std::filesystem::path& video, const std::filesystem::path& audio,
    const std::filesystem::path& out, const VoicePlacement& placement)>;

/// Writes the cut beside the take, has `mixer` put the take's audio into it
/// and reads the mixed file back. Both files are removed afterwards, whatever
/// happened. Errors are the system's or the mixer's texts.
std::expected<Bytes, std::string> mix_voice_over(ByteView cut, const VoiceTake& take,
                                                 const VoicePlacement& placement,
                                                 const VoiceMixer& mixer);

} // namespace vantrel::bundle
