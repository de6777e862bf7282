#pragma once
// Records that pass between the recorder, its worker, the capture backends, the
// capture control and the clip save.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vantrel::capture {

using Bytes = std::vector<std::uint8_t>;
using Nanos = std::chrono::nanoseconds;

/// The display or window being recorded, as the native layer reports it.
struct CaptureSource {
    std::string key;
    std::string name;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool main = false;
    bool is_window = false;

    bool operator==(const CaptureSource&) const = default;
};

/// True when the key names a window ("window:" and its number, exact case).
bool key_is_window(std::string_view key);

/// Builds a source from native-layer values: negative sizes become 0, texts are
/// decoded as UTF-8 with invalid sequences replaced, is_window derived from the key.
CaptureSource make_capture_source(std::string_view key, std::string_view name, std::int64_t width,
                                  std::int64_t height, bool main);

/// Replaces invalid UTF-8 sequences with U+FFFD.
std::string utf8_lossy(std::string_view text);

/// Why a capture failed.
struct CaptureError {
    enum class Kind { PermissionDenied, NoDisplay, DisplayNotConnected, Other };
    Kind kind = Kind::Other;
    std::string message; // only for Other

    static CaptureError permission_denied() { return {Kind::PermissionDenied, {}}; }
    static CaptureError no_display() { return {Kind::NoDisplay, {}}; }
    static CaptureError display_not_connected() { return {Kind::DisplayNotConnected, {}}; }
    static CaptureError other(std::string m) { return {Kind::Other, std::move(m)}; }

    /// The text shown for this error.
    std::string text() const;
    bool operator==(const CaptureError&) const = default;
};

/// The recorder's state as handed to others.
struct RecorderStatus {
    enum class Kind { Paused, Recording, Reconnecting, NeedsPermission };
    Kind kind = Kind::Paused;
    std::optional<CaptureSource> source; // Recording
    std::optional<CaptureError> error;   // Reconnecting

    static RecorderStatus paused() { return {}; }
    static RecorderStatus recording(CaptureSource s) { return {Kind::Recording, std::move(s), {}}; }
    static RecorderStatus reconnecting(CaptureError e) {
        return {Kind::Reconnecting, {}, std::move(e)};
    }
    static RecorderStatus needs_permission() { return {Kind::NeedsPermission, {}, {}}; }
    bool operator==(const RecorderStatus&) const = default;
};

/// One plaintext media segment read out of the buffer.
struct BufferedSegment {
    Bytes data;
    Nanos duration{0};
    Nanos start{0}; // on the host clock, since its origin
};

/// The result of a snapshot: the initialization segment and the media segments,
/// oldest first.
struct Footage {
    Bytes init;
    std::vector<BufferedSegment> segments;
};

/// Messages from a running capture to the recorder's worker.
struct RecorderMsg {
    struct Init {
        Bytes data;
    };
    struct Segment {
        Bytes data;
        Nanos duration{0};
        Nanos start{0};
    };
    struct Stopped {
        CaptureError error;
    };
    std::variant<Init, Segment, Stopped> value;
};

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

using RecorderChannel = Channel<RecorderMsg>;
using RecorderSender = RecorderChannel::Sender;
using RecorderReceiver = RecorderChannel::Receiver;

/// What the recorder drives: one capture implementation. Releasing a backend
/// stops its capture as stop() does.
class CaptureBackend {
  public:
    virtual ~CaptureBackend() = default;
    /// The screen-recording permission is missing.
    virtual bool permission_missing() = 0;
    virtual void request_permission() = 0;
    virtual std::expected<std::vector<CaptureSource>, std::string> displays() = 0;
    /// Starts capturing `target` (none: the main display), sending to `sender`.
    virtual std::expected<CaptureSource, CaptureError> start(RecorderSender sender,
                                                             std::optional<std::string> target) = 0;
    virtual void stop() = 0;
};

} // namespace vantrel::capture
