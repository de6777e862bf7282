#pragma once
// Capture control: the application's side of the recorder. Starting, pausing
// and toggling recording, choosing what is recorded, handing the hidden
// applications to the capture and the input tap, and holding the buffer long
// enough for a save that waits for its post-roll.
//
// Every action that touches the capture runs on one serial queue, in the order
// it was asked for; callers never wait for it.

#include "app/runtime.h"
#include "app/tray.h"
#include "libs/capture/recorder.h"
#include "libs/capture/records.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantrel::app {

struct Settings;

/// True while recording stands stopped because the user went away.
std::atomic<bool>& paused_for_away();

/// The queue that runs starts, stops and source changes one after another.
SerialQueue& capture_queue();

/// Makes the recorder with the tray's status callback, wanting the remembered
/// display (never a remembered window), with its spill folder when given, and
/// registers it as the shared Recorder. Gives the registered recorder.
std::shared_ptr<capture::Recorder> create_recorder(std::unique_ptr<capture::CaptureBackend> backend,
                                                   const Settings& settings,
                                                   std::optional<std::filesystem::path> spill_dir,
                                                   capture::RecorderOptions options = {});

/// Clears the away pause, shows "Starting…" and starts the recorder.
void start_recording();
/// Pauses, starts or brings the main window forward by the tray's status kind.
void toggle_capture();
/// A display or "main" chosen in the tray or the pages; window ids are ignored.
void choose_source(std::string_view id);
/// Queues the window choice ("window:" and a number, the name the page shows).
void pick_window(std::string id, std::string name);
/// Remembers the display (or the main display) and retargets the recorder.
void apply_display_choice(capture::Recorder& recorder, const std::string& id);
/// Remembers the window and retargets the recorder.
void apply_window_choice(capture::Recorder& recorder, const std::string& id,
                         const std::string& name);
/// Hands the hidden applications to the capture and the input tap; with
/// `restart` a running or reconnecting capture starts afresh.
void restart_capture(bool restart);
/// The recorder records a source now.
bool is_recording();
/// Stops recording through the queue and returns once it has stopped (for
/// the away pause, which runs on a thread of its own; never call it from a
/// queued action).
void stop_recording_and_wait();
/// Shows the paused state in the tray and to the input watcher (start-up, or
/// a window search from the environment that gave up).
void report_paused_state();

/// The away pause's stop: queued, and carried out only while the away pause
/// still stands, so a start that the user's return or the user queued first
/// is not stopped. Returns once the queue has run it.
void stop_recording_for_away();
/// Shows `text` in the tray, through the queue and only while the away pause
/// still stands.
void show_away_pause(tray::StatusKind kind, const std::string& text);

/// Where the hidden-application lists go (the capture's mask and the input
/// tap's filter); installed with `install_seams`.
struct ExclusionSeams {
    std::function<void(const std::vector<std::string>&)> capture;
    std::function<void(const std::vector<std::string>&)> input;
};

/// The hidden-application ids that can be handed over: those with a NUL byte
/// are left out, each with a log line naming the application.
std::vector<std::string> usable_hidden_ids(const Settings& settings);

/// Keeps the buffer window at least buffer + post-roll + 10 s while it lives,
/// so that a post-roll save can join its second look at the buffer to its
/// first one. Move-only; releasing the last hold restores the buffer length.
class PostRollHold {
  public:
    PostRollHold() = default;
    explicit PostRollHold(std::uint64_t id) : id_(id) {}
    PostRollHold(PostRollHold&& other) noexcept : id_(std::exchange(other.id_, 0)) {}
    PostRollHold& operator=(PostRollHold&& other) noexcept;
    PostRollHold(const PostRollHold&) = delete;
    PostRollHold& operator=(const PostRollHold&) = delete;
    ~PostRollHold() { release(); }
    void release();

  private:
    std::uint64_t id_ = 0;
};

/// Widens the recorder's window for a save that records `post_roll_seconds` more.
PostRollHold hold_window_for_post_roll(std::uint64_t post_roll_seconds);
/// Gives the recorder a new buffer length, keeping any post-roll hold's width.
void apply_buffer_seconds(std::uint64_t buffer_seconds);
/// The window the recorder should have for this buffer length and the holds now.
std::uint64_t held_window_seconds(std::uint64_t buffer_seconds);

} // namespace vantrel::app
