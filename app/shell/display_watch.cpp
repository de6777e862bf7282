/*
 * Reports changes of the X display arrangement from a thread of its own. RandrDisplayWatch keeps a
 * Watch whose start runs on that thread. start opens a separate X connection, asks for RandR
 * screen, output and CRTC events and records a monitor signature. It then attaches two sources:
 * one drains the connection when it becomes readable, and one recomputes the signature on a timer.
 * Both paths end in changed, which copies the callback under the mutex and calls it outside the
 * lock. A later watch_display_changes only replaces the callback.
 */
#include "app/shell/display_watch.h"

#include "libs/base/glib_thread.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <glib-unix.h>
#include <glib.h>

#include <cstdio>
#include <mutex>
#include <string>

namespace vantrel::shell {

namespace {

// Lets unique_ptr close the connection with XCloseDisplay.
struct DisplayCloser {
    void operator()(Display* d) const { XCloseDisplay(d); }
};

} // namespace

// The watch thread with its main context; the X connection and the sources
// are used on that thread only.
struct RandrDisplayWatch::Watch {
    explicit Watch(std::chrono::seconds poll) : monitor_poll(poll) {}

    // The interval of the monitor timer, in whole seconds.
    const std::chrono::seconds monitor_poll;
    std::mutex mu;
    // Set by watch_display_changes on the caller's thread and read by changed on the watch thread,
    // hence the mutex.
    Callback cb = nullptr; // guarded by mu
    void* user = nullptr;  // guarded by mu

    // Set on the first start, so later calls do not open a second connection; started, dpy,
    // randr_event and monitors are used on the watch thread only.
    bool started = false;
    std::unique_ptr<Display, DisplayCloser> dpy;
    // The RandR event base; RandR event types are offsets from it.
    int randr_event = 0;
    // The last signature seen. The event path and the timer both update it, so a change is
    // reported once.
    std::string monitors;

    // Last, so that it stops before the connection its sources read closes.
    base::GLibThread thread{"vantrel.display"};

    void start() {
        if (started) {
            return;
        }
        started = true;
        dpy.reset(XOpenDisplay(nullptr));
        int error_base = 0;
        // Without a display or RandR, the connection is dropped and no source is attached, so the
        // callback is never called.
        if (!dpy || XRRQueryExtension(dpy.get(), &randr_event, &error_base) == 0) {
            dpy.reset();
            return;
        }
        Display* d = dpy.get();
        XRRSelectInput(d, DefaultRootWindow(d),
                       RRScreenChangeNotifyMask | RROutputChangeNotifyMask |
                           RRCrtcChangeNotifyMask);
        XFlush(d);
        // The baseline that the first timer tick compares against.
        monitors = monitor_signature();
        GSource* events = g_unix_fd_source_new(ConnectionNumber(d), G_IO_IN);
        // The unary plus turns the lambda into a plain function pointer, which G_SOURCE_FUNC casts
        // to the generic source callback type.
        g_source_set_callback(events, G_SOURCE_FUNC(+[](gint, GIOCondition, gpointer self) {
                                  static_cast<Watch*>(self)->drain();
                                  return gboolean(G_SOURCE_CONTINUE);
                              }),
                              this, nullptr);
        thread.attach(events);
        // Monitors set by clients (XRRSetMonitor) send no event: look at them.
        GSource* poll = g_timeout_source_new_seconds(static_cast<guint>(monitor_poll.count()));
        g_source_set_callback(
            poll,
            [](gpointer self) -> gboolean {
                auto* w = static_cast<Watch*>(self);
                std::string now = w->monitor_signature();
                // Only a signature that differs counts as a change.
                if (now != w->monitors) {
                    w->monitors = now;
                    w->changed();
                }
                return G_SOURCE_CONTINUE;
            },
            this, nullptr);
        thread.attach(poll);
    }

    // Names and places of the RandR monitors, to notice changes.
    std::string monitor_signature() {
        Display* d = dpy.get();
        int n = 0;
        XRRMonitorInfo* m = XRRGetMonitors(d, DefaultRootWindow(d), True, &n);
        std::string sig;
        for (int i = 0; i < n; ++i) {
            // Holds one entry, a name atom and four coordinates, for example "301:0,0,1920,1080;".
            char buf[96];
            std::snprintf(buf, sizeof buf, "%lu:%d,%d,%d,%d;",
                          static_cast<unsigned long>(m[i].name), m[i].x, m[i].y, m[i].width,
                          m[i].height);
            sig += buf;
        }
        if (m != nullptr) {
            XRRFreeMonitors(m);
        }
        return sig;
    }

    void drain() {
        Display* d = dpy.get();
        // XPending also reads whatever the socket holds, so one wake-up handles every queued
        // event.
        while (XPending(d) > 0) {
            XEvent ev;
            XNextEvent(d, &ev);
            if (ev.type == randr_event + RRScreenChangeNotify ||
                ev.type == randr_event + RRNotify) {
                // Lets Xlib refresh its cached screen configuration before the signature is taken
                // again.
                XRRUpdateConfiguration(&ev);
                // Refreshed here so that the next timer tick does not report the same change
                // again.
                monitors = monitor_signature();
                changed();
            }
        }
    }

    void changed() {
        // The pair is copied under the lock so the callback runs without the mutex held.
        Callback c = nullptr;
        void* u = nullptr;
        {
            std::lock_guard lock(mu);
            c = cb;
            u = user;
        }
        if (c != nullptr) {
            // Both numeric arguments are passed as 0.
            c(0, 0, u);
        }
    }
};

RandrDisplayWatch::RandrDisplayWatch(std::chrono::seconds monitor_poll)
    : watch_(std::make_unique<Watch>(monitor_poll)) {}

RandrDisplayWatch::~RandrDisplayWatch() = default;

// A new callback takes effect from the next change; start then runs on the watch thread and
// returns at once after its first run.
void RandrDisplayWatch::watch_display_changes(Callback cb, void* user) {
    {
        std::lock_guard lock(watch_->mu);
        watch_->cb = cb;
        watch_->user = user;
    }
    watch_->thread.run([w = watch_.get()] { w->start(); });
}

} // namespace vantrel::shell
