#pragma once
// The away tests' way to know that the away watch hears a service: it
// subscribes to the signals on its own thread, a moment after it starts.

#include <functional>
#include <string>

namespace vantrel::app::testing {

/// Signals that `reason` (as the away log names it: "Locked", "ScreenSaver")
/// began, through `emit`, until the away handler logs it, then that it ended,
/// and waits for that line too: the service's later signals come after it.
/// Call it while recording stands paused by the user, which the away pause
/// leaves alone. False when the handler never logged both.
bool heard_until_logged(const std::function<void(bool began)>& emit, const std::string& reason);

} // namespace vantrel::app::testing
