#include "libs/bundle/voice.h"

#include "libs/bundle/files.h"

#include <algorithm>
#include <cerrno>
#include <cmath>

namespace vantrel::bundle {

std::optional<VoicePlacement> voice_placement(const VoiceTake& take, double start, double end) {
    for (double v : {start, end, take.offset, take.duration}) {
        if (!std::isfinite(v)) {
            return std::nullopt;
        }
    }
    if (take.duration <= 0) {
        return std::nullopt;
    }
    const double a = std::max(take.offset, start);
    const double b = std::min(take.offset + take.duration, end);
    if (b <= a) {
        return std::nullopt;
    }
    return VoicePlacement{a - start, a - take.offset, b - a};
}

std::expected<Bytes, std::string> mix_voice_over(ByteView cut, const VoiceTake& take,
                                                 const VoicePlacement& placement,
                                                 const VoiceMixer& mixer) {
    if (!mixer) {
        return std::unexpected("the voice-over mixer is not available");
    }
    const std::filesystem::path folder = take.path.parent_path();
    if (folder.empty()) {
        return std::unexpected("no folder");
    }
    const std::string stem = take.path.stem().string();
    // Every cut reserves its own pair of names, so two cuts of one take never
    // share (or remove) each other's files.
    for (int n = 1; n < 10000; ++n) {
        const std::string sfx = n == 1 ? std::string() : std::string("-").append(std::to_string(n));
        const auto cut_path = folder / (stem + "-cut" + sfx + ".mp4");
        const auto mixed_path = folder / (stem + "-mixed" + sfx + ".mp4");
        auto cut_file = ExclusiveFile::create(cut_path);
        if (!cut_file) {
            if (cut_file.error().first == EEXIST) {
                continue;
            }
            return std::unexpected(cut_file.error().second);
        }
        auto mixed_file = ExclusiveFile::create(mixed_path);
        if (!mixed_file) {
            if (mixed_file.error().first == EEXIST) {
                continue;
            }
            return std::unexpected(mixed_file.error().second);
        }
        mixed_file->close();
        if (auto w = cut_file->write(cut); !w) {
            return std::unexpected(w.error());
        }
        cut_file->close();
        if (auto m = mixer(cut_path, take.path, mixed_path, placement); !m) {
            return std::unexpected(m.error());
        }
        return read_whole_file(mixed_path);
    }
    return std::unexpected(errno_text(EEXIST));
}

} // namespace vantrel::bundle
