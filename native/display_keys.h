#pragma once
// The displays of an X screen as the capture names them: one RandR monitor each,
// keyed by a UUID-form text hashed from its EDID, else "display-" and its number.

#include <X11/Xlib.h>

#include <string>
#include <vector>

namespace vantrel::native {

/// At most this many displays are listed.
inline constexpr std::size_t kMaxDisplays = 32;

struct MonitorInfo {
    unsigned number = 0; // stable while other monitors come and go (see list_monitors)
    std::string key;
    std::string name;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool main = false;
};

/// The active RandR monitors of the default screen, in RandR's order (at most 32).
/// A monitor of outputs is numbered 1 + the place of its first output among the
/// screen's outputs; monitors without outputs follow, in the order of their
/// names. The primary monitor is main; without one, the lowest-numbered is.
std::vector<MonitorInfo> list_monitors(Display* dpy);

/// While it lives, X protocol errors on `dpy` are ignored (failing requests are
/// seen by their results: windows may vanish at any time); errors on other
/// connections still reach the handler that was installed before.
class QuietXErrors {
  public:
    explicit QuietXErrors(Display* dpy);
    ~QuietXErrors();
    QuietXErrors(const QuietXErrors&) = delete;
    QuietXErrors& operator=(const QuietXErrors&) = delete;

  private:
    Display* dpy_;
};

} // namespace vantrel::native
