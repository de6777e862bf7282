#pragma once
// Handing files, folders and web addresses to the desktop: the default
// application through xdg-open, and the file manager's "show this item".

#include <expected>
#include <string>
#include <string_view>

namespace vantrel::xdg {

/// Starts `xdg-open` (found on PATH) with `target` as its one argument, without a
/// shell and without waiting for it. Gives the reason when it could not start.
std::expected<void, std::string> spawn_xdg_open(std::string_view target);

/// Asks the file manager (org.freedesktop.FileManager1.ShowItems) to show `path`
/// selected in its folder; when no file manager answers, opens the folder that
/// holds it with xdg-open. Gives the reason when neither could be done.
std::expected<void, std::string> show_in_file_manager(std::string_view path);

} // namespace vantrel::xdg
