#pragma once
// What the tracker senders share before they upload: the clip the page shows
// (still the last one saved), the kept steps, the system details with the kept
// length and the cut video with the voice-over mixed in; and their small
// helpers: upload progress and size texts (the clipboard copy is the
// desktop's `copy_to_clipboard`).

#include "app/clips.h"
#include "app/desktop.h"
#include "libs/bundle/trim.h"
#include "libs/capture/input_log.h"
#include "libs/jira/upload.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::app {

/// What a cut reaches in the voice-over: the take recorded for a clip (by
/// name) and the mixer that puts it into the video; installed with
/// `install_seams`. Unset, clips are cut without one.
struct VoiceSeams {
    std::function<std::optional<bundle::VoiceTake>(const std::string& clip)> take_for;
    bundle::VoiceMixer mixer;
};

/// The user's sentence for a cut that failed.
std::string cut_failure_text(const bundle::TrimError& error);

/// Cuts [start, end] seconds of the clip into a plain MPEG-4 file, with the
/// clip's voice-over take mixed in when there is one. Errors are the user's
/// sentences.
std::expected<bundle::TrimmedClip, std::string> cut_clip(const SavedClip& clip, double start,
                                                         double end);

/// The clip's steps at the kept positions whose times lie in [start, end],
/// timed from `start`, in the clip's order.
std::vector<capture::Step> pick_steps(const SavedClip& clip,
                                      const std::vector<std::uint64_t>& positions, double start,
                                      double end);

/// The cut's length for the system details: max(min(end, clip) - start, 0).
double kept_video_seconds(double start, double end, double clip_seconds);

/// What a sender sends.
struct PreparedClip {
    SavedClip clip;
    std::vector<capture::Step> steps;
    nlohmann::json system;                          // with recording.videoSeconds
    std::optional<std::vector<std::uint8_t>> video; // only when asked for
};

/// Checks that `clip` is the last clip, picks the steps and, when asked,
/// cuts the video on the blocking pool. Errors are the user's sentences.
std::expected<PreparedClip, std::string> prepare_send(const LastClip& last, const std::string& clip,
                                                      const std::vector<std::uint64_t>& positions,
                                                      double start, double end, bool need_video);

/// A progress reporter for one upload of `total` bytes ("video"), whose
/// events go to the review window.
std::shared_ptr<jira::ProgressReporter> start_upload_progress(Desktop& desktop, std::string event,
                                                              std::uint64_t total);

/// "{n} bytes", "{:.0} KB" or "{:.1} MB" (1024-based).
std::string size_text(std::uint64_t bytes);

} // namespace vantrel::app
