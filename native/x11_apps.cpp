/*
 * Reads EWMH and ICCCM properties through Xlib to list top-level windows, find the focused one,
 * and get a window's title, process and application. get_property is the common path for raw
 * property reads, and Property frees the returned memory with XFree. window_list and utf8_property
 * then check the format of what comes back. Reads from a given window run inside an ErrorGuard, so
 * a window closed in the meantime gives an empty or missing result instead of an X error.
 */
#include "native/x11_apps.h"

#include "libs/base/utf8.h"
#include "native/display_keys.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <unistd.h>

namespace vantrel::native {
namespace {

struct XFreeDeleter {
    void operator()(void* p) const {
        if (p != nullptr) {
            XFree(p);
        }
    }
};

// Reads a property; returns its items (format 8, 16 or 32) as raw memory.
struct Property {
    std::unique_ptr<unsigned char, XFreeDeleter> data;
    unsigned long count = 0;
    int format = 0;
    Atom type = None;
};

// Returns nullopt when the atom, the property or its data is missing. max_items counts 32-bit
// units, so the default allows 65536 of them.
std::optional<Property> get_property(Display* dpy, Window w, const char* name, Atom req_type,
                                     long max_items = 1 << 16) {
    // True means an atom that was never interned is not created; no window can then carry the
    // property, so there is nothing to read.
    Atom atom = XInternAtom(dpy, name, True);
    if (atom == None) {
        return std::nullopt;
    }
    Property p;
    unsigned long after = 0;
    unsigned char* raw = nullptr;
    if (XGetWindowProperty(dpy, w, atom, 0, max_items, False, req_type, &p.type, &p.format,
                           &p.count, &after, &raw) != Success) {
        return std::nullopt;
    }
    // Taken before the checks so the buffer is freed on every return.
    p.data.reset(raw);
    // A type of None means the window lacks the property.
    if (raw == nullptr || p.type == None) {
        return std::nullopt;
    }
    return p;
}

std::vector<Window> window_list(Display* dpy, const char* name) {
    std::vector<Window> out;
    auto p = get_property(dpy, DefaultRootWindow(dpy), name, XA_WINDOW);
    if (!p || p->format != 32) {
        return out;
    }
    // Format-32 items are longs in Xlib's memory.
    auto* items = reinterpret_cast<unsigned long*>(p->data.get());
    out.assign(items, items + p->count);
    return out;
}

std::optional<std::string> utf8_property(Display* dpy, Window w, const char* name) {
    // False interns the atom if the server doesn't have it yet.
    Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
    auto p = get_property(dpy, w, name, utf8);
    if (!p || p->format != 8) {
        return std::nullopt;
    }
    // count is the length in bytes, so the string does not depend on a closing NUL.
    return std::string(reinterpret_cast<char*>(p->data.get()), p->count);
}

// Errors from windows that vanish between listing and reading them are
// ignored on this connection only; the reads see them as missing values.
struct ErrorGuard {
    // The first XSync delivers errors from earlier requests before the quiet handler takes over.
    // The destructor's body runs before quiet is destroyed, so errors from the guarded reads
    // arrive while they are still ignored.
    explicit ErrorGuard(Display* d) : dpy(d), quiet(d) { XSync(dpy, False); }
    ~ErrorGuard() { XSync(dpy, False); }
    Display* dpy;
    QuietXErrors quiet;
};

} // namespace

// display_ stays null when the connection fails.
XConnection::XConnection(const char* name) : display_(XOpenDisplay(name)) {}

std::vector<Window> client_windows(Display* dpy) {
    return window_list(dpy, "_NET_CLIENT_LIST");
}

std::vector<Window> stacked_client_windows(Display* dpy) {
    auto w = window_list(dpy, "_NET_CLIENT_LIST_STACKING");
    // A missing or empty stacking list falls back to the unordered list.
    return w.empty() ? client_windows(dpy) : w;
}

std::optional<Window> active_window(Display* dpy) {
    auto w = window_list(dpy, "_NET_ACTIVE_WINDOW");
    // The property may hold None when nothing has focus.
    if (w.empty() || w.front() == None) {
        return std::nullopt;
    }
    return w.front();
}

std::string window_title(Display* dpy, Window w) {
    ErrorGuard guard(dpy);
    if (auto t = utf8_property(dpy, w, "_NET_WM_NAME")) {
        return *t;
    }
    XTextProperty prop;
    if (XGetWMName(dpy, w, &prop) == 0 || prop.value == nullptr) {
        return {};
    }
    std::unique_ptr<unsigned char, XFreeDeleter> value(prop.value);
    char** list = nullptr;
    int count = 0;
    std::string title;
    // The conversion returns Success or a positive count of characters it couldn't convert, and
    // both still give a usable list; on a negative error the raw bytes become the title.
    if (Xutf8TextPropertyToTextList(dpy, &prop, &list, &count) >= Success && count > 0 &&
        list != nullptr) {
        title = list[0];
    } else {
        title.assign(reinterpret_cast<char*>(prop.value), prop.nitems);
    }
    if (list != nullptr) {
        XFreeStringList(list);
    }
    return title;
}

std::optional<pid_t> window_pid(Display* dpy, Window w) {
    ErrorGuard guard(dpy);
    // Only one item is requested.
    auto p = get_property(dpy, w, "_NET_WM_PID", XA_CARDINAL, 1);
    if (!p || p->format != 32 || p->count < 1) {
        return std::nullopt;
    }
    return static_cast<pid_t>(*reinterpret_cast<unsigned long*>(p->data.get()));
}

bool is_own_window(Display* dpy, Window w) {
    auto pid = window_pid(dpy, w);
    // A window without _NET_WM_PID does not count as this process's window.
    return pid && *pid == getpid();
}

std::optional<WindowClass> window_class(Display* dpy, Window w) {
    ErrorGuard guard(dpy);
    XClassHint hint{nullptr, nullptr};
    // Zero means the window has no WM_CLASS or no longer exists.
    if (XGetClassHint(dpy, w, &hint) == 0) {
        return std::nullopt;
    }
    WindowClass c;
    if (hint.res_name != nullptr) {
        c.instance = hint.res_name;
        XFree(hint.res_name);
    }
    if (hint.res_class != nullptr) {
        c.cls = hint.res_class;
        XFree(hint.res_class);
    }
    return c;
}

AppIdentity app_for_window(Display* dpy, Window w) {
    std::optional<std::string> gtk_id;
    {
        ErrorGuard guard(dpy);
        gtk_id = utf8_property(dpy, w, "_GTK_APPLICATION_ID");
    }
    return xdg::identify_app(gtk_id, window_class(dpy, w));
}

} // namespace vantrel::native
