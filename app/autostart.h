#pragma once
// Launch at login: the program's entry in the desktop's autostart folder,
// which starts it with "--hidden" from a path that survives an update.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace vantrel::app {

/// $XDG_CONFIG_HOME/autostart/app.vantrel.desktop (~/.config without it).
std::filesystem::path autostart_entry();

/// Whether the entry at `file` starts the program at login: it exists, can be
/// read and its [Desktop Entry] group does not say Hidden=true. Any error gives false.
bool autostart_enabled(const std::filesystem::path& file);

/// The program as the entry starts it: the AppImage when `appimage` names one,
/// else the tarball install's `current` link when `exe` runs from the version
/// it points to (<install>/versions/<version>/<exe>), else `exe` itself.
std::filesystem::path launch_path(const std::filesystem::path& exe,
                                  const std::optional<std::filesystem::path>& appimage);

/// The entry's text for a program at `program`; refused when the path cannot
/// stand in a desktop entry (not UTF-8 text).
std::expected<std::string, std::string> autostart_text(const std::filesystem::path& program);

/// Writes the entry for this program (enabled) or removes it; gives the reason
/// when that could not be done.
std::expected<void, std::string> set_autostart(bool enabled);

} // namespace vantrel::app
