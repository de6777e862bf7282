#pragma once
// Top-level windows and the applications they belong to, on X11. One scheme names
// an application everywhere (hidden apps, capture masks, the input tap, listings):
// its desktop-file id, found from _GTK_APPLICATION_ID, or from WM_CLASS matched to a
// desktop file's StartupWMClass or file name, else the WM_CLASS class itself.

#include <X11/Xlib.h>
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::native {

/// An Xlib connection, closed on destruction.
class XConnection {
  public:
    /// Opens `name` (null: $DISPLAY); check ok() before use.
    explicit XConnection(const char* name = nullptr);
    bool ok() const { return display_ != nullptr; }
    Display* get() const { return display_.get(); }
    operator Display*() const { return display_.get(); }

  private:
    struct Closer {
        void operator()(Display* d) const { XCloseDisplay(d); }
    };
    std::unique_ptr<Display, Closer> display_;
};

/// The window manager's managed top-level windows (_NET_CLIENT_LIST), oldest first.
std::vector<Window> client_windows(Display* dpy);
/// The same windows from bottom to top (_NET_CLIENT_LIST_STACKING), else client_windows.
std::vector<Window> stacked_client_windows(Display* dpy);
/// The focused top-level window (_NET_ACTIVE_WINDOW), if any.
std::optional<Window> active_window(Display* dpy);
/// _NET_WM_NAME (UTF-8), else WM_NAME; empty when the window has none or is gone.
std::string window_title(Display* dpy, Window w);
/// _NET_WM_PID.
std::optional<pid_t> window_pid(Display* dpy, Window w);
/// The window belongs to this process.
bool is_own_window(Display* dpy, Window w);

struct WindowClass {
    std::string instance;
    std::string cls;
};
std::optional<WindowClass> window_class(Display* dpy, Window w);

/// An application as the program names it.
struct AppIdentity {
    std::string id;   // desktop-file id without ".desktop", else the WM_CLASS class
    std::string name; // the desktop file's Name, else the class
    bool operator==(const AppIdentity&) const = default;
};

/// The application of a top-level window; empty id when nothing names it.
AppIdentity app_for_window(Display* dpy, Window w);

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

} // namespace vantrel::native
