#pragma once
// Applications kept out of display captures: the process-wide list of their
// ids, and the windows of theirs that a capture paints black in every frame
// (X11 cannot see through them).

#include "native/capture_grab.h"

#include <X11/Xlib.h>

#include <optional>
#include <string>
#include <vector>

namespace vantrel::native {

/// Replaces the process-wide list of hidden application ids.
void store_excluded_apps(std::vector<std::string> ids);
/// A copy of the process-wide list.
std::vector<std::string> excluded_apps();

/// The hidden applications' windows on one capture's X connection, popups
/// included. Used on the capture's own thread only.
class HiddenAppMask {
  public:
    explicit HiddenAppMask(Display* dpy) : dpy_(dpy) {}

    /// Looks at the windows again; true when the masked windows changed.
    bool refresh();
    /// Where the masked windows that are on screen now are, borders included.
    std::vector<Rect> rects() const;
    bool empty() const { return masked_.empty(); }

  private:
    Display* dpy_;
    std::vector<Window> masked_; // top-level frames of hidden applications' windows
    std::string applied_;        // the instances and windows masked_ was made from

    std::optional<Window> top_level_of(Window w) const;
    std::vector<Window> mapped_popups() const;
};

} // namespace vantrel::native
