/*
 * Turns key combinations into passive key grabs on the root window of a private X connection and
 * reports presses and releases of them. claim and release map a combination to an X keycode and
 * modifier mask. They issue a request for every Caps Lock / Num Lock variant inside an error trap
 * that waits for the server, and keep grabs_ in step with what was granted. Events arrive through
 * a GLib fd source, or through a one-shot idle source for events Xlib queued while waiting for
 * replies. Both end in dispatch_pending, which drops auto-repeats and looks each event up in
 * grabs_.
 */
#include "app/shell/hotkeys_x11.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <glib-unix.h>

#include <array>

namespace vantrel::shell {

namespace {

// The lock modifiers a grab must ignore: Caps Lock and Num Lock (Mod2).
constexpr std::array<unsigned, 4> kLockVariants = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

// Maps the app's modifier bits to X masks, with Alt as Mod1 and Super as Mod4; for example,
// Control+Shift gives ControlMask|ShiftMask.
unsigned x_modifiers(std::uint8_t mods) {
    unsigned out = 0;
    if (mods & app::kControl) {
        out |= ControlMask;
    }
    if (mods & app::kAlt) {
        out |= Mod1Mask;
    }
    if (mods & app::kShift) {
        out |= ShiftMask;
    }
    if (mods & app::kSuper) {
        out |= Mod4Mask;
    }
    return out;
}

// Errors of grab requests, collected by a handler installed only around them.
struct GrabErrors {
    Display* dpy = nullptr;
    int first_error = 0;
};
// Non-null only while with_error_trap runs. The handler is process-wide, so errors from other
// connections go to the previous handler.
GrabErrors* g_grab_errors = nullptr;
XErrorHandler g_previous_handler = nullptr;

// Keeps only the first error code from the trapped connection, and returning 0 lets Xlib carry on.
int on_grab_error(Display* dpy, XErrorEvent* event) {
    if (g_grab_errors != nullptr && dpy == g_grab_errors->dpy) {
        if (g_grab_errors->first_error == 0) {
            g_grab_errors->first_error = event->error_code;
        }
        return 0;
    }
    return g_previous_handler != nullptr ? g_previous_handler(dpy, event) : 0;
}

// Runs `requests`, waits for the server's answer and gives the first X error.
template <typename F> int with_error_trap(Display* dpy, F requests) {
    GrabErrors errors{dpy, 0};
    // The first sync flushes earlier requests, so their errors do not land in the trap.
    XSync(dpy, False);
    g_grab_errors = &errors;
    g_previous_handler = XSetErrorHandler(on_grab_error);
    requests();
    // The second sync waits for the server to answer the requests, so their errors arrive before
    // the handler is restored.
    XSync(dpy, False);
    XSetErrorHandler(g_previous_handler);
    g_grab_errors = nullptr;
    g_previous_handler = nullptr;
    return errors.first_error;
}

gboolean on_x_readable(gint, GIOCondition, gpointer self) {
    static_cast<X11Hotkeys*>(self)->dispatch_pending();
    return G_SOURCE_CONTINUE;
}

} // namespace

void X11Hotkeys::DisplayCloser::operator()(_XDisplay* d) const {
    XCloseDisplay(d);
}

std::expected<std::unique_ptr<X11Hotkeys>, std::string> X11Hotkeys::open(PressHandler handler,
                                                                         const char* display) {
    Display* dpy = XOpenDisplay(display);
    if (dpy == nullptr) {
        return std::unexpected(std::string("cannot open the X display"));
    }
    return std::make_unique<X11Hotkeys>(Token{}, dpy, std::move(handler));
}

X11Hotkeys::X11Hotkeys(Token, Display* dpy, PressHandler handler)
    : dpy_(dpy), handler_(std::move(handler)) {
    // Held keys repeat as presses only, so a held shortcut is one press.
    XkbSetDetectableAutoRepeat(dpy, True, nullptr);
    // Runs dispatch_pending on the default main context whenever the connection becomes readable.
    source_id_ = g_unix_fd_add(ConnectionNumber(dpy), G_IO_IN, &on_x_readable, this);
}

// Both sources are removed here, before the member dpy_ closes the connection, so no callback runs
// on a freed object.
X11Hotkeys::~X11Hotkeys() {
    if (source_id_ != 0) {
        g_source_remove(source_id_);
    }
    if (idle_id_ != 0) {
        g_source_remove(idle_id_);
    }
}

void X11Hotkeys::dispatch_queued_later() {
    // At most one idle source is pending, and none is added while Xlib's queue is empty.
    if (idle_id_ != 0 || XQLength(dpy_.get()) == 0) {
        return;
    }
    idle_id_ = g_idle_add(
        [](gpointer self) -> gboolean {
            auto* me = static_cast<X11Hotkeys*>(self);
            // Cleared before dispatching so a later call can schedule again; returning
            // G_SOURCE_REMOVE makes the source one-shot.
            me->idle_id_ = 0;
            me->dispatch_pending();
            return G_SOURCE_REMOVE;
        },
        this);
}

std::expected<void, std::string> X11Hotkeys::claim(const app::KeyCombination& shortcut) {
    auto code = app::evdev_code(shortcut.key);
    if (!code) {
        return std::unexpected(std::string("no key ") + shortcut.key + " on this keyboard");
    }
    Display* dpy = dpy_.get();
    // X keycodes are evdev codes plus 8; for example, evdev 30 (A) becomes keycode 38.
    const unsigned keycode = *code + 8;
    const unsigned mods = x_modifiers(shortcut.modifiers);
    // A combination that is already grabbed is not grabbed again and counts as success.
    if (grabs_.contains({keycode, mods})) {
        return {};
    }
    Window root = DefaultRootWindow(dpy);
    // Four grabs, one per lock variant, so the shortcut fires whatever the Caps Lock and Num Lock
    // state.
    int error = with_error_trap(dpy, [&] {
        for (unsigned lock : kLockVariants) {
            XGrabKey(dpy, static_cast<int>(keycode), mods | lock, root, False, GrabModeAsync,
                     GrabModeAsync);
        }
    });
    if (error != 0) {
        // Some variants may have been granted; give them all back.
        with_error_trap(dpy, [&] {
            for (unsigned lock : kLockVariants) {
                XUngrabKey(dpy, static_cast<int>(keycode), mods | lock, root);
            }
        });
        // The syncs may have moved events into Xlib's queue without the socket becoming readable
        // again, so they are handed on from an idle callback.
        dispatch_queued_later();
        // The server answers BadAccess when another client already holds the grab.
        if (error == BadAccess) {
            return std::unexpected(std::string("another program has grabbed that key combination"));
        }
        char text[128] = {};
        XGetErrorText(dpy, error, text, sizeof text);
        return std::unexpected(std::string("the X server refused the grab: ") + text);
    }
    // Recorded only after every variant was granted.
    grabs_[{keycode, mods}] = shortcut;
    dispatch_queued_later();
    return {};
}

std::expected<void, std::string> X11Hotkeys::release(const app::KeyCombination& shortcut) {
    auto code = app::evdev_code(shortcut.key);
    if (!code) {
        return std::unexpected(std::string("no key ") + shortcut.key + " on this keyboard");
    }
    Display* dpy = dpy_.get();
    const unsigned keycode = *code + 8;
    const unsigned mods = x_modifiers(shortcut.modifiers);
    // A combination that is not in grabs_ sends no request. Otherwise it is removed from grabs_
    // before the ungrab, so it stays out even if the server refuses.
    if (grabs_.erase({keycode, mods}) == 0) {
        return {};
    }
    Window root = DefaultRootWindow(dpy);
    int error = with_error_trap(dpy, [&] {
        for (unsigned lock : kLockVariants) {
            XUngrabKey(dpy, static_cast<int>(keycode), mods | lock, root);
        }
    });
    dispatch_queued_later();
    if (error != 0) {
        return std::unexpected(std::string("the X server refused to release the grab"));
    }
    return {};
}

void X11Hotkeys::dispatch_pending() {
    Display* dpy = dpy_.get();
    while (XPending(dpy) > 0) {
        XEvent event;
        XNextEvent(dpy, &event);
        if (event.type != KeyPress && event.type != KeyRelease) {
            continue;
        }
        const unsigned keycode = event.xkey.keycode;
        const bool pressed = event.type == KeyPress;
        if (pressed) {
            // A second press of a key in held_ before its release is taken as auto-repeat and
            // skipped.
            if (!held_.insert(keycode).second) {
                continue; // auto-repeat of a held key
            }
        } else {
            held_.erase(keycode);
        }
        // Lock bits are masked off, so a press with Caps Lock or Num Lock on still matches the
        // grab.
        const unsigned mods = event.xkey.state & (ShiftMask | ControlMask | Mod1Mask | Mod4Mask);
        auto it = grabs_.find({keycode, mods});
        // Events for combinations that are not claimed are dropped.
        if (it != grabs_.end() && handler_) {
            handler_(it->second, pressed);
        }
    }
}

} // namespace vantrel::shell
