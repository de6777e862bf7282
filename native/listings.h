#pragma once
// Display, window and running-application listings behind zn_list_displays,
// zn_list_windows and zn_list_running_apps.

#include <X11/Xlib.h>

namespace vantrel::native {

/// Smallest window the window listing offers.
inline constexpr int kMinListedWidth = 160;
inline constexpr int kMinListedHeight = 100;

/// True for windows that are not ordinary application windows (desktop, dock,
/// menus, notifications and the like), by _NET_WM_WINDOW_TYPE.
bool is_special_window(Display* dpy, Window w);

} // namespace vantrel::native
