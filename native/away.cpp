// Away detection on Linux: logind lock, unlock and sleep on the system bus,
// the session's screensaver service, and the X server's screen saver and DPMS,
// all delivered on one watch thread, "vantrel.away", to the zn_watch_away callback.

#include "libs/base/glib_thread.h"
#include "native/x11_apps.h"
#include "native/zn.h"

#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>
#include <X11/extensions/scrnsaver.h>
#include <gio/gio.h>
#include <glib-unix.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vantrel::native {

namespace {

// A subscription to one D-Bus service's signals, accepted only from the current
// owner of its well-known name: the sender filter is the owner's unique name,
// renewed whenever the name changes hands.
struct ServiceWatch {
    // The connection whose signals are subscribed; set before watch_name and used by every
    // subscribe and unsubscribe.
    GDBusConnection* bus = nullptr;
    const char* name = nullptr;
    guint watch_id = 0;
    std::vector<guint> subscriptions;
    // Called with the name's new unique owner after the old subscriptions are dropped; it adds new
    // ones through subscribe, each filtered on that owner.
    void (*on_owner)(ServiceWatch*, const char* owner) = nullptr;

    // Runs before each resubscription, so a previous owner's signals are not received and
    // callbacks are not doubled when the name changes hands.
    void unsubscribe() {
        for (guint id : subscriptions) {
            g_dbus_connection_signal_unsubscribe(bus, id);
        }
        subscriptions.clear();
    }
    void subscribe(const char* owner, const char* iface, const char* member, const char* path,
                   GDBusSignalCallback cb, gpointer data) {
        // Each id is kept so unsubscribe can remove it; a null path matches signals from any
        // object path.
        subscriptions.push_back(g_dbus_connection_signal_subscribe(
            bus, owner, iface, member, path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, cb, data, nullptr));
    }
};

// The one watch thread with its main context; everything below runs on it.
class Watcher {
  public:
    // Never destroyed: its thread runs until the process ends.
    static Watcher& get() {
        // A heap object held by a static reference, so no destructor runs at exit while the watch
        // thread may still use it.
        static Watcher& w = *new Watcher;
        return w;
    }

    // Runs fn on the watch thread and waits for it.
    void run(std::function<void()> fn) { thread_.run(std::move(fn)); }

    // Atomic because zn_watch_away stores it on the caller's thread while report reads it on the
    // watch thread; while null, reports are dropped.
    std::atomic<zn_away_cb> away_cb{nullptr};

    void start_away() {
        // Reached only through run on the watch thread, so the flag needs no lock; a second
        // zn_watch_away only replaces the callback.
        if (away_started_) {
            return;
        }
        away_started_ = true;
        watch_login1();
        watch_screensaver();
        watch_x();
    }

  private:
    Watcher() = default;

    static void report(int32_t reason, bool away) {
        // The callback is loaded anew for each event, so a replaced callback takes effect with the
        // next report.
        if (auto cb = get().away_cb.load()) {
            cb(reason, away);
        }
    }

    // logind: PrepareForSleep on the manager, Lock and Unlock on our session.
    void watch_login1() {
        GError* error = nullptr;
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
        // Without a system bus the sleep and lock reasons are simply not reported; the other
        // sources still start.
        if (bus == nullptr) {
            g_clear_error(&error);
            return;
        }
        login1_.bus = bus;
        login1_.name = "org.freedesktop.login1";
        // The lambda captures nothing, so it converts to the plain function pointer that on_owner
        // holds.
        login1_.on_owner = [](ServiceWatch* w, const char* owner) {
            w->subscribe(owner, "org.freedesktop.login1.Manager", "PrepareForSleep",
                         "/org/freedesktop/login1", on_prepare_for_sleep, nullptr);
            // The session path is asked of each new owner, so it is looked up again whenever
            // logind's name changes hands.
            std::string session = session_path(w->bus, owner);
            if (!session.empty()) {
                w->subscribe(owner, "org.freedesktop.login1.Session", "Lock", session.c_str(),
                             on_lock, GINT_TO_POINTER(1));
                w->subscribe(owner, "org.freedesktop.login1.Session", "Unlock", session.c_str(),
                             on_lock, GINT_TO_POINTER(0));
            }
        };
        watch_name(&login1_);
    }

