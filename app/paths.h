#pragma once
// Where the program keeps its files, after the XDG base directory rules.

#include <filesystem>
#include <optional>

namespace vantrel::app {

inline constexpr const char* kAppId = "app.vantrel.desktop";

/// The user's home folder: $HOME, else the password database's entry.
std::filesystem::path home_dir();
/// $XDG_CONFIG_HOME/app.vantrel.desktop (default ~/.config/...).
std::filesystem::path config_dir();
/// $XDG_CACHE_HOME/app.vantrel.desktop (default ~/.cache/...).
std::filesystem::path cache_dir();
/// The rolling buffer's spill folder inside the cache folder.
std::filesystem::path buffer_dir();
/// $XDG_RUNTIME_DIR when it is set to an absolute path.
std::optional<std::filesystem::path> runtime_dir();
/// The XDG videos folder (user-dirs.dirs), else ~/Videos.
std::filesystem::path videos_dir();

} // namespace vantrel::app
