#pragma once
// The away pause and display changes: recording stops while the user is away
// (screen locked, system asleep, displays asleep, screen saver) and starts again
// when the user is back, if this pause stopped it; a change of the display
// arrangement makes the recorder re-check its source and rebuilds the display menu.

#include "app/tray.h"
#include "libs/capture/records.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vantrel::app {

/// The four reasons of being away, by index (native code minus 1).
enum class AwayReason : std::uint8_t { Locked = 0, Asleep = 1, DisplayOff = 2, ScreenSaver = 3 };

/// What one away event did to the set of reasons.
enum class AwayChange { Left, Back };

/// What the away pause needs of the capture control.
struct AwaySeams {
    /// The recorder's status now.
    std::function<capture::RecorderStatus::Kind()> recorder_status;
    /// Stops the recorder (blocks; called on a thread of its own).
    std::function<void()> stop_recorder;
    /// Sets the tray's status kind and text.
    std::function<void(tray::StatusKind kind, const std::string& text)> update_tray;
    /// Starts recording through the capture control ("Starting…"); returns at once.
    std::function<void()> start_recording;
    /// The process-wide flag: recording stands stopped because the user went away.
    std::atomic<bool>* paused_for_away = nullptr;
};

/// The away handler: the set of reasons under its own lock, and its seams.
class AwayHandler {
  public:
    explicit AwayHandler(AwaySeams seams) : seams_(std::move(seams)) {}

    /// Adds (began) or removes the reason, logs the change and pauses or resumes.
    std::optional<AwayChange> pause_reasons(std::uint8_t index, bool began);

  private:
    AwaySeams seams_;
    std::mutex mu_;
    std::uint8_t reasons_ = 0;
};

/// Fills the process-wide slot of the away handler; a second fill keeps the first.
bool install_away_handler(std::shared_ptr<AwayHandler> handler);

/// The callback for zn_watch_away: codes 1 to 4 go to the installed handler.
void on_away_changed(std::int32_t reason, bool away);

/// What a display change needs of the recorder and the tray.
struct DisplaySeams {
    /// Under the recorder's state lock: display_change_at = now, failed_switch = none.
    std::function<void()> note_display_change;
    /// Rebuilds the tray's display menu.
    std::function<void()> rebuild_display_menu;
    /// How long the arrangement settles before the menu is rebuilt.
    std::chrono::milliseconds settle{1500};
};

/// The display-change callback (the shared `DisplayWatch`); `context` is a
/// DisplaySeams that outlives the registration. Flags with bit 0 (a
/// configuration begins) are ignored.
void on_display_reconfigured(std::uint32_t display, std::uint32_t flags, void* context);

/// Logs the change, stamps the recorder and rebuilds the menu once it settled.
void on_displays_changed(const DisplaySeams& seams);

} // namespace vantrel::app