    void watch_screensaver() {
        GError* error = nullptr;
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (bus == nullptr) {
            g_clear_error(&error);
            return;
        }
        saver_.bus = bus;
        saver_.name = "org.freedesktop.ScreenSaver";
        saver_.on_owner = [](ServiceWatch* w, const char* owner) {
            w->subscribe(owner, "org.freedesktop.ScreenSaver", "ActiveChanged", nullptr,
                         on_active_changed, nullptr);
        };
        watch_name(&saver_);
    }

    static void watch_name(ServiceWatch* w) {
        // The appeared handler resubscribes for the new owner; the vanished handler only drops the
        // subscriptions and reports nothing.
        w->watch_id = g_bus_watch_name_on_connection(
            w->bus, w->name, G_BUS_NAME_WATCHER_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar* owner, gpointer p) {
                auto* sw = static_cast<ServiceWatch*>(p);
                sw->unsubscribe();
                sw->on_owner(sw, owner);
            },
            [](GDBusConnection*, const gchar*, gpointer p) {
                static_cast<ServiceWatch*>(p)->unsubscribe();
            },
            w, nullptr);
    }

    // Our logind session: the one of this process, else $XDG_SESSION_ID's.
    static std::string session_path(GDBusConnection* bus, const char* owner) {
        // Each call goes to the owner's unique name with a 5 s timeout and expects one object
        // path; any error gives an empty string.
        auto call = [&](const char* method, GVariant* args) -> std::string {
            GError* error = nullptr;
            GVariant* reply = g_dbus_connection_call_sync(
                bus, owner, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", method,
                args, G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
            if (reply == nullptr) {
                g_clear_error(&error);
                return {};
            }
            const char* path = nullptr;
            g_variant_get(reply, "(&o)", &path);
            // Copied before the unref because "&o" borrows the string from the reply.
            std::string out = path;
            g_variant_unref(reply);
            return out;
        };
        std::string path = call("GetSessionByPID", g_variant_new("(u)", guint32(getpid())));
        // When the process has no session of its own, the environment's id is tried; an empty
        // result leaves Lock and Unlock unwatched.
        if (path.empty()) {
            if (const char* id = std::getenv("XDG_SESSION_ID"); id != nullptr && id[0] != '\0') {
                path = call("GetSession", g_variant_new("(s)", id));
            }
        }
        return path;
    }

    static bool bool_arg(GVariant* params, bool* out) {
        // Signals with unexpected arguments are ignored instead of being read wrongly.
        if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(b)"))) {
            return false;
        }
        gboolean b = FALSE;
        g_variant_get(params, "(b)", &b);
        *out = b != FALSE;
        return true;
    }

    static void on_prepare_for_sleep(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                     const gchar*, GVariant* params, gpointer) {
        bool sleeping = false;
        if (bool_arg(params, &sleeping)) {
            report(ZN_AWAY_ASLEEP, sleeping);
        }
    }

    static void on_lock(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant*, gpointer locked) {
        // Lock reports locked as away, Unlock as back.
        report(ZN_AWAY_LOCKED, GPOINTER_TO_INT(locked) != 0);
    }

