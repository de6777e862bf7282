#include "app/startup.h"

#include "app/away.h"
#include "app/capture.h"
#include "app/clips.h"
#include "app/desktop.h"
#include "app/display_menu.h"
#include "app/hotkeys.h"
#include "app/input.h"
#include "app/launch.h"
#include "app/part_files.h"
#include "app/paths.h"
#include "app/registry.h"
#include "app/review.h"
#include "app/save.h"
#include "app/settings.h"
#include "app/tray.h"
#include "app/update.h"
#include "app/watchers.h"
#include "app/wiring.h"
#include "libs/base/try.h"
#include "libs/base/utf8.h"
#include "libs/capture/native.h"
#include "libs/capture/native_capture.h"
#include "libs/capture/recorder.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace vantrel::app {

bool launched_hidden(const std::vector<std::string>& args) {
    for (const auto& a : args) {
        if (a == "--hidden") {
            return true;
        }
    }
    return false;
}

std::optional<std::uint32_t> voice_folder_pid(std::string_view name) {
    constexpr std::string_view prefix = "vantrel-voice-";
    if (!name.starts_with(prefix)) {
        return std::nullopt;
    }
    const auto value = base::unsigned_decimal(name.substr(prefix.size()));
    if (!value || *value > UINT32_MAX) {
        return std::nullopt;
    }
    return std::uint32_t(*value);
}

void remove_stale_voice_folders(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    if (ec) {
        return;
    }
    const uid_t me = ::getuid();
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) {
            return;
        }
        auto pid = voice_folder_pid(it->path().filename().string());
        if (!pid) {
            continue;
        }
        // Only this user's own entries: the runtime folder is private, but a
        // shared one must never let us delete someone else's files.
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0 || st.st_uid != me) {
            continue;
        }
        bool gone = *pid > 0x7fffffffu;
        if (!gone) {
            gone = ::kill(static_cast<pid_t>(*pid), 0) != 0 && errno != EPERM;
        }
        if (gone) {
            std::error_code ignored;
            std::filesystem::remove_all(it->path(), ignored);
        }
    }
}

void remove_stale_voice_folders() {
    if (auto dir = runtime_dir()) {
        remove_stale_voice_folders(*dir);
    }
}

void forget_remembered_window(SharedSettings& settings) {
    const Settings now = settings.snapshot();
    if (now.display && capture::key_is_window(now.display->id)) {
        settings.update([](Settings& s) { s.display.reset(); });
    }
}

void start_up() {
    const auto launch = state<Launch>();

    // 1-3. Settings: settings.json, or the defaults.
    register_settings(read_settings_file());
    const Settings snapshot = settings_snapshot();

    // 4. A remembered window is never restored; a remembered display is.
    forget_remembered_window(*state<SharedSettings>());

    // 5. The taskbar entry.
    auto desktop = state<Desktop>();
    if (auto r = desktop->set_taskbar_visible(snapshot.dock); !r) {
        std::fprintf(stderr, "[vantrel] could not change the taskbar setting: %s\n",
                     r.error().c_str());
    }

    // 6.
    manage(std::make_shared<LastClip>());
    // A clip or export that a crash kept from its final name is unfinished
    // business of an earlier run: nothing else ever removes it.
    if (const auto folder = clip_folder(snapshot.save_folder)) {
        clean_up_stale_part_files(*folder);
    }

    // 7. The notifications' review action.
    store_notification_handle();
    capture::setup_notifications(on_notification_review);

    // 8. Hidden applications stay out of the capture and out of the input log.
    restart_capture(false);

    // 9. The input log; watching starts only with recording.
    manage(std::make_shared<InputState>([] { return input_watch_settings(settings_snapshot()); },
                                        [] { return is_recording(); }));

    // 10-11. Shortcuts, then the tray's texts.
    std::shared_ptr<Hotkeys> hotkeys;
    if (ShortcutFacility* facility = launch->shortcuts) {
        ShortcutSlot save = register_shortcut(snapshot, ShortcutSlotId::Save, *facility);
        ShortcutSlot more = register_shortcut(snapshot, ShortcutSlotId::More, *facility);
        hotkeys = manage(std::make_shared<Hotkeys>(program_hotkey_seams(*facility, save_for_action),
                                                   save, more));
        update_tray_shortcut_hints(*hotkeys);
    }
    tray::update_tray_titles(snapshot.buffer_seconds, snapshot.post_roll_seconds);

    // 12-15. The recorder starts paused; footage never outlives the process.
    std::error_code ignored;
    std::filesystem::remove_all(buffer_dir(), ignored);
    auto recorder = create_recorder(std::make_unique<capture::NativeCapture>(), settings_snapshot(),
                                    buffer_dir());

    // 16. Display changes re-check the source and rebuild the display menu.
    const auto display = manage(std::make_shared<DisplaySeams>(program_display_seams()));
    state<DisplayWatch>()->watch_display_changes(on_display_reconfigured, display.get());

    // 17, 18 and 21. The diagnostics and tray-visibility watchers, and the
    // window named by VANTREL_RECORD_WINDOW, which reports the paused state
    // itself when it gives up.
    const auto record_window = record_window_text();
    start_watchers(program_watcher_seams(), record_window);

    // 19. Away detection.
    install_away_handler(std::make_shared<AwayHandler>(program_away_seams()));
    capture::watch_away(on_away_changed);

    // 20.
    refresh_display_menu();

    // 21-22.
    if (!record_window) {
        tray::on_recorder_status(capture::RecorderStatus::paused());
    }
    if (!launched_hidden(launch->args)) {
        tray::show_main_window();
    }
}

std::expected<void, std::string> setup_app() {
    std::fprintf(stderr, "%s\n", tray::menu_line(tray::menu_entries()).c_str());
    manage(std::make_shared<tray::TrayState>());
    VANTREL_TRY(state<Desktop>()->create_tray());
    start_up();
    remove_stale_voice_folders();
    start_updates();
    return {};
}

} // namespace vantrel::app
