#pragma once
// Run events, window events and the end of the process.

#include <functional>
#include <string>

namespace vantrel::app {

enum class AppRunEvent { Ready, Reopen, Exit };
enum class AppWindowEvent { CloseRequested, Destroyed };

/// What the exit reaches in other areas; installed with `install_seams`.
struct ExitSeams {
    /// The voice-over's clean-up: cancels a running recording, forgets the
    /// take and removes this process's folder.
    std::function<void()> clean_up_voice_over;
};

/// Plugs in `quit_app`: ends the event loop with status 0, which leads to Exit.
void register_exit_commands();

/// Runs the exit clean-up and starts the program afresh in place of this
/// process; logs when the event loop cannot take the request.
void restart_program();

/// Exit: voice-over clean-up, `Recorder::stop`, then the watchdog. Reopen: shows the main window.
void on_run_event(AppRunEvent event);
/// Answers true when the close must be prevented ("main" hides instead).
bool on_window_event(const std::string& label, AppWindowEvent event);

/// After the display connection broke, on whatever thread found it broken and
/// without waiting for any other: removes the buffer folder and this
/// process's part files in the clip folder, as the process is about to end.
void discard_after_display_loss();

/// Starts the thread that ends the process after `seconds` with status 0.
void start_exit_watchdog(unsigned seconds = 3);

} // namespace vantrel::app
