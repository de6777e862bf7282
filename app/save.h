#pragma once
// Saving a clip: the last seconds of the recording (optionally with the next
// ones) become an MPEG-4 file in the clip folder, with the optional .zip, and
// the newest clip that the review window shows.

#include "app/clips.h"
#include "app/hotkeys.h"
#include "libs/capture/input_log.h"
#include "libs/capture/recorder.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::app {

/// What the clip save, the review window and the .zip command reach in other
/// areas; installed with `install_seams`. An unset entry does nothing (a
/// notice that cannot be posted goes to standard error instead).
struct ClipSeams {
    /// Posts a notification; false when it was not accepted.
    std::function<bool(const std::string& title, const std::string& body)> notify;
    /// Shows the file in the file manager; never waits, reports nothing.
    std::function<void(const std::filesystem::path&)> reveal;
    /// True while the input watcher's tap runs.
    std::function<bool()> input_watching;
    /// The logged input events whose times lie in [from, to], oldest first.
    std::function<std::vector<capture::InputEvent>(capture::HostTime from, capture::HostTime to)>
        input_events;
    /// The display texts of the two save shortcuts (their presses are no steps).
    std::function<std::vector<std::string>()> save_shortcut_texts;
    /// Sleeps for the post-roll; a real sleep when unset.
    std::function<void(std::chrono::seconds)> sleep;
    /// The application's version for system.json.
    std::string app_version;
};

/// Posts a notification through the seams; when it is not accepted, writes
/// "[vantrel] {title}: {body}" to standard error instead.
void post_notice(const std::string& title, const std::string& body);

/// Why a save failed.
struct SaveError {
    enum class Kind { NotRecording, NothingRecorded, Video, Write };
    Kind kind = Kind::NotRecording;
    std::string cause; // Video, Write

    static SaveError not_recording() { return {Kind::NotRecording, {}}; }
    static SaveError nothing_recorded() { return {Kind::NothingRecorded, {}}; }
    static SaveError video(std::string c) { return {Kind::Video, std::move(c)}; }
    static SaveError write(std::string c) { return {Kind::Write, std::move(c)}; }
    /// The sentence shown to the user.
    std::string text() const;
    bool operator==(const SaveError&) const = default;
};

/// The next seconds a save also keeps; none for a plain save.
using PostRoll = std::optional<std::chrono::seconds>;

/// Does the work of one save with this recorder; does not touch the last clip.
/// A post-roll save holds the shared recorder's window open meanwhile.
std::expected<SavedClip, SaveError> save_clip_pipeline(capture::Recorder& recorder,
                                                       PostRoll post_roll);

/// One save from start to end: the post-roll notice, the pipeline, then the
/// failure notice or the new last clip and the review window.
void run_save(capture::Recorder& recorder, LastClip& last, PostRoll post_roll);

/// The save thread's body with the shared recorder and last clip.
void save_clip_thread(PostRoll post_roll);

/// Starts one save on its own detached thread (2 MiB stack) and returns at once.
void spawn_save_clip(PostRoll post_roll);
/// The same with the post-roll in whole seconds (the command surface's form).
void spawn_save_clip_seconds(std::optional<std::uint64_t> post_roll_seconds);
/// A save shortcut's press: a plain save, or one with the post-roll setting.
void save_for_action(SaveAction action);

/// Appends to `first` the segments of `second` that continue it: only when both
/// come from one capture (identical initialization segments), `second` still
/// holds `first`'s newest segment (same bytes, same host-clock start), and then
/// only the run whose decode times follow on without a gap. False when nothing
/// was appended.
bool append_continuation(capture::Footage& first, const capture::Footage& second);

/// The clip's name for a local date and time: "Vantrel 2026-03-07 at 09.05.01".
std::string clip_name_at(std::time_t when);

/// The work of "zip_clip": writes the last clip's .zip (or reveals the one that
/// is there) and records it.
std::expected<void, std::string> zip_last_clip_blocking(LastClip& last);

/// Plugs in the clip commands: "zip_clip", "review_info" and "review_clip".
void register_clip_commands();

} // namespace vantrel::app
