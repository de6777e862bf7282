#pragma once
// The asynchronous runtime: a worker pool for asynchronous commands, a pool
// for the commands that wait on the world outside the program, and a blocking
// pool for files, keyring, clip cutting, listings and HTTP.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace vantrel::app {

/// A fixed or growing set of threads running queued jobs in order of arrival.
class ThreadPool {
  public:
    /// `min_threads` start at once; up to `max_threads` are added while jobs wait.
    ThreadPool(std::string name, std::size_t min_threads, std::size_t max_threads);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    /// Queues `job`; it waits its turn while every thread is busy and no more
    /// may be added.
    void post(std::function<void()> job);

    /// Runs `fn` on the pool and gives its result as a future.
    template <typename F> auto submit(F fn) -> std::future<std::invoke_result_t<F>> {
        using R = std::invoke_result_t<F>;
        auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
        auto fut = task->get_future();
        post([task] { (*task)(); });
        return fut;
    }

    std::size_t thread_count() const;

  private:
    void run();
    bool spawn_locked();

    std::string name_;
    std::size_t max_threads_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

/// Threads at most for the blocking work of the program.
inline constexpr std::size_t kBlockingThreads = 64;

/// Threads at most for the commands that wait outside. In use, what waits at
/// once is about half as many: a sign-in and its site choice, a send to each
/// tracker, the update's download, a file dialog, the microphone's question,
/// and a review window's lookups (the issue lookup and the repository filter,
/// with an older call for a moment while its requests end). A call beyond the
/// bound waits its turn.
inline constexpr std::size_t kOutsideThreads = 16;

class Runtime {
  public:
    /// The process's runtime, made on first use and kept until exit.
    static Runtime& global();
    Runtime(std::size_t workers, std::size_t blocking_max,
            std::size_t outside_max = kOutsideThreads);

    ThreadPool& workers() { return workers_; }
    ThreadPool& blocking() { return blocking_; }
    /// The pool of the commands that wait on the world outside the program.
    ThreadPool& outside() { return outside_; }

    /// Runs `fn` on the worker pool.
    void spawn(std::function<void()> fn) { workers_.post(std::move(fn)); }
    /// Runs `fn` on the blocking pool and gives its result as a future.
    template <typename F> auto spawn_blocking(F fn) { return blocking_.submit(std::move(fn)); }

  private:
    ThreadPool workers_;
    ThreadPool blocking_;
    ThreadPool outside_;
};

/// Starts a detached thread for one action; stops the process when no thread
/// can be started. `stack_bytes` 0 keeps the default size.
void spawn_detached(std::function<void()> fn, std::size_t stack_bytes = 0);

/// Runs actions one after another on a thread of their own, in the order given;
/// callers never wait.
class SerialQueue {
  public:
    explicit SerialQueue(std::string name);
    ~SerialQueue();
    void post(std::function<void()> job);
    /// Waits until every job posted before this call has run (for tests).
    void drain();

  private:
    ThreadPool pool_;
};

} // namespace vantrel::app
