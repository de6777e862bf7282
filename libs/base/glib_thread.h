#pragma once
// A thread of its own running a GLib main context, for watches whose sources
// must not run on the program's main loop. Header only: GLib comes from the
// code that includes it (the platform layer and the desktop shell).

#include <glib.h>
#include <pthread.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace vantrel::base {

class GLibThread {
  public:
    /// Starts the thread, named `name` (at most 15 bytes), running its context.
    explicit GLibThread(std::string name)
        : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
        thread_ = std::thread([this, name = std::move(name)] {
            pthread_setname_np(pthread_self(), name.c_str());
            g_main_context_push_thread_default(context_);
            g_main_loop_run(loop_);
            g_main_context_pop_thread_default(context_);
        });
    }

    /// Ends the loop and waits for the thread.
    ~GLibThread() {
        run([this] { g_main_loop_quit(loop_); });
        thread_.join();
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }

    GLibThread(const GLibThread&) = delete;
    GLibThread& operator=(const GLibThread&) = delete;

    /// Runs `fn` on the thread and waits until it has run.
    void run(std::function<void()> fn) {
        struct Call {
            std::function<void()> fn;
            std::mutex mu;
            std::condition_variable cv;
            bool done = false;
        } call{std::move(fn), {}, {}, false};
        g_main_context_invoke(
            context_,
            [](gpointer p) -> gboolean {
                auto* c = static_cast<Call*>(p);
                c->fn();
                std::lock_guard lock(c->mu);
                c->done = true;
                c->cv.notify_all();
                return G_SOURCE_REMOVE;
            },
            &call);
        std::unique_lock lock(call.mu);
        call.cv.wait(lock, [&] { return call.done; });
    }

    /// Attaches `source` to the thread's context and drops the caller's reference.
    void attach(GSource* source) {
        g_source_attach(source, context_);
        g_source_unref(source);
    }

  private:
    GMainContext* context_;
    GMainLoop* loop_;
    std::thread thread_;
};

} // namespace vantrel::base
