#pragma once
// Choosing with the desktop's file dialogs: the folder clips are saved in, and
// an application to keep out of recordings.

#include "app/commands.h"
#include "app/settings.h"

#include <expected>
#include <filesystem>
#include <string>

namespace vantrel::app {

/// "That does not look like an app."
inline constexpr const char* kNotAnApp = "That does not look like an app.";

/// Proves that clips can be written into `folder`: creates it with its
/// parents, then creates an empty probe file of its own there (a name that is
/// taken gets another suffix) and removes it again. The refusal is "Vantrel
/// cannot save clips there (...)." with the reason; a folder whose name is not
/// UTF-8 is refused before anything is made, as it could never be stored.
std::expected<void, std::string> prove_folder_takes_files(const std::filesystem::path& folder);

/// Proves the folder and makes it the save folder (settings.json saved).
std::expected<void, std::string> use_save_folder(const std::filesystem::path& folder);

/// The application a chosen .desktop file launches, or `kNotAnApp`.
std::expected<HiddenApp, std::string> app_from_file(const std::filesystem::path& file);

/// Plugs in choose_save_folder and choose_app_to_hide. Both show their
/// dialog through the shared Desktop and answer the settings view; a
/// cancelled dialog changes nothing.
void register_choose_commands();

} // namespace vantrel::app
