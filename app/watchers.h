#pragma once
// The background watchers: the tray icon's room on the panel, one line of
// diagnostics every 10 seconds, and recording a window named by
// VANTREL_RECORD_WINDOW.

#include "libs/capture/native.h"
#include "libs/capture/recorder.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::app {

/// True when the watcher last saw the tray icon hidden for lack of room.
bool menu_bar_hidden();

/// What the watchers reach in other areas; start-up builds them with the
/// program's wiring.
struct WatcherSeams {
    /// 1 when the tray icon is hidden for lack of room, 0 visible, -1 no icon found.
    std::function<int()> status_item_hidden;
    /// The windows that can be recorded, in the capture menu's order.
    std::function<std::expected<std::vector<capture::CapturableWindow>, capture::CaptureError>()>
        list_windows;
    /// The user's start of recording (enables it and starts the wanted source).
    std::function<void()> start_recording;
    /// Reports the paused state to the tray and the input watcher.
    std::function<void()> report_paused;
    /// Time and sleeps; the monotonic clock when null.
    std::shared_ptr<capture::RecorderClock> clock;
};

/// Watches whether the tray icon has room; the first time it has none, shows
/// the taskbar entry once for good and brings the main window forward.
class MenuBarWatcher {
  public:
    explicit MenuBarWatcher(WatcherSeams seams);
    /// Sleeps 3 s, then looks every 10 s, until the process ends.
    [[noreturn]] void run();
    /// One look.
    void check();

  private:
    WatcherSeams seams_;
};

/// The process's processor time and memory.
struct ProcessFigures {
    double cpu_seconds = 0;     // user + system
    double footprint_bytes = 0; // NaN when it cannot be read
};
/// The figures of this process now.
ProcessFigures process_figures();

/// The text in double quotes with the escapes of a debug string.
std::string debug_quoted(std::string_view text);

/// One diagnostics line, without its line break.
std::string diagnostics_line(std::uint64_t seconds, std::string_view state,
                             const capture::BufferStats& stats, double cpu_percent,
                             double footprint_bytes);

/// Writes one diagnostics line to standard error every 10 seconds.
class DiagnosticsMonitor {
  public:
    DiagnosticsMonitor(std::shared_ptr<capture::Recorder> recorder,
                       std::shared_ptr<capture::RecorderClock> clock = nullptr,
                       std::function<ProcessFigures()> figures = process_figures);
    [[noreturn]] void run();
    /// Sleeps 10 s and gives the next line.
    std::string next_line();

  private:
    std::shared_ptr<capture::Recorder> recorder_;
    std::shared_ptr<capture::RecorderClock> clock_;
    std::function<ProcessFigures()> figures_;
    capture::Instant started_;
    capture::Instant previous_;
    double previous_cpu_ = 0;
};

/// Waits (40 looks, 0.5 s apart) for a window whose title contains `text` and
/// records it; true when it found one. The settings and the recorder's target
/// change on the capture queue, ahead of the start that `start_recording`
/// posts there. Giving up is logged and reports the paused state, which
/// start-up left to this thread.
bool record_window_from_env(const std::string& text,
                            const std::shared_ptr<capture::Recorder>& recorder,
                            const WatcherSeams& seams);

/// VANTREL_RECORD_WINDOW when it is set to valid, non-empty text.
std::optional<std::string> record_window_text();

/// Starts the watcher threads with the shared recorder; the window recorder
/// only with `record_window`.
void start_watchers(WatcherSeams seams, std::optional<std::string> record_window);

} // namespace vantrel::app
