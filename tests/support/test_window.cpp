#include "tests/support/test_window.h"

#include "tests/support/paths.h"
#include "tests/support/wait.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>

// Xlib last: its macros (None, Status, Bool) clash with other headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace vantrel::test {
namespace {

struct CloseDisplay {
    void operator()(Display* d) const { XCloseDisplay(d); }
};

bool has_property(Display* dpy, Window w, const char* name) {
    Atom type = 0;
    int format = 0;
    unsigned long n = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const bool found =
        XGetWindowProperty(dpy, w, XInternAtom(dpy, name, False), 0, 4, False, AnyPropertyType,
                           &type, &format, &n, &after, &data) == Success &&
        type != 0;
    if (data != nullptr) {
        XFree(data);
    }
    return found;
}

// Whether the window manager lists `w` among its clients on the root.
bool in_client_list(Display* dpy, Window w) {
    Atom type = 0;
    int format = 0;
    unsigned long n = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    bool found = false;
    if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), XInternAtom(dpy, "_NET_CLIENT_LIST", False),
                           0, 4096, False, XA_WINDOW, &type, &format, &n, &after,
                           &data) == Success &&
        type == XA_WINDOW && format == 32 && data != nullptr) {
        const auto* list = reinterpret_cast<const unsigned long*>(data);
        found = std::find(list, list + n, w) != list + n;
    }
    if (data != nullptr) {
        XFree(data);
    }
    return found;
}

// The size the arguments ask for, if any.
std::optional<std::pair<int, int>> asked_size(const std::vector<std::string>& args) {
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        int w = 0;
        int h = 0;
        if (args[i] == "--geometry" && std::sscanf(args[i + 1].c_str(), "%dx%d", &w, &h) == 2) {
            return std::pair(w, h);
        }
    }
    return std::nullopt;
}

} // namespace

TestWindow::TestWindow(std::vector<std::string> args) {
    const auto size = asked_size(args);
    const bool fullscreen = std::find(args.begin(), args.end(), "--fullscreen") != args.end();
    args.insert(args.begin(), {test_window_path().string(), "window"});
    child_ = Child(args, ChildOptions().with_stdout());
    // The helper prints "window <id>" once the window is mapped; a busy machine
    // with a newly started X server may take a while.
    const auto line = child_.read_line(std::chrono::seconds(60));
    unsigned long id = 0;
    if (!line || std::sscanf(line->c_str(), "window %lu", &id) != 1) {
        return;
    }
    id_ = static_cast<std::uint32_t>(id);
    std::unique_ptr<Display, CloseDisplay> dpy(XOpenDisplay(nullptr));
    if (!dpy) {
        return;
    }
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    // The window manager has taken the window once it has framed it and lists
    // it among its clients on the root (what the capture and the listings go
    // by); until then it may still move it or show it at another size. On a
    // busy machine the frame can come before the list.
    const bool ready = eventually(
        [&] {
            XWindowAttributes a{};
            if (!XGetWindowAttributes(dpy.get(), id, &a) || a.map_state != IsViewable ||
                !has_property(dpy.get(), id, "WM_STATE") ||
                !has_property(dpy.get(), id, "_NET_FRAME_EXTENTS") ||
                !in_client_list(dpy.get(), id)) {
                return false;
            }
            return fullscreen || !size || (a.width == size->first && a.height == size->second);
        },
        120s);
    if (!ready) {
        std::fprintf(stderr,
                     "test window %lu: the window manager did not list it, frame it and show it "
                     "at its size within 120 s\n",
                     id);
    }
}

} // namespace vantrel::test
