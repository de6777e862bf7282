#pragma once
// A channel between threads: many sending ends, one receiving end.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace vantrel::base {

/// Unbounded channel with any number of senders and one receiving end. Once the
/// receiver is gone, sends are dropped; once every sender is gone, the receiver
/// gets what is left and then the end of the stream.
template <typename T> class Channel {
  public:
    class Sender;
    class Receiver;
    static std::pair<Sender, Receiver> make() {
        auto s = std::make_shared<State>();
        return {Sender(s), Receiver(s)};
    }

  private:
    struct State {
        std::mutex mu;
        std::condition_variable cv;
        std::deque<T> items;
        bool receiver_gone = false;
        bool closed = false;     // the receiver asked to stop waiting
        std::size_t senders = 0; // sending ends alive; none left ends the stream
        bool done() const { return closed || senders == 0; }
    };

  public:
    class Sender {
      public:
        Sender() = default;
        explicit Sender(std::shared_ptr<State> s) : state_(std::move(s)) { attach(); }
        Sender(const Sender& o) : state_(o.state_) { attach(); }
        Sender(Sender&& o) noexcept : state_(std::move(o.state_)) {}
        Sender& operator=(const Sender& o) {
            if (this != &o) {
                detach();
                state_ = o.state_;
                attach();
            }
            return *this;
        }
        Sender& operator=(Sender&& o) noexcept {
            if (this != &o) {
                detach();
                state_ = std::move(o.state_);
            }
            return *this;
        }
        ~Sender() { detach(); }
        /// False when the receiver is gone.
        bool send(T item) const {
            if (!state_) {
                return false;
            }
            {
                std::lock_guard lock(state_->mu);
                if (state_->receiver_gone) {
                    return false;
                }
                state_->items.push_back(std::move(item));
            }
            state_->cv.notify_one();
            return true;
        }
        explicit operator bool() const { return static_cast<bool>(state_); }

      private:
        void attach() {
            if (state_) {
                std::lock_guard lock(state_->mu);
                state_->senders += 1;
            }
        }
        // The last sending end gone wakes the receiver: the stream has ended.
        void detach() {
            if (!state_) {
                return;
            }
            bool last = false;
            {
                std::lock_guard lock(state_->mu);
                last = --state_->senders == 0;
            }
            if (last) {
                state_->cv.notify_all();
            }
            state_.reset();
        }
        std::shared_ptr<State> state_;
    };

    class Receiver {
      public:
        Receiver() = default;
        explicit Receiver(std::shared_ptr<State> s) : state_(std::move(s)) {}
        Receiver(Receiver&&) noexcept = default;
        Receiver& operator=(Receiver&&) noexcept = default;
        Receiver(const Receiver&) = delete;
        Receiver& operator=(const Receiver&) = delete;
        ~Receiver() {
            if (state_) {
                std::lock_guard lock(state_->mu);
                state_->receiver_gone = true;
                state_->items.clear();
            }
        }
        /// Waits for the next item; none once close() was called or every sending
        /// end is gone, and nothing is left.
        std::optional<T> recv() {
            std::unique_lock lock(state_->mu);
            state_->cv.wait(lock, [&] { return !state_->items.empty() || state_->done(); });
            if (state_->items.empty()) {
                return std::nullopt;
            }
            T item = std::move(state_->items.front());
            state_->items.pop_front();
            return item;
        }
        /// Waits at most `timeout` for the next item.
        template <class Rep, class Period>
        std::optional<T> recv_for(std::chrono::duration<Rep, Period> timeout) {
            std::unique_lock lock(state_->mu);
            if (!state_->cv.wait_for(lock, timeout,
                                     [&] { return !state_->items.empty() || state_->done(); })) {
                return std::nullopt;
            }
            if (state_->items.empty()) {
                return std::nullopt;
            }
            T item = std::move(state_->items.front());
            state_->items.pop_front();
            return item;
        }
        /// Wakes a waiting recv; later recvs return what is left, then none.
        void close() {
            {
                std::lock_guard lock(state_->mu);
                state_->closed = true;
            }
            state_->cv.notify_all();
        }
        /// A handle that can close this receiver from another thread.
        std::weak_ptr<State> handle() const { return state_; }

      private:
        std::shared_ptr<State> state_;
    };
};

} // namespace vantrel::base
