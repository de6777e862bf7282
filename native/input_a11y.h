#pragma once
// Whether typed text may be reported, from the accessibility bus (AT-SPI). X11
// has no secure-input mode, so the input tap asks this before it reports typed
// text: only while the focused window's process is an application on the bus
// and its focused accessible object is known and is no password field.

#include <chrono>

namespace vantrel::native {

/// Connects to the accessibility bus once (on its own thread "vantrel.a11y") and
/// follows focus changes. Returns true when the bus is available.
bool a11y_focus_watch_start();

/// True while the accessibility bus is connected and focus events are followed;
/// false for good once the connection was lost.
bool a11y_available();

/// Forgets what is known about the focus and reads it again from the bus for the
/// process `window_pid` (the focused window's): whether it is an application on
/// the bus and which of its objects has focus. Until that answer is in, typed
/// text of that process is not allowed.
void a11y_focus_refresh(int window_pid);

/// True while the focused accessible object of `window_pid` is known to be a
/// password field (or one of a process that could not be told). Never waits.
bool a11y_password_focused(int window_pid);

/// Whether typed text into a window of `window_pid` (0 when unknown) may be
/// reported. While the focus of that process is being read (or nothing is known
/// about it, which starts a read) this waits for the answer, at most until
/// `deadline`, and gives false when it is still not known then.
bool a11y_typing_allowed(int window_pid, std::chrono::steady_clock::time_point deadline);

} // namespace vantrel::native
