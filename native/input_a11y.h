#pragma once
// Whether the focused accessible object is a password field, from the
// accessibility bus (AT-SPI focus events). X11 has no secure-input mode, so the
// input tap asks this before it reports key presses.

namespace vantrel::native {

/// Connects to the accessibility bus once (on its own thread "vantrel.a11y") and
/// follows focus changes. Returns true when the bus is available.
bool a11y_focus_watch_start();

/// True while the accessibility bus is connected and focus events are followed.
bool a11y_available();

/// True while the last focused accessible object is a password field of the
/// process that owns the focused window (`window_pid`, 0 when unknown).
bool a11y_password_focused(int window_pid);

} // namespace vantrel::native
