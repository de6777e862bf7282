#pragma once
// A window of the test window helper (tests/fakes/testwindow.cpp) in its own
// process, for tests that record, list or look at windows in the private
// desktop. Ready once the window manager has taken it at the size it asked for.

#include "tests/support/child.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vantrel::test {

class TestWindow {
  public:
    /// Starts `vantrel-testwindow window ARGS...` (--class, --title, --geometry,
    /// --color, --still, --fps, --fullscreen) and waits until it is ready.
    explicit TestWindow(std::vector<std::string> args);

    /// The X window id; 0 when the window did not come up.
    std::uint32_t id() const { return id_; }
    pid_t pid() const { return child_.pid(); }
    /// Closes the window now (its process ends).
    void close_now() { child_.stop(); }

  private:
    Child child_;
    std::uint32_t id_ = 0;
};

} // namespace vantrel::test
