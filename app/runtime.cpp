/*
 * The thread pools behind the program's runtime. A ThreadPool keeps a deque of jobs under one
 * mutex, and each thread loops in run, waking on the condition variable. post adds a thread when
 * more jobs wait than threads are idle, up to the maximum. Runtime owns three pools, and global
 * never frees its instance. spawn_detached starts one job on a pthread of its own. SerialQueue is
 * a pool fixed at one thread, so its jobs run in post order.
 */
#include "app/runtime.h"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <system_error>

namespace vantrel::app {

ThreadPool::ThreadPool(std::string name, std::size_t min_threads, std::size_t max_threads)
    : name_(std::move(name)), max_threads_(std::max<std::size_t>(1, max_threads)) {
    std::lock_guard lock(mu_);
    for (std::size_t i = 0; i < std::max<std::size_t>(1, min_threads); ++i) {
        // Failing to start any of the first threads ends the process instead of leaving the pool
        // short.
        if (!spawn_locked()) {
            std::fprintf(stderr, "[vantrel] failed to start a thread of %s\n", name_.c_str());
            std::abort();
        }
    }
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard lock(mu_);
        // stopping_ is set under the lock, so a thread between its wait check and its wait cannot
        // miss it. run leaves only once the queue is empty, so jobs already queued still run
        // before the joins return.
        stopping_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) {
        if (t.joinable()) {
            t.join();
        }
    }
}

bool ThreadPool::spawn_locked() {
    try {
        // Callers hold mu_, which guards threads_. If the thread cannot be made, std::thread
        // throws system_error.
        threads_.emplace_back([this] { run(); });
    } catch (const std::system_error&) {
        return false; // the jobs wait for the threads there are
    }
    // Linux limits thread names to 16 bytes including the terminator, so longer names are cut to
    // 15.
    std::string short_name = name_.substr(0, 15);
    pthread_setname_np(threads_.back().native_handle(), short_name.c_str());
    return true;
}

void ThreadPool::post(std::function<void()> job) {
    {
        std::lock_guard lock(mu_);
        jobs_.push_back(std::move(job));
        // This adds at most one thread per post. With 2 idle threads and 3 queued jobs, 2 < 3
        // starts a thread if fewer than max_threads_ exist.
        if (idle_ < jobs_.size() && threads_.size() < max_threads_) {
            (void)spawn_locked();
        }
    }
    cv_.notify_one();
}

std::size_t ThreadPool::thread_count() const {
    std::lock_guard lock(mu_);
    return threads_.size();
}

void ThreadPool::run() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mu_);
            // idle_ counts the threads parked in wait, and post reads it to decide whether to
            // grow.
            ++idle_;
            cv_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
            --idle_;
            if (jobs_.empty()) {
                return; // stopping and nothing left
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // The job runs without the lock, so other threads keep taking jobs meanwhile.
        job();
    }
}

Runtime& Runtime::global() {
    // Leaked on purpose: its threads live until the process leaves by _exit.
    static auto* rt =
        new Runtime(std::max(2u, std::thread::hardware_concurrency()), kBlockingThreads);
    return *rt;
}

Runtime::Runtime(std::size_t workers, std::size_t blocking_max, std::size_t outside_max)
    : workers_("vantrel-worker", workers, workers), blocking_("vantrel-blocking", 1, blocking_max),
      outside_("vantrel-outside", 1, outside_max) {}

namespace {
void* run_boxed(void* arg) {
    // The unique_ptr takes ownership, so the boxed function is deleted once it has run.
    std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(arg));
    (*fn)();
    return nullptr;
}

// The error number of pthread_create; 0 when the thread runs.
int start_detached(std::function<void()> fn, std::size_t stack_bytes) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (stack_bytes > 0) {
        pthread_attr_setstacksize(&attr, stack_bytes);
    }
    // The function is boxed on the heap because the thread outlives this call. run_boxed frees it
    // on success, and the branch below frees it when no thread starts.
    auto* boxed = new std::function<void()>(std::move(fn));
    pthread_t tid;
    int rc = pthread_create(&tid, &attr, run_boxed, boxed);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete boxed;
    }
    return rc;
}
} // namespace

void spawn_detached(std::function<void()> fn, std::size_t stack_bytes) {
    if (int rc = start_detached(std::move(fn), stack_bytes); rc != 0) {
        std::fprintf(stderr, "[vantrel] failed to spawn thread (error %d)\n", rc);
        std::abort();
    }
}

SerialQueue::SerialQueue(std::string name) : pool_(std::move(name), 1, 1) {}
SerialQueue::~SerialQueue() = default;
void SerialQueue::post(std::function<void()> job) {
    pool_.post(std::move(job));
}
void SerialQueue::drain() {
    // The pool has a single thread taking jobs in order, so this empty job finishing means every
    // earlier job has run.
    pool_.submit([] {}).wait();
}

} // namespace vantrel::app
