#include "app/wiring.h"

#include "app/capture.h"
#include "app/choose_commands.h"
#include "app/display_menu.h"
#include "app/exit.h"
#include "app/github.h"
#include "app/input.h"
#include "app/jira_commands.h"
#include "app/launch.h"
#include "app/linear.h"
#include "app/linear_auth.h"
#include "app/linear_send.h"
#include "app/open_targets.h"
#include "app/preference_commands.h"
#include "app/registry.h"
#include "app/review_export.h"
#include "app/settings.h"
#include "app/settings_view.h"
#include "app/update.h"
#include "app/voiceover.h"
#include "libs/capture/native.h"
#include "libs/capture/recorder.h"

namespace vantrel::app {

ControlSeams program_control_seams() {
    ControlSeams seams;
    seams.settings_view = [] { return settings_view_answer(); };
    seams.apply_input_setting = [](bool recording) { apply_input_setting(recording); };
    seams.spawn_save_clip = [](std::optional<std::uint64_t> post_roll) {
        spawn_save_clip_seconds(post_roll);
    };
    seams.restart_app = [] { restart_program(); };
    seams.registered_shortcut = [](bool more) -> std::optional<std::string> {
        auto hotkeys = try_state<Hotkeys>();
        if (!hotkeys) {
            return std::nullopt;
        }
        const ShortcutView view =
            shortcut_view(*hotkeys, more ? ShortcutSlotId::More : ShortcutSlotId::Save);
        if (!view.active) {
            return std::nullopt;
        }
        return view.text;
    };
    seams.input_status = [] { return input_status(); };
    seams.icon_hidden = [] { return menu_bar_hidden(); };
    return seams;
}

tray::TraySeams program_tray_seams() {
    tray::TraySeams seams;
    seams.toggle = [] { toggle_capture(); };
    seams.save = [] { save_for_action(SaveAction::SaveNow); };
    seams.save_more = [] { save_for_action(SaveAction::SaveWithPostRoll); };
    seams.open_settings = [] { open_settings(std::nullopt); };
    seams.pick_source = [](const std::string& source) { choose_source(source); };
    seams.apply_input_setting = [](bool recording) { apply_input_setting(recording); };
    seams.refresh_display_menu = [] { refresh_display_menu(); };
    return seams;
}

ClipSeams program_clip_seams() {
    ClipSeams seams;
    seams.notify = [](const std::string& title, const std::string& body) {
        return capture::notify(title, body) == ZN_NOTIFY_POSTED;
    };
    seams.reveal = [](const std::filesystem::path& path) { reveal_in_file_manager(path); };
    seams.input_watching = [] {
        auto input = try_state<InputState>();
        return input && input->input_watching();
    };
    seams.input_events = [](capture::HostTime from, capture::HostTime to) {
        auto input = try_state<InputState>();
        return input ? input->log()->steps_between(from, to) : std::vector<capture::InputEvent>{};
    };
    seams.save_shortcut_texts = [] {
        std::vector<std::string> texts;
        if (auto hotkeys = try_state<Hotkeys>()) {
            texts.push_back(shortcut_view(*hotkeys, ShortcutSlotId::Save).text);
            texts.push_back(shortcut_view(*hotkeys, ShortcutSlotId::More).text);
        }
        return texts;
    };
    seams.app_version = state<Launch>()->version;
    return seams;
}

ExclusionSeams program_exclusion_seams() {
    return {capture::set_excluded_apps, capture::set_input_excluded};
}

HotkeySeams program_hotkey_seams(ShortcutFacility& facility, std::function<void(SaveAction)> save) {
    HotkeySeams seams;
    seams.facility = &facility;
    seams.store = [](ShortcutSlotId which, std::optional<std::string> stored) {
        update_settings([&](Settings& s) {
            (which == ShortcutSlotId::Save ? s.save_shortcut : s.more_shortcut) = stored;
        });
    };
    seams.set_tray_accelerator = [](ShortcutSlotId which, std::optional<std::string> accel) {
        return state<Desktop>()->set_item_accelerator(
            which == ShortcutSlotId::Save ? "save" : "more", accel);
    };
    seams.save = std::move(save);
    return seams;
}

AwaySeams program_away_seams() {
    AwaySeams seams;
    seams.recorder_status = [] { return state<capture::Recorder>()->status().kind; };
    seams.stop_recorder = [] { stop_recording_for_away(); };
    seams.update_tray = [](tray::StatusKind kind, const std::string& text) {
        show_away_pause(kind, text);
    };
    seams.start_recording = [] { start_recording(); };
    seams.paused_for_away = &paused_for_away();
    return seams;
}

DisplaySeams program_display_seams() {
    DisplaySeams seams;
    seams.note_display_change = [] { state<capture::Recorder>()->note_display_change(); };
    seams.rebuild_display_menu = [] { rebuild_display_menu(); };
    return seams;
}

WatcherSeams program_watcher_seams() {
    WatcherSeams seams;
    seams.status_item_hidden = [] { return capture::status_item_hidden(); };
    seams.list_windows = [] { return capture::list_windows(); };
    seams.start_recording = [] { start_recording(); };
    seams.report_paused = [] { report_paused_state(); };
    return seams;
}

void wire_commands() {
    register_control_commands(program_control_seams());
    register_exit_commands();
    register_settings_commands();
    register_preference_commands();
    register_choose_commands();
    register_open_commands();
    register_jira_commands();
    register_github_commands();
    register_clip_commands();
    register_review_export_commands();
    register_linear_auth_commands();
    register_linear_commands();
    register_linear_send_command();
    install_voice_over();
    register_update_commands();
}

void wire_program() {
    wire_commands();
    install_seams(program_tray_seams());
    install_seams(program_clip_seams());
    install_seams(program_exclusion_seams());
}

} // namespace vantrel::app
