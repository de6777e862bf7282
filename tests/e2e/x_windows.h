#pragma once
// Looking at the program's top-level windows from a test: found by process
// and title, their geometry and state, and closing them as a user would.

#include <optional>
#include <string>

#include <sys/types.h>

// Xlib last: its macros (None, Status, Bool) clash with other headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace vantrel::test {

struct Geometry {
    int x, y, width, height;
    bool viewable;
};

class X {
  public:
    X() : dpy_(XOpenDisplay(nullptr)) {
        // Windows come and go while the tests look at them: a request about a
        // window that is gone fails quietly instead of ending the test.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }
    ~X() {
        if (dpy_) {
            XCloseDisplay(dpy_);
        }
    }
    bool ok() const { return dpy_ != nullptr; }
    /// The connection, for reading a window's pixels.
    Display* display() const { return dpy_; }

    // The top-level window of `pid` titled `title`, searched through the tree.
    Window find(pid_t pid, const std::string& title) {
        return search(DefaultRootWindow(dpy_), pid, title, 0);
    }

    bool viewable(Window w) {
        auto g = geometry(w);
        return g && g->viewable;
    }

    std::optional<Geometry> geometry(Window w) {
        XWindowAttributes a;
        if (!w || !XGetWindowAttributes(dpy_, w, &a)) {
            return std::nullopt;
        }
        int x = 0, y = 0;
        Window child;
        XTranslateCoordinates(dpy_, w, DefaultRootWindow(dpy_), 0, 0, &x, &y, &child);
        return Geometry{x, y, a.width, a.height, a.map_state == IsViewable};
    }

    // Asks the window manager to close the window, as its close button does.
    void close(Window w) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = XInternAtom(dpy_, "_NET_CLOSE_WINDOW", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = CurrentTime;
        e.xclient.data.l[1] = 2;
        XSendEvent(dpy_, DefaultRootWindow(dpy_), False,
                   SubstructureRedirectMask | SubstructureNotifyMask, &e);
        XFlush(dpy_);
    }

    int screen_width() { return DisplayWidth(dpy_, DefaultScreen(dpy_)); }
    int screen_height() { return DisplayHeight(dpy_, DefaultScreen(dpy_)); }

  private:
    Window search(Window w, pid_t pid, const std::string& title, int depth) {
        if (depth > 4) {
            return 0;
        }
        if (pid_of(w) == pid && title_of(w) == title) {
            return w;
        }
        Window root, parent, *kids = nullptr;
        unsigned n = 0;
        if (!XQueryTree(dpy_, w, &root, &parent, &kids, &n)) {
            return 0;
        }
        Window found = 0;
        for (unsigned i = 0; i < n && !found; ++i) {
            found = search(kids[i], pid, title, depth + 1);
        }
        if (kids) {
            XFree(kids);
        }
        return found;
    }
    long pid_of(Window w) {
        Atom type;
        int format;
        unsigned long n, after;
        unsigned char* data = nullptr;
        long pid = -1;
        if (XGetWindowProperty(dpy_, w, XInternAtom(dpy_, "_NET_WM_PID", False), 0, 1, False,
                               XA_CARDINAL, &type, &format, &n, &after, &data) == Success &&
            data && n == 1) {
            pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
        }
        if (data) {
            XFree(data);
        }
        return pid;
    }
    std::string title_of(Window w) {
        char* name = nullptr;
        std::string out;
        if (XFetchName(dpy_, w, &name) && name) {
            out = name;
            XFree(name);
        }
        return out;
    }
    Display* dpy_;
};

} // namespace vantrel::test
