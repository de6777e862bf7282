#pragma once
// Applications as the program names them, from the XDG launchers: the
// applications folders, their desktop entries, and the one scheme that names an
// application everywhere (hidden apps, capture masks, the input tap, listings,
// a chosen launcher): its desktop-file id, found from _GTK_APPLICATION_ID, or
// from WM_CLASS matched to a desktop file's StartupWMClass or file name, else
// the WM_CLASS class itself.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::xdg {

/// A window's WM_CLASS: instance and class.
struct WindowClass {
    std::string instance;
    std::string cls;
};
/// An application as the program names it.
struct AppIdentity {
    std::string id;   // desktop-file id without ".desktop", else the WM_CLASS class
    std::string name; // the desktop file's Name, else the class
    bool operator==(const AppIdentity&) const = default;
};

/// Names the application of a window from its properties (no X calls).
AppIdentity identify_app(const std::optional<std::string>& gtk_application_id,
                         const std::optional<WindowClass>& wm_class);

/// One launcher entry of the XDG applications folders.
struct DesktopEntry {
    std::string id; // path below applications/ with '/' as '-', without ".desktop"
    std::string name;
    std::string startup_wm_class;
    std::string path;
    bool hidden = false; // NoDisplay or Hidden
};

/// Every desktop entry of $XDG_DATA_HOME and $XDG_DATA_DIRS, earlier folders winning;
/// cached and read again when older than a few seconds.
std::vector<DesktopEntry> desktop_entries();
/// Reads one .desktop file; none when it is not a valid application entry.
std::optional<DesktopEntry> read_desktop_file(const std::string& path, std::string id);

/// The applications folders: $XDG_DATA_HOME's, then those of $XDG_DATA_DIRS.
std::vector<std::filesystem::path> application_dirs();

/// The application a chosen .desktop file launches, named as running apps are:
/// inside an applications folder its desktop-file id, elsewhere the file stem;
/// its Name in the user's language, else the file stem. None for a file that
/// is no application entry or says Hidden=true.
std::optional<AppIdentity> app_from_desktop_file(const std::filesystem::path& path);

} // namespace vantrel::xdg
