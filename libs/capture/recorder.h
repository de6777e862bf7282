#pragma once
// The recorder: owns the capture backend, the rolling buffer of the running
// capture and the recording state, and reports every change of state.

#include "libs/buffer/footage_buffer.h"
#include "libs/capture/recorder_clock.h"
#include "libs/capture/recorder_status_reporter.h"
#include "libs/capture/records.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::capture {

using buffer::BufferError;
using buffer::BufferStats;

/// The recorder's timing; the defaults are the program's.
struct RecorderTiming {
    Nanos keeper_tick = std::chrono::seconds(1);
    Nanos display_settle = std::chrono::seconds(1);
    Nanos stall_limit = std::chrono::seconds(10);
    Nanos source_check_interval = std::chrono::seconds(10);
    Nanos failed_switch_hold_off = std::chrono::seconds(60);
    Nanos reconnect_base = std::chrono::seconds(1);
    Nanos reconnect_cap = std::chrono::seconds(30);
    Nanos permission_retry = std::chrono::seconds(1);
    Nanos segment_wait = std::chrono::seconds(4);
    Nanos segment_poll = std::chrono::milliseconds(25);
};

struct RecorderOptions {
    RecorderTiming timing;
    std::shared_ptr<RecorderClock> clock; // none: the monotonic clock
};

class RecorderKeeper;

class Recorder : public std::enable_shared_from_this<Recorder> {
    struct Private {};

  public:
    /// The newest footage that always stays in memory when a spill folder is used.
    static constexpr Nanos kKeepInMemory = std::chrono::seconds(300);

    /// Makes the recorder (paused, disabled, no buffer) and starts its keeper
    /// thread "recorder-keeper". `on_status` gets every change of state, with no
    /// recorder lock held.
    static std::shared_ptr<Recorder> create(std::unique_ptr<CaptureBackend> backend,
                                            StatusCallback on_status, std::uint64_t buffer_seconds,
                                            RecorderOptions options = {});
    Recorder(Private, std::unique_ptr<CaptureBackend> backend, StatusCallback on_status,
             std::uint64_t buffer_seconds, RecorderOptions options);
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    /// Older footage of every later buffer goes to `dir`; the newest `keep` stays in memory.
    void use_disk(std::filesystem::path dir, Nanos keep = kKeepInMemory);

    /// The user's start: enables recording and clears the failure bookkeeping.
    /// Follow it with start(true).
    void enable_recording();
    /// (Re)starts capture of the wanted source, with an empty buffer. Without
    /// `force` it does nothing while recording is disabled.
    std::expected<void, CaptureError> start(bool force);
    /// Disables recording, stops the capture, discards the buffer, reports Paused.
    void stop();
    RecorderStatus status() const;
    /// None while there is no buffer; otherwise the whole buffer opened.
    std::expected<std::optional<Footage>, BufferError> snapshot() const;
    /// Media segments stored since the recorder was made.
    std::uint64_t segments_received() const;
    /// Waits (at most 4 s) until more than `count` segments have been stored.
    void wait_for_segment_after(std::uint64_t count) const;
    /// Changes the window of this and every later buffer; trims at once.
    void set_buffer_seconds(std::uint64_t seconds);
    /// The buffer window in milliseconds.
    std::uint64_t window_ms() const { return window_ms_.load(std::memory_order_relaxed); }
    /// Wants `key` (none: the main display) and starts it, if recording is enabled.
    void set_target(std::optional<std::string> key);
    /// Wants `key` and lets a running recording follow it.
    void switch_target(std::optional<std::string> key);
    /// Makes a running recording follow the wanted source.
    void check_source();
    std::expected<std::vector<CaptureSource>, std::string> displays();
    /// A display reconfiguration happened now.
    void note_display_change();
    bool permission_missing();
    void request_permission();
    /// Figures of the current buffer, zero without one.
    BufferStats buffer_stats() const;
    /// Count of buffer resets so far.
    std::uint64_t generation() const;
    /// When the last segment arrived or recording last started.
    Instant last_segment_at() const;

  private:
    friend class RecorderKeeper;
    friend void run_recorder(RecorderReceiver rx, std::weak_ptr<Recorder> recorder,
                             std::uint64_t generation);

    struct FailedSwitch {
        std::string key;
        Instant at;
    };
    struct Disk {
        std::filesystem::path dir;
        Nanos keep;
    };
    struct State {
        std::optional<std::string> target;
        std::optional<FailedSwitch> failed_switch;
        RecorderStatus state;
        std::uint64_t seq = 0; // stamp of the latest change of `state`
        Instant retry_at;
        Instant last_segment_at;
        Instant last_source_check;
        std::optional<Instant> display_change_at;
        std::uint32_t failures = 0;
        bool enabled = false;
        bool permission_seen = false;
    };

    std::uint64_t reset_buffer();
    StatusReport lost_stream(const CaptureError& error, bool permission_seen);
    StatusReport lost_stream_locked(const CaptureError& error, bool permission_seen);
    void mark_segment();
    StatusReport set_state_locked(RecorderStatus status);
    void handle_message(RecorderMsg msg, std::uint64_t generation);
    void spawn_worker(RecorderReceiver rx, std::uint64_t generation);
    Nanos window() const;

    // Lock order: backend, then buffer, then disk or state.
    mutable std::mutex buffer_mu_;
    std::unique_ptr<buffer::FootageBuffer> buffer_;
    std::uint64_t generation_ = 0;
    std::uint64_t segments_received_ = 0;

    mutable std::mutex backend_mu_;
    std::unique_ptr<CaptureBackend> backend_;

    StatusReporter reporter_;
    std::atomic<std::uint64_t> window_ms_;

    std::mutex disk_mu_;
    std::optional<Disk> disk_;

    mutable std::mutex state_mu_;
    State st_;

    const RecorderTiming timing_;
    const std::shared_ptr<RecorderClock> clock_;
};

/// Body of the worker thread "recorder": files what one capture produces into
/// the recorder's buffer until the channel closes or the recorder is gone.
void run_recorder(RecorderReceiver rx, std::weak_ptr<Recorder> recorder, std::uint64_t generation);

/// Body of the keeper thread "recorder-keeper".
class RecorderKeeper {
  public:
    RecorderKeeper(std::weak_ptr<Recorder> recorder, Nanos tick,
                   std::shared_ptr<RecorderClock> clock);
    /// Ticks until the recorder is gone.
    void run();
    /// One tick's work; false when the recorder is gone.
    bool tick();

  private:
    std::weak_ptr<Recorder> recorder_;
    Nanos tick_;
    std::shared_ptr<RecorderClock> clock_;
};

} // namespace vantrel::capture
