#pragma once
// The end of the program when its X server goes away (the session ended, the
// server was killed): one line that says so, the program's clean-up, status 1.

#include <functional>

namespace vantrel::shell {

/// From now on, when any of the process's X connections breaks: writes one
/// line on standard error naming the display, runs `clean_up` on the thread
/// that found the connection broken and ends the process with status 1.
/// Installed once GTK has opened its display, since GDK's own handler ends
/// the process without a word.
void end_on_display_loss(std::function<void()> clean_up);

} // namespace vantrel::shell
