#pragma once
// The commands with which the settings screen changes the preferences and asks
// for small things: the taskbar entry, hidden and running applications, launch
// at login, the .zip beside each clip, the input log's level, the save folder,
// the two save shortcuts, and the licences.

#include "app/settings.h"

#include <nlohmann/json.hpp>

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace vantrel::app {

/// "The licence list isn't in this copy of Vantrel. It is on the website, under Licences."
inline constexpr const char* kNoLicences =
    "The licence list isn't in this copy of Vantrel. It is on the website, under Licences.";
/// The notices file among the program's resources.
inline constexpr const char* kNoticesFile = "THIRD-PARTY-NOTICES.txt";

/// The answer of `running_apps`: the listed applications sorted by their
/// lower-cased names (equal names keep their order), without hidden ones,
/// as [{id, name}]. Invalid UTF-8 is replaced.
nlohmann::ordered_json running_apps_answer(std::vector<HiddenApp> listed,
                                           const std::vector<HiddenApp>& hidden);

/// Opens the notices file of the resource folder `resources`, or says why not.
std::expected<void, std::string> open_licences_in(const std::filesystem::path& resources);

/// Plugs in set_dock, show_app, running_apps, set_launch_at_login,
/// set_zip_with_clip, set_input_mode, reset_save_folder, open_save_folder,
/// open_input_settings, voice_open_settings, open_licences, set_shortcut and
/// reset_shortcut.
void register_preference_commands();

} // namespace vantrel::app
