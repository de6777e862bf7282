/*
 * Wires the settings screen's preference commands to the settings store and to the desktop,
 * capture, input, hotkey and opener helpers. Most handlers change Settings through update_settings
 * and then answer with settings_view_answer, so the page can redraw from the new state. Handlers
 * that can fail return an error string instead, passed up through VANTREL_TRY. open_input_settings
 * and voice_open_settings do nothing here.
 */
#include "app/preference_commands.h"

#include "app/autostart.h"
#include "app/capture.h"
#include "app/clips.h"
#include "app/commands.h"
#include "app/desktop.h"
#include "app/hotkeys.h"
#include "app/input.h"
#include "app/open_targets.h"
#include "app/paths.h"
#include "app/registry.h"
#include "app/settings_view.h"
#include "app/tray.h"
#include "libs/base/try.h"
#include "libs/base/utf8.h"
#include "libs/capture/native.h"

#include <glib.h>

#include <algorithm>
#include <cstdio>

namespace vantrel::app {

namespace fs = std::filesystem;

namespace {

using Done = std::expected<void, std::string>;

std::string lower_case(const std::string& text) {
    // g_utf8_strdown lower-cases by Unicode rules. The std::string is built from the GLib buffer
    // before g_autofree releases it at scope exit.
    g_autofree char* lower = g_utf8_strdown(text.c_str(), static_cast<gssize>(text.size()));
    return lower;
}

void set_dock(bool visible) {
    // The setting is stored first. If the desktop refuses the change, that is only logged, and the
    // stored value stays.
    update_settings([&](Settings& s) { s.dock = visible; });
    if (auto r = state<Desktop>()->set_taskbar_visible(visible); !r) {
        std::fprintf(stderr, "[vantrel] could not change the taskbar setting: %s\n",
                     r.error().c_str());
    }
    tray::show_main_window();
}

void show_app(const std::string& id) {
    update_settings([&](Settings& s) {
        // Removes every hidden entry with this id, so an unknown id changes nothing; capture is
        // then restarted.
        std::erase_if(s.hidden_apps, [&](const HiddenApp& app) { return app.id == id; });
    });
    restart_capture(false);
}

nlohmann::ordered_json running_apps() {
    const Settings settings = settings_snapshot();
    std::vector<HiddenApp> listed;
    for (auto& [id, name] : capture::list_running_apps()) {
        listed.push_back(HiddenApp{std::move(id), std::move(name)});
    }
    // The hidden list comes from a single settings snapshot taken before the running apps are
    // listed.
    return running_apps_answer(std::move(listed), settings.hidden_apps);
}

Done set_launch_at_login(bool enabled) {
    if (auto r = set_autostart(enabled); !r) {
        // The autostart error is wrapped in a user-facing sentence; no setting is stored on this
        // path.
        return std::unexpected("Your computer would not change the login item (" + r.error() +
                               ").");
    }
    return {};
}

void set_input_mode(const std::string& text) {
    const InputMode mode = parse_input_mode(text);
    update_settings([&](Settings& s) { s.input = mode; });
    // Access is requested for any mode other than Off, before the new mode is applied to the
    // current recording state.
    if (mode != InputMode::Off) {
        ask_for_input_access();
    }
    apply_input_setting(is_recording());
}

Done open_save_folder() {
    // clip_folder may yield no folder. The folder is created first so that a save folder never
    // used before can still be opened.
    const auto folder = clip_folder(settings_snapshot().save_folder);
    if (!folder) {
        return std::unexpected(std::string("There is no folder to open."));
    }
    std::error_code ec;
    fs::create_directories(*folder, ec);
    if (ec) {
        return std::unexpected(ec.message());
    }
    return open_target(*folder);
}

} // namespace

nlohmann::ordered_json running_apps_answer(std::vector<HiddenApp> listed,
                                           const std::vector<HiddenApp>& hidden) {
    struct Keyed {
        std::string key;
        HiddenApp app;
    };
    std::vector<Keyed> keyed;
    for (auto& app : listed) {
        // Id and name are made valid UTF-8 before use. The sort key is the lower-cased cleaned
        // name.
        HiddenApp valid{base::utf8_lossy(app.id), base::utf8_lossy(app.name)};
        keyed.push_back({lower_case(valid.name), std::move(valid)});
    }
    // The stable sort keeps the listed order for equal keys. Keys compare byte-wise as lower-cased
    // UTF-8, so "alpha" sorts before "Beta".
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
    auto out = nlohmann::ordered_json::array();
    for (const auto& [key, app] : keyed) {
        // Hidden apps are matched by id only, with a linear scan of the hidden list for each
        // listed app.
        const bool is_hidden = std::any_of(hidden.begin(), hidden.end(),
                                           [&](const HiddenApp& h) { return h.id == app.id; });
        if (!is_hidden) {
            out.push_back(nlohmann::ordered_json{{"id", app.id}, {"name", app.name}});
        }
    }
    return out;
}

std::expected<void, std::string> open_licences_in(const fs::path& resources) {
    const fs::path notices = resources / kNoticesFile;
    std::error_code ec;
    // The error_code overload keeps a failed check from throwing. A missing path or one that is
    // not a regular file gives kNoLicences.
    if (!fs::is_regular_file(notices, ec)) {
        return std::unexpected(std::string(kNoLicences));
    }
    return open_target(notices);
}

void register_preference_commands() {
    register_command("set_dock", [](bool visible) { set_dock(visible); });
    register_command("show_app", [](const std::string& id) {
        show_app(id);
        return settings_view_answer();
    });
    register_command("running_apps", [] { return running_apps(); });
    register_command("set_launch_at_login", [](bool enabled) -> CommandResult {
        VANTREL_TRY(set_launch_at_login(enabled));
        return settings_view_answer();
    });
    register_command("set_zip_with_clip", [](bool enabled) {
        update_settings([&](Settings& s) { s.zip_with_clip = enabled; });
        return settings_view_answer();
    });
    register_command("set_input_mode", [](const std::string& mode) {
        set_input_mode(mode);
        return settings_view_answer();
    });
    register_command("reset_save_folder", [] {
        update_settings([](Settings& s) { s.save_folder.reset(); });
        return settings_view_answer();
    });
    register_command("open_save_folder", [] { return open_save_folder(); });
    // X11 and PulseAudio have no privacy panes for input or the microphone.
    register_command("open_input_settings", [] {});
    register_command("voice_open_settings", [] {});
    register_command("open_licences", []() -> Done {
        // VANTREL_TRY returns resource_dir's error from the lambda when the program's folder
        // cannot be found.
        const fs::path resources = VANTREL_TRY(resource_dir());
        return open_licences_in(resources);
    });
    register_command("set_shortcut",
                     [](const std::string& which, const std::string& accelerator) -> CommandResult {
                         VANTREL_TRY(set_shortcut(*state<Hotkeys>(), which, accelerator));
                         return settings_view_answer();
                     });
    register_command("reset_shortcut", [](const std::string& which) -> CommandResult {
        VANTREL_TRY(reset_shortcut(*state<Hotkeys>(), which));
        return settings_view_answer();
    });
}

} // namespace vantrel::app
