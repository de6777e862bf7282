#pragma once
// Programs that need a desktop (benchmarks of whole programs) start
// themselves again inside scripts/desktop-session when there is none.

#include <string>

namespace vantrel::test {

/// This program's own path.
std::string own_path();

/// Without DISPLAY, runs this program with the same arguments inside
/// scripts/desktop-session in place of this process; returns only when there
/// is a display (or the session could not be started: then false).
bool ensure_desktop_session(int argc, char** argv);

} // namespace vantrel::test
