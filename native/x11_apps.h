#pragma once
// Top-level windows and the applications they belong to, on X11, named by the
// one scheme of libs/xdg/desktop_apps.h.

#include "libs/xdg/desktop_apps.h"

#include <X11/Xlib.h>
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::native {

using xdg::AppIdentity;
using xdg::WindowClass;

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

std::optional<WindowClass> window_class(Display* dpy, Window w);

/// The application of a top-level window; empty id when nothing names it.
AppIdentity app_for_window(Display* dpy, Window w);

} // namespace vantrel::native
