/*
 * Handles the end of the process and the run and window events that lead to it. `quit_app` asks
 * the event loop to end and falls back to `tray::exit_now` when the loop cannot take the request.
 * On Exit the voice-over clean-up, the recorder stop and a watchdog that forces the process down
 * after a delay run in that order. Closing "main" only hides it, and the review window's
 * destruction runs the voice-over clean-up.
 */
#include "app/exit.h"

#include "app/clips.h"
#include "app/commands.h"
#include "app/desktop.h"
#include "app/part_files.h"
#include "app/paths.h"
#include "app/registry.h"
#include "app/runtime.h"
#include "app/settings.h"
#include "app/tray.h"
#include "libs/capture/recorder.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace vantrel::app {

void start_exit_watchdog(unsigned seconds) {
    spawn_detached([seconds] {
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        std::fputs("[vantrel] exit took too long; ending the process\n", stderr);
        std::fflush(stderr);
        ::_exit(0);
    });
}

void discard_after_display_loss() {
    // The recorder's worker may be writing a spill file while the folder
    // goes: a file created between the listing and the removal of the folder
    // makes it fail once, and the next attempt takes it too.
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::error_code ec;
        std::filesystem::remove_all(buffer_dir(), ec);
        if (!ec) {
            break;
        }
    }
    // Part files are removed only when `clip_folder` yields a folder for the saved setting.
    if (const auto folder = clip_folder(settings_snapshot().save_folder)) {
        remove_own_part_files(*folder);
    }
}

void register_exit_commands() {
    register_command("quit_app", [] {
        // Without a running loop there is no Exit event, so the tray's own exit path is taken.
        if (!state<Desktop>()->request_exit(0)) {
            tray::exit_now();
        }
    });
}

void restart_program() {
    if (!state<Desktop>()->restart()) {
        std::fputs("[vantrel] could not restart: the event loop is not running\n", stderr);
    }
}

void on_run_event(AppRunEvent event) {
    switch (event) {
    case AppRunEvent::Exit: {
        if (const auto s = current_seams<ExitSeams>(); s.clean_up_voice_over) {
            s.clean_up_voice_over();
        }
        state<capture::Recorder>()->stop();
        // The watchdog only starts counting after `stop` returns, so it bounds what follows the
        // stop, not the stop itself.
        start_exit_watchdog();
        break;
    }
    case AppRunEvent::Reopen:
        tray::show_main_window();
        break;
    case AppRunEvent::Ready:
        break;
    }
}

bool on_window_event(const std::string& label, AppWindowEvent event) {
    if (label == "main" && event == AppWindowEvent::CloseRequested) {
        state<Desktop>()->hide_window("main");
        // True keeps the window from closing, so the main window survives and can be shown again.
        return true;
    }
    if (label == "review" && event == AppWindowEvent::Destroyed) {
        if (const auto s = current_seams<ExitSeams>(); s.clean_up_voice_over) {
            s.clean_up_voice_over();
        }
    }
    return false;
}

} // namespace vantrel::app
