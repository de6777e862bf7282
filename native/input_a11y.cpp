#include "native/input_a11y.h"

#include <atspi/atspi.h>
#include <dbus/dbus.h>
#include <glib.h>
#include <pthread.h>

#include <atomic>
#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>

namespace vantrel::native {

namespace {

using Clock = std::chrono::steady_clock;

// How long a read that found no usable answer for a process (not on the bus, or
// its focus not found) stands before typing into it asks the bus again.
constexpr auto kRecheckAfter = std::chrono::seconds(1);
// At most this many accessible objects are looked at when an application offers
// no collection search; past that its focus counts as not found.
constexpr int kWalkLimit = 2000;

std::atomic<bool> g_available{false};

// What is known about the focus. Written on the watch thread (focus events and
// reads) and by refresh requests; read by the input tap for each typed key.
struct FocusState {
    std::mutex mu;
    std::condition_variable cv;
    GMainContext* ctx = nullptr;
    // The process whose focused object is known, 0 when none is; -1 for a
    // password field whose process could not be told, which holds back all text.
    int focus_pid = 0;
    bool focus_password = false;
    // Reads asked for and answered, in order.
    std::uint64_t requested = 0;
    std::uint64_t answered = 0;
    // The last read that found nothing usable, and when.
    int unknown_pid = 0;
    Clock::time_point unknown_at{};
};

FocusState& state() {
    static FocusState& s = *new FocusState;
    return s;
}

void on_focus(AtspiEvent* event, void*) {
    if (event->detail1 == 1 && event->source != nullptr) {
        bool password =
            atspi_accessible_get_role(event->source, nullptr) == ATSPI_ROLE_PASSWORD_TEXT;
        int pid = static_cast<int>(atspi_accessible_get_process_id(event->source, nullptr));
        FocusState& s = state();
        std::lock_guard lock(s.mu);
        if (pid > 0) {
            s.focus_pid = pid;
            s.focus_password = password;
        } else if (password) {
            s.focus_pid = -1;
            s.focus_password = true;
        }
    }
    g_boxed_free(ATSPI_TYPE_EVENT, event);
}

bool is_password(AtspiAccessible* obj) {
    return atspi_accessible_get_role(obj, nullptr) == ATSPI_ROLE_PASSWORD_TEXT;
}

// Whether the application's focused object is a password field, through its
// collection search. None when the application offers no such search.
std::optional<bool> focused_is_password_by_search(AtspiAccessible* app) {
    AtspiCollection* collection = atspi_accessible_get_collection_iface(app);
    if (collection == nullptr) {
        return std::nullopt;
    }
    AtspiStateSet* states = atspi_state_set_new(nullptr);
    atspi_state_set_add(states, ATSPI_STATE_FOCUSED);
    AtspiMatchRule* rule = atspi_match_rule_new(
        states, ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_NONE, nullptr,
        ATSPI_Collection_MATCH_NONE, nullptr, ATSPI_Collection_MATCH_NONE, FALSE);
    GError* error = nullptr;
    GArray* found = atspi_collection_get_matches(
        collection, rule, ATSPI_Collection_SORT_ORDER_CANONICAL, 1, TRUE, &error);
    g_object_unref(rule);
    g_object_unref(states);
    g_object_unref(collection);
    if (error != nullptr) {
        g_error_free(error);
        return std::nullopt;
    }
    bool password = false;
    if (found != nullptr) {
        for (guint i = 0; i < found->len; ++i) {
            auto* obj = g_array_index(found, AtspiAccessible*, i);
            password = password || is_password(obj);
            g_object_unref(obj);
        }
        g_array_free(found, TRUE);
    }
    return password;
}

// The same by walking the shown part of the application's tree. None when the
// walk had to stop before it was complete.
std::optional<bool> focused_is_password_by_walk(AtspiAccessible* app) {
    int budget = kWalkLimit;
    std::optional<bool> result = false;
    bool found = false;
    auto walk = [&](auto& self, AtspiAccessible* obj, bool root) -> void {
        if (found || !result) {
            return;
        }
        if (--budget < 0) {
            result = std::nullopt;
            return;
        }
        if (!root) {
            AtspiStateSet* states = atspi_accessible_get_state_set(obj);
            bool showing =
                states != nullptr && atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
            bool focused =
                states != nullptr && atspi_state_set_contains(states, ATSPI_STATE_FOCUSED);
            if (states != nullptr) {
                g_object_unref(states);
            }
            if (focused) {
                found = true;
                result = is_password(obj);
                return;
            }
            if (!showing) {
                return;
            }
        }
        gint n = atspi_accessible_get_child_count(obj, nullptr);
        for (gint i = 0; i < n && !found && result; ++i) {
            AtspiAccessible* child = atspi_accessible_get_child_at_index(obj, i, nullptr);
            if (child != nullptr) {
                self(self, child, false);
                g_object_unref(child);
            }
        }
    };
    walk(walk, app, true);
    return result;
}

// Reads, on the watch thread, whether `pid` is an application on the bus and
// whether its focused object is a password field.
void read_focus(int pid, std::uint64_t seq) {
    bool registered = false;
    std::optional<bool> password;
    AtspiAccessible* desktop = atspi_get_desktop(0);
    gint n = desktop != nullptr ? atspi_accessible_get_child_count(desktop, nullptr) : 0;
    for (gint i = 0; i < n && !registered; ++i) {
        AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
        if (app == nullptr) {
            continue;
        }
        if (pid > 0 && static_cast<int>(atspi_accessible_get_process_id(app, nullptr)) == pid) {
            registered = true;
            password = focused_is_password_by_search(app);
            if (!password) {
                password = focused_is_password_by_walk(app);
            }
        }
        g_object_unref(app);
    }
    if (desktop != nullptr) {
        g_object_unref(desktop);
    }
    FocusState& s = state();
    {
        std::lock_guard lock(s.mu);
        if (registered && password) {
            s.focus_pid = pid;
            s.focus_password = *password;
        } else {
            s.unknown_pid = pid;
            s.unknown_at = Clock::now();
        }
        s.answered = std::max(s.answered, seq);
    }
    s.cv.notify_all();
}

struct ReadRequest {
    int pid;
    std::uint64_t seq;
};

// Asks the watch thread to read the focus of `pid`; `s.mu` is held.
void request_read_locked(FocusState& s, int pid) {
    if (s.ctx == nullptr) {
        return;
    }
    auto* req = new ReadRequest{pid, ++s.requested};
    // Always through the watch thread's loop, never run here: the caller holds
    // the lock the read takes.
    GSource* source = g_idle_source_new();
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            auto* r = static_cast<ReadRequest*>(data);
            read_focus(r->pid, r->seq);
            return G_SOURCE_REMOVE;
        },
        req, [](gpointer data) { delete static_cast<ReadRequest*>(data); });
    g_source_attach(source, s.ctx);
    g_source_unref(source);
}