    static void on_active_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                  const gchar*, GVariant* params, gpointer) {
        bool active = false;
        if (bool_arg(params, &active)) {
            get().set_saver(Saver::Bus, active);
        }
    }

    // The screen saver reason has two sources (the session's service and the X
    // server's own saver); it begins when the first turns on and ends with the last.
    enum class Saver { Bus = 1, X = 2 };
    // Each source is one bit, and a report goes out only when the set turns from empty to
    // non-empty or back. Example: Bus on (0 to 1) reports away, X on (1 to 3) is silent, Bus off
    // (3 to 2) is silent, and X off (2 to 0) reports back.
    void set_saver(Saver source, bool on) {
        int before = saver_bits_;
        saver_bits_ = on ? (saver_bits_ | int(source)) : (saver_bits_ & ~int(source));
        if ((before == 0) != (saver_bits_ == 0)) {
            report(ZN_AWAY_SCREEN_SAVER, saver_bits_ != 0);
        }
    }

    // The X connection of the watch: MIT-SCREEN-SAVER events and DPMS polling.
    void watch_x() {
        if (x_) {
            return;
        }
        x_ = std::make_unique<XConnection>();
        if (!x_->ok()) {
            x_.reset();
            return;
        }
        Display* d = x_->get();
        int err = 0;
        // saver_event_ becomes the extension's event base; -1 marks it missing, so drain_x then
        // ignores every event.
        if (XScreenSaverQueryExtension(d, &saver_event_, &err)) {
            XScreenSaverSelectInput(d, DefaultRootWindow(d), ScreenSaverNotifyMask);
        } else {
            saver_event_ = -1;
        }
        int dpms_event = 0;
        // The DPMS state is polled every 2 s on the watch thread's context, and only when the
        // server has the extension and is capable.
        if (DPMSQueryExtension(d, &dpms_event, &err) && DPMSCapable(d)) {
            GSource* timer = g_timeout_source_new_seconds(2);
            g_source_set_callback(
                timer,
                [](gpointer) -> gboolean {
                    get().poll_dpms();
                    return G_SOURCE_CONTINUE;
                },
                nullptr, nullptr);
            thread_.attach(timer);
        }
        // Sends the select request now, so the server starts delivering saver events before the
        // watch waits on the socket.
        XFlush(d);
        // Incoming data on the X socket runs drain_x on the watch thread.
        GSource* src = g_unix_fd_source_new(ConnectionNumber(d), G_IO_IN);
        // The unary plus turns the capture-less lambda into a function pointer for the cast.
        g_source_set_callback(src, G_SOURCE_FUNC(+[](gint, GIOCondition, gpointer) -> gboolean {
                                  get().drain_x();
                                  return G_SOURCE_CONTINUE;
                              }),
                              nullptr, nullptr);
        thread_.attach(src);
    }

    void poll_dpms() {
        if (!x_) {
            return;
        }
        CARD16 level = 0;
        BOOL enabled = False;
        if (!DPMSInfo(x_->get(), &level, &enabled)) {
            return;
        }
        // Any level other than on counts as off, and only while DPMS is enabled.
        bool off = enabled && level != DPMSModeOn;
        // Only changes are reported; a first poll with the display on reports nothing because
        // display_off_ starts false.
        if (off != display_off_) {
            display_off_ = off;
            report(ZN_AWAY_DISPLAY_OFF, off);
        }
    }

    void drain_x() {
        Display* d = x_->get();
        // Reads until Xlib's queue is empty, since events already read off the socket would not
        // make the fd source fire again.
        while (XPending(d) > 0) {
            XEvent ev;
            XNextEvent(d, &ev);
            if (saver_event_ >= 0 && ev.type == saver_event_ + ScreenSaverNotify) {
                const auto* n = reinterpret_cast<const XScreenSaverNotifyEvent*>(&ev);
                // Other states leave the saver bits unchanged.
                if (n->state == ScreenSaverOn || n->state == ScreenSaverOff) {
                    set_saver(Saver::X, n->state == ScreenSaverOn);
                }
            }
        }
    }

    base::GLibThread thread_{"vantrel.away"};
    bool away_started_ = false;
    ServiceWatch login1_;
    ServiceWatch saver_;
    int saver_bits_ = 0;
    bool display_off_ = false;
    std::unique_ptr<XConnection> x_;
    int saver_event_ = -1;
};

} // namespace

} // namespace vantrel::native

// The callback is stored before start_away runs, and run waits for it, so the watches exist when
// this returns; a later call changes only the callback.
extern "C" void zn_watch_away(zn_away_cb cb) {
    using vantrel::native::Watcher;
    Watcher& w = Watcher::get();
    w.away_cb.store(cb);
    w.run([&w] { w.start_away(); });
}
