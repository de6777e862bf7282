#pragma once
// What main hands the rest of the program: the launch arguments, the version
// and the review window of the application context, and the desktop's global
// shortcut facility. Main registers it as a shared object before the shell runs.

#include "app/desktop.h"

#include <string>
#include <vector>

namespace vantrel::app {

class ShortcutFacility;

struct Launch {
    /// The arguments after the program's own name.
    std::vector<std::string> args;
    std::string version;
    /// The review window as the application context describes it.
    WindowSpec review_window;
    /// Claims the save shortcuts; lives until exit. None: no shortcut is claimed.
    ShortcutFacility* shortcuts = nullptr;
};

} // namespace vantrel::app