struct Watch {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    bool ok = false;
};

void run_watch(Watch* w) {
    pthread_setname_np(pthread_self(), "vantrel.a11y");
    GMainContext* ctx = g_main_context_new();
    g_main_context_push_thread_default(ctx);
    // The bus connection exists only after init; then it moves to our context.
    bool ok = atspi_init() == 0;
    atspi_set_main_context(ctx);
    AtspiEventListener* listener = nullptr;
    if (ok) {
        listener = atspi_event_listener_new(on_focus, nullptr, nullptr);
        ok = atspi_event_listener_register(listener, "object:state-changed:focused", nullptr);
    }
    if (ok) {
        std::lock_guard lock(state().mu);
        state().ctx = ctx;
    }
    g_available.store(ok);
    {
        std::lock_guard lock(w->mu);
        w->ok = ok;
        w->done = true;
    }
    w->cv.notify_all();
    if (!ok) {
        return;
    }
    // A lost accessibility bus means password fields can no longer be seen:
    // from then on nothing typed is reported.
    static DBusConnection* bus = atspi_get_a11y_bus();
    GSource* check = g_timeout_source_new_seconds(1);
    g_source_set_callback(
        check,
        [](gpointer) -> gboolean {
            if (bus == nullptr || !dbus_connection_get_is_connected(bus)) {
                g_available.store(false);
                state().cv.notify_all();
                return G_SOURCE_REMOVE;
            }
            return G_SOURCE_CONTINUE;
        },
        nullptr, nullptr);
    g_source_attach(check, ctx);
    g_source_unref(check);
    // The watch lives as long as the process: the loop never ends.
    GMainLoop* loop = g_main_loop_new(ctx, FALSE);
    g_main_loop_run(loop);
}

} // namespace

bool a11y_focus_watch_start() {
    static Watch watch;
    static std::once_flag once;
    std::call_once(once, [] { std::thread(run_watch, &watch).detach(); });
    std::unique_lock lock(watch.mu);
    watch.cv.wait_for(lock, std::chrono::seconds(5), [] { return watch.done; });
    return watch.ok;
}

bool a11y_available() {
    return g_available.load();
}

void a11y_focus_refresh(int window_pid) {
    FocusState& s = state();
    std::lock_guard lock(s.mu);
    s.focus_pid = 0;
    s.focus_password = false;
    s.unknown_pid = 0;
    request_read_locked(s, window_pid);
}

bool a11y_password_focused(int window_pid) {
    if (!g_available.load()) {
        return false;
    }
    FocusState& s = state();
    std::lock_guard lock(s.mu);
    return s.focus_password && (s.focus_pid == -1 || s.focus_pid == window_pid);
}

bool a11y_typing_allowed(int window_pid, Clock::time_point deadline) {
    FocusState& s = state();
    std::unique_lock lock(s.mu);
    bool asked = false;
    while (true) {
        if (!g_available.load() || window_pid <= 0 || (s.focus_pid == -1 && s.focus_password)) {
            return false;
        }
        if (s.answered >= s.requested) {
            if (s.focus_pid == window_pid) {
                return !s.focus_password;
            }
            // Not on the bus, or its focus could not be found, a moment ago.
            if (asked ||
                (s.unknown_pid == window_pid && Clock::now() - s.unknown_at < kRecheckAfter)) {
                return false;
            }
            request_read_locked(s, window_pid);
            asked = true;
        }
        if (s.cv.wait_until(lock, deadline) == std::cv_status::timeout) {
            return false;
        }
    }
}

} // namespace vantrel::native
