#pragma once
// The settings screen's record: the settings it shows plus a few derived values
// (memory and disk estimates, the save folder as the user reads it, the two
// shortcuts, launch at login, the input log's state), its compact JSON text,
// and the preference operations that live here: hiding an application and
// bringing up the settings screen.

#include "app/hotkeys.h"
#include "app/settings.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::app {

/// The input log's state as the pages read it.
struct InputView {
    std::string mode; // "clicks", "shortcuts", "everything", "off"
    bool allowed = false;
    bool running = false;
    bool operator==(const InputView&) const = default;
};

/// Unpacks an input status: bits 16-23 the input value, bit 8 running, bit 0 allowed.
InputView unpack_input_status(std::uint32_t status);

struct SettingsView {
    std::uint64_t buffer_seconds = 0;
    std::vector<std::uint64_t> buffer_choices;
    std::uint64_t buffer_memory_mb = 0;
    std::uint64_t buffer_disk_mb = 0;
    std::uint64_t post_roll_seconds = 0;
    std::vector<std::uint64_t> post_roll_choices;
    std::string save_folder;
    bool save_folder_is_default = false;
    bool zip_with_clip = false;
    ShortcutView save_shortcut;
    ShortcutView more_shortcut;
    bool launch_at_login = false;
    std::vector<HiddenApp> hidden_apps;
    InputView input;
    bool operator==(const SettingsView&) const = default;
};

/// MiB of memory the buffer takes at 500,000 bytes a second: the first 300
/// seconds stay in memory. Rounded up.
std::uint64_t buffer_memory_mb(std::uint64_t buffer_seconds);
/// MiB the spill file takes: what lies beyond the first 300 seconds. Rounded up.
std::uint64_t buffer_disk_mb(std::uint64_t buffer_seconds);

/// The clip folder as the user reads it: "" without one; "~" for the home
/// folder itself, "~/" and the rest for a folder inside it (whole components
/// compared); the full path otherwise or when the home folder is unknown.
std::string shown_save_folder(const std::optional<std::filesystem::path>& folder,
                              const std::optional<std::filesystem::path>& home);

/// The view of the current settings, shortcuts (shared Hotkeys), launch at
/// login and input state (shared InputState).
SettingsView settings_view();

/// The view as JSON, members in their fixed order.
nlohmann::ordered_json settings_view_json(const SettingsView& view);
/// The compact JSON text of a view.
std::string write_settings_view(const SettingsView& view);
/// Writes the "input" member {mode, allowed, running} into `object`.
void write_input_view(nlohmann::ordered_json& object, const InputView& input);
/// The view of the current settings as a command answer.
nlohmann::ordered_json settings_view_answer();

/// Appends `app` to the hidden applications when fewer than 50 are hidden and
/// its id is new, saves settings.json, and only then restarts the capture with
/// the new exclusion list. True when it was appended.
bool add_hidden_app(const HiddenApp& app);

/// Shows and focuses the main window and sends it "open-settings" with the
/// tab's name, or null for the screen's first tab.
void open_settings(const std::optional<std::string>& tab);

/// Plugs in the settings commands: settings, hide_app, show_settings.
void register_settings_commands();

} // namespace vantrel::app
