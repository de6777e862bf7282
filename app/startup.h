#pragma once
// Bringing the program up: the set-up hook that the shell runs once when its
// loop starts, start-up proper, and the removal of voice-over folders that
// earlier processes left behind.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::app {

/// True when an argument is exactly "--hidden".
bool launched_hidden(const std::vector<std::string>& args);

/// The set-up hook: tray menu and icon, `TrayState`, start-up, stale
/// voice-over folders. An error stops the program. Needs the shared `Launch`
/// and the program's wiring (`wire_program`).
std::expected<void, std::string> setup_app();

class SharedSettings;

/// Clears a remembered window from the settings (and so rewrites the file): a
/// window is never restored across launches. A remembered display is kept.
void forget_remembered_window(SharedSettings& settings);

/// Start-up proper: settings, hidden applications, input log, shortcuts, tray
/// texts, the paused recorder, display and away watching, the display menu,
/// the paused report and the main window.
void start_up();

/// The process id named by a voice-over folder ("vantrel-voice-" and an
/// unsigned 32-bit decimal, "+" allowed before it); nothing for other names.
std::optional<std::uint32_t> voice_folder_pid(std::string_view name);
/// Removes, inside `dir`, the voice-over folders of processes that no longer
/// exist and that this user owns. Never fails.
void remove_stale_voice_folders(const std::filesystem::path& dir);
/// The same for the runtime folder ($XDG_RUNTIME_DIR); nothing without one.
void remove_stale_voice_folders();

} // namespace vantrel::app
