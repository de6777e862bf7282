#pragma once
// Grabs the pixels of one monitor area or one top-level window through XShm,
// paints hidden windows black, draws the pointer in and converts to the
// encoder's picture.

#include <X11/Xlib.h>

#include <expected>
#include <memory>
#include <string>
#include <vector>

struct AVFrame;

namespace vantrel::native {

/// A rectangle in root-window coordinates.
struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

class FrameGrabber {
  public:
    /// Grabs the root window's area `area` on `dpy` (a connection of the caller's thread).
    static std::expected<std::unique_ptr<FrameGrabber>, std::string> for_area(Display* dpy,
                                                                              Rect area);
    /// Grabs `window` (kept in off-screen storage by Composite, so covered parts
    /// stay right) of `width` x `height` pixels.
    static std::expected<std::unique_ptr<FrameGrabber>, std::string>
    for_window(Display* dpy, Window window, int width, int height);

    ~FrameGrabber();
    FrameGrabber(const FrameGrabber&) = delete;
    FrameGrabber& operator=(const FrameGrabber&) = delete;

    /// The X event number of damage reports, and of cursor shape changes.
    int damage_event() const;
    int cursor_event() const;

    /// Handles one X event; true when it says the grabbed area changed.
    bool handle_event(const XEvent& ev);

    /// True when the pointer moved in or out of the area or within it since the last call.
    bool pointer_moved();

    /// Reads the current pixels; false when the server refused (e.g. the window is gone).
    bool grab();
    /// Paints these root-coordinate rectangles black in the grabbed pixels.
    void paint_black(const std::vector<Rect>& rects);
    /// Draws the pointer into the grabbed pixels.
    void draw_cursor();
    /// Scales and converts the grabbed pixels into `picture` (YUV 4:2:0 planar).
    bool convert(AVFrame* picture);

    int width() const;
    int height() const;

  private:
    struct Impl;
    explicit FrameGrabber(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace vantrel::native
