#pragma once
// The voice-over recorder behind zn_voice_*: the default PulseAudio source,
// read on a thread of its own and encoded to AAC in an .m4a file (44.1 kHz
// mono, 64 kbit/s); and the mixer behind zn_voice_mux.

#include <atomic>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace vantrel::native {

/// Audio format of a take.
inline constexpr int kVoiceSampleRate = 44100;
inline constexpr int kVoiceBitRate = 64000;

/// The level shown for a mean square power of channel 0 (full scale 1): the
/// power in decibels p as (p + 50) / 50, within 0 to 1.
float level_of_power(double mean_square);

/// One running take.
class VoiceRecording {
  public:
    /// Opens the default source and starts writing `path`, which must not
    /// exist. The error says why nothing was started.
    static std::expected<std::unique_ptr<VoiceRecording>, std::string>
    start(const std::filesystem::path& path);
    struct Impl;
    /// Made by start: only it has an Impl to give.
    explicit VoiceRecording(std::unique_ptr<Impl> impl);
    ~VoiceRecording();
    VoiceRecording(const VoiceRecording&) = delete;
    VoiceRecording& operator=(const VoiceRecording&) = delete;

    /// The recent input level, 0 to 1; 0 once the source is gone.
    float level() const { return level_.load(); }
    /// Ends the take and closes its file; gives the file's length in seconds
    /// as read back, 0 when it cannot be read.
    double stop();
    /// Ends the take and deletes its file.
    void cancel();

  private:
    // Ends the take `end_at` seconds after it began (negative: at once) and
    // closes its file.
    void finish(double end_at);

    std::unique_ptr<Impl> impl_;
    std::atomic<float> level_{0};
};

/// The mix: `video`'s video stream and edit list as they are, and from
/// `insert_at` seconds on the audio of `audio` from `skip` seconds, for at
/// most `keep` seconds, written to `out`. The error is the user's part of the
/// sentence ("the voice-over falls outside the clip").
std::expected<void, std::string> mux_voice(const std::filesystem::path& video,
                                           const std::filesystem::path& audio,
                                           const std::filesystem::path& out, double insert_at,
                                           double skip, double keep);

/// Length in seconds of the first audio stream of a media file; none when it
/// cannot be read.
std::expected<double, std::string> audio_seconds(const std::filesystem::path& path);

} // namespace vantrel::native
