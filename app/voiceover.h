#pragma once
// The voice-over of the review window: at most one running recording and one
// kept take per process, the page's six voice commands, the lookup of a
// clip's take for a cut, the mixer that puts it into the cut video, and the
// clean-up on exit and when the review window goes.

#include "app/commands.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace vantrel::app {

inline constexpr const char* kVoiceOffsetNonsense = "That part of the clip makes no sense.";
inline constexpr const char* kVoiceBusy = "A voice-over is already being recorded.";
inline constexpr const char* kMicRefused =
    "Vantrel isn't allowed to use the microphone. Allow it in Settings \u2192 Privacy & "
    "Security \u2192 Microphone, then try again.";

/// A finished take: the clip it belongs to, its audio file, the seconds into
/// the clip where it begins and its length.
struct VoiceTake {
    std::string clip;
    std::filesystem::path path;
    double offset = 0;
    double duration = 0;
    bool operator==(const VoiceTake&) const = default;
};

/// {"clip", "path", "offset", "duration"}, in this order.
Answer take_answer(const VoiceTake& take);

/// The voice-over state of the process; one lock guards all of it.
struct VoiceState {
    struct Live {
        std::string clip;
        std::filesystem::path file;
        double offset = 0;
    };
    std::mutex mu;
    std::optional<Live> live;
    std::optional<VoiceTake> take;
    std::uint32_t counter = 0; // recordings started; numbers the take files
};

/// This process's voice-over folder, `$XDG_RUNTIME_DIR/vantrel-voice-<pid>`,
/// made with mode 0700 when missing. A folder that is a link, not ours, or
/// open to others is refused; the error is the reason.
std::expected<std::filesystem::path, std::string> voice_folder();

/// The commands' bodies, on the state given.
std::expected<void, std::string> voice_start(VoiceState& voice, const std::string& clip,
                                             double offset);
CommandResult voice_stop(VoiceState& voice);
Answer voice_level(VoiceState& voice);
Answer voice_take(VoiceState& voice, const std::string& clip);
void voice_discard(VoiceState& voice);
Answer voice_status();

/// A copy of the kept take when it belongs to `clip` (exactly), else none.
std::optional<VoiceTake> voice_take_for(VoiceState& voice, const std::string& clip);

/// Cancels a running recording, forgets the take and removes this process's
/// voice-over folder with everything in it. Failures are ignored.
void clean_up_voice_over(VoiceState& voice);

/// Writes `video` with `keep` seconds of `audio` from `skip` placed at
/// `insert_at` seconds to `out`; the error is the mixer's text.
std::expected<void, std::string> voice_mux(const std::filesystem::path& video,
                                           const std::filesystem::path& audio,
                                           const std::filesystem::path& out, double insert_at,
                                           double skip, double keep);

/// Registers the shared VoiceState and the six commands, and plugs the take
/// into cuts and the clean-up into exit and the review window's end.
void install_voice_over();

} // namespace vantrel::app
