#pragma once
// Run events, window events and the end of the process.

#include <functional>
#include <string>

namespace vantrel::app {

enum class AppRunEvent { Ready, Reopen, Exit };
enum class AppWindowEvent { CloseRequested, Destroyed };

/// The voice-over's part of the clean-up (its area plugs it in): cancels a
/// running recording, forgets the take and removes this process's folder.
struct ExitSteps {
    std::function<void()> clean_up_voice_over;
};
void set_exit_steps(ExitSteps steps);

/// Plugs in `quit_app`: ends the event loop with status 0, which leads to Exit.
void register_exit_commands();

/// Exit: voice-over clean-up, `Recorder::stop`, then the watchdog. Reopen: shows the main window.
void on_run_event(AppRunEvent event);
/// Answers true when the close must be prevented ("main" hides instead).
bool on_window_event(const std::string& label, AppWindowEvent event);

/// Starts the thread that ends the process after `seconds` with status 0.
void start_exit_watchdog(unsigned seconds = 3);

} // namespace vantrel::app
