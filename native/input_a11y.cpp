#include "native/input_a11y.h"

#include <atspi/atspi.h>
#include <glib.h>
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace vantrel::native {

namespace {

std::atomic<bool> g_available{false};
// The process whose password field has focus, 0 when none has.
std::atomic<int> g_password_pid{0};

void on_focus(AtspiEvent* event, void*) {
    if (event->detail1 == 1 && event->source != nullptr) {
        AtspiRole role = atspi_accessible_get_role(event->source, nullptr);
        if (role == ATSPI_ROLE_PASSWORD_TEXT) {
            int pid = static_cast<int>(atspi_accessible_get_process_id(event->source, nullptr));
            // An unknown process still counts: -1 matches every window.
            g_password_pid.store(pid > 0 ? pid : -1);
        } else {
            g_password_pid.store(0);
        }
    }
    g_boxed_free(ATSPI_TYPE_EVENT, event);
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

bool a11y_password_focused(int window_pid) {
    int pid = g_password_pid.load();
    return pid != 0 && (pid == -1 || window_pid <= 0 || pid == window_pid);
}

} // namespace vantrel::native
