#pragma once
// Where the program keeps its files, after the XDG base directory rules.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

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
/// The program's own file, links resolved (/proc/self/exe).
std::expected<std::filesystem::path, std::string> program_file();
/// The folder of the program's resources: the one that holds its own file.
std::expected<std::filesystem::path, std::string> resource_dir();
/// The XDG videos folder (user-dirs.dirs), else ~/Videos.
std::filesystem::path videos_dir();

} // namespace vantrel::app
