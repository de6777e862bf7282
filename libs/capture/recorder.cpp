#include "libs/capture/recorder.h"

#include "libs/base/try.h"

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <system_error>
#include <thread>

namespace vantrel::capture {

namespace {

std::uint64_t saturating_ms(std::uint64_t seconds) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    return seconds > kMax / 1000 ? kMax : seconds * 1000;
}

Nanos since(Instant from, Instant now) {
    return now > from ? Nanos(now - from) : Nanos::zero();
}

// base x 2^min(failures, 16), the largest duration on overflow, at most `cap`.
Nanos reconnect_delay(Nanos base, std::uint32_t failures, Nanos cap) {
    const int shift = static_cast<int>(failures < 16 ? failures : 16);
    const std::int64_t factor = std::int64_t{1} << shift;
    Nanos delay = base.count() > std::numeric_limits<std::int64_t>::max() / factor
                      ? Nanos::max()
                      : Nanos(base.count() * factor);
    return delay < cap ? delay : cap;
}

Instant add_saturating(Instant at, Nanos d) {
    if (at.time_since_epoch() > Instant::duration::max() - d) {
        return Instant::max();
    }
    return at + d;
}

[[noreturn]] void cannot_spawn(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

} // namespace

std::shared_ptr<Recorder> Recorder::create(std::unique_ptr<CaptureBackend> backend,
                                           StatusCallback on_status, std::uint64_t buffer_seconds,
                                           RecorderOptions options) {
    if (!options.clock) {
        options.clock = monotonic_clock();
    }
    auto recorder = std::make_shared<Recorder>(Private{}, std::move(backend), std::move(on_status),
                                               buffer_seconds, options);
    try {
        std::thread([keeper = RecorderKeeper(recorder, options.timing.keeper_tick,
                                             options.clock)]() mutable {
            keeper.run();
        }).detach();
    } catch (const std::system_error&) {
        cannot_spawn("could not spawn the recorder keeper");
    }
    return recorder;
}

Recorder::Recorder(Private, std::unique_ptr<CaptureBackend> backend, StatusCallback on_status,
                   std::uint64_t buffer_seconds, RecorderOptions options)
    : backend_(std::move(backend)), reporter_(std::move(on_status)),
      window_ms_(saturating_ms(buffer_seconds)), timing_(options.timing),
      clock_(options.clock ? options.clock : monotonic_clock()) {
    const Instant now = clock_->now();
    st_.retry_at = now;
    st_.last_segment_at = now;
    st_.last_source_check = now;
}

Recorder::~Recorder() {
    // The backend stops its capture and the buffer removes its spill folder.
    backend_.reset();
    buffer_.reset();
}

void Recorder::use_disk(std::filesystem::path dir, Nanos keep) {
    std::lock_guard lock(disk_mu_);
    disk_ = Disk{std::move(dir), keep};
}

void Recorder::enable_recording() {
    std::lock_guard lock(state_mu_);
    st_.enabled = true;
    st_.failures = 0;
    st_.failed_switch.reset();
}

StatusReport Recorder::set_state_locked(RecorderStatus status) {
    st_.state = std::move(status);
    st_.seq += 1;
    return StatusReport{st_.state, st_.seq};
}

std::expected<void, CaptureError> Recorder::start(bool force) {
    std::unique_lock backend(backend_mu_);
    std::optional<std::string> current;
    {
        std::lock_guard state(state_mu_);
        if (!force && !st_.enabled) {
            return {};
        }
        current = st_.target;
    }
    backend_->stop();
    const std::uint64_t generation = reset_buffer();

    if (backend_->permission_missing()) {
        const bool seen = !backend_->permission_missing();
        StatusReport report = lost_stream(CaptureError::permission_denied(), seen);
        backend.unlock();
        reporter_.deliver(std::move(report));
        return std::unexpected(CaptureError::permission_denied());
    }

    int retries = 0;
    for (;;) {
        auto [tx, rx] = RecorderChannel::make();
        auto started = backend_->start(std::move(tx), current);
        if (started) {
            spawn_worker(std::move(rx), generation);
            StatusReport report;
            {
                std::lock_guard state(state_mu_);
                st_.failures = 0;
                st_.last_segment_at = st_.last_source_check = clock_->now();
                std::fprintf(stderr, "[recorder] recording \"%s\" %ux%u\n", started->name.c_str(),
                             started->width, started->height);
                report = set_state_locked(RecorderStatus::recording(*started));
            }
            backend.unlock();
            reporter_.deliver(std::move(report));
            return {};
        }
        const CaptureError error = started.error();
        if (error.kind == CaptureError::Kind::DisplayNotConnected && current) {
            current.reset(); // fall back to the main display; `target` stays
            continue;
        }
        if (error.kind == CaptureError::Kind::PermissionDenied && retries < 2 &&
            !backend_->permission_missing()) {
            ++retries;
            clock_->sleep_for(timing_.permission_retry);
            continue;
        }
        const bool seen =
            error.kind == CaptureError::Kind::PermissionDenied && !backend_->permission_missing();
        StatusReport report = lost_stream(error, seen);
        backend.unlock();
        reporter_.deliver(std::move(report));
        return std::unexpected(error);
    }
}

void Recorder::spawn_worker(RecorderReceiver rx, std::uint64_t generation) {
    try {
        std::thread(run_recorder, std::move(rx), weak_from_this(), generation).detach();
    } catch (const std::system_error&) {
        cannot_spawn("could not spawn the recorder thread");
    }
}

std::uint64_t Recorder::reset_buffer() {
    std::lock_guard lock(buffer_mu_);
    generation_ += 1;
    // Discarded under the lock (folder removal, key wipe), so that the next
    // buffer of the same folder cannot begin before this one is gone.
    buffer_.reset();
    return generation_;
}

StatusReport Recorder::lost_stream(const CaptureError& error, bool permission_seen) {
    std::fprintf(stderr, "[recorder] lost the stream: %s\n", error.text().c_str());
    std::lock_guard lock(state_mu_);
    return lost_stream_locked(error, permission_seen);
}

StatusReport Recorder::lost_stream_locked(const CaptureError& error, bool permission_seen) {
    if (error.kind == CaptureError::Kind::PermissionDenied) {
        st_.permission_seen = permission_seen;
        return set_state_locked(RecorderStatus::needs_permission());
    }
    const Nanos delay =
        reconnect_delay(timing_.reconnect_base, st_.failures, timing_.reconnect_cap);
    st_.retry_at = add_saturating(clock_->now(), delay);
    if (st_.failures < std::numeric_limits<std::uint32_t>::max()) {
        st_.failures += 1;
    }
    return set_state_locked(RecorderStatus::reconnecting(error));
}

void Recorder::mark_segment() {
    std::lock_guard lock(state_mu_);
    st_.last_segment_at = clock_->now();
}

void Recorder::stop() {
    std::unique_lock backend(backend_mu_);
    {
        std::lock_guard state(state_mu_);
        st_.enabled = false;
    }
    backend_->stop();
    reset_buffer();
    StatusReport report;
    {
        std::lock_guard state(state_mu_);
        st_.failures = 0;
        report = set_state_locked(RecorderStatus::paused());
    }
    backend.unlock();
    reporter_.deliver(std::move(report));
}

RecorderStatus Recorder::status() const {
    std::lock_guard lock(state_mu_);
    return st_.state;
}

std::expected<std::optional<Footage>, BufferError> Recorder::snapshot() const {
    std::lock_guard lock(buffer_mu_);
    if (!buffer_) {
        return std::optional<Footage>{};
    }
    auto opened = VANTREL_TRY(buffer_->open_all());
    Footage footage;
    footage.init = std::move(opened.init);
    footage.segments.reserve(opened.segments.size());
    for (auto& s : opened.segments) {
        footage.segments.push_back(BufferedSegment{std::move(s.data), s.duration, s.start});
    }
    return std::optional<Footage>(std::move(footage));
}

std::uint64_t Recorder::segments_received() const {
    std::lock_guard lock(buffer_mu_);
    return segments_received_;
}

void Recorder::wait_for_segment_after(std::uint64_t count) const {
    const Instant deadline = add_saturating(clock_->now(), timing_.segment_wait);
    for (;;) {
        if (clock_->now() >= deadline) {
            return;
        }
        if (segments_received() > count) {
            return;
        }
        clock_->sleep_for(timing_.segment_poll);
    }
}

Nanos Recorder::window() const {
    const std::uint64_t ms = window_ms_.load(std::memory_order_relaxed);
    constexpr auto kMaxMs = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Nanos::max()).count());
    return ms >= kMaxMs ? Nanos::max() : Nanos(std::chrono::milliseconds(ms));
}

void Recorder::set_buffer_seconds(std::uint64_t seconds) {
    window_ms_.store(saturating_ms(seconds), std::memory_order_relaxed);
    std::lock_guard lock(buffer_mu_);
    if (buffer_) {
        buffer_->set_window(window());
    }
}

void Recorder::set_target(std::optional<std::string> key) {
    {
        std::lock_guard lock(state_mu_);
        st_.target = std::move(key);
        st_.failed_switch.reset();
    }
    (void)start(false);
}

void Recorder::switch_target(std::optional<std::string> key) {
    {
        std::lock_guard lock(state_mu_);
        st_.target = std::move(key);
        st_.failed_switch.reset();
        if (st_.state.kind == RecorderStatus::Kind::Reconnecting) {
            st_.retry_at = clock_->now();
        }
    }
    check_source();
}

void Recorder::check_source() {
    std::optional<std::string> target;
    CaptureSource recorded;
    std::optional<FailedSwitch> failed;
    {
        std::lock_guard lock(state_mu_);
        if (st_.state.kind != RecorderStatus::Kind::Recording || !st_.state.source) {
            return;
        }
        target = st_.target;
        recorded = *st_.state.source;
        failed = st_.failed_switch;
    }
    std::expected<std::vector<CaptureSource>, std::string> listed;
    {
        std::lock_guard lock(backend_mu_);
        listed = backend_->displays();
    }
    if (!listed) {
        return;
    }
    if (target && recorded.is_window && recorded.key == *target) {
        return;
    }
    const std::vector<CaptureSource>& list = *listed;
    const CaptureSource* candidate = nullptr;
    if (target) {
        for (const auto& d : list) {
            if (d.key == *target) {
                candidate = &d;
                break;
            }
        }
    }
    if (!candidate) {
        for (const auto& d : list) {
            if (d.main) {
                candidate = &d;
                break;
            }
        }
    }
    if (!candidate && !list.empty()) {
        candidate = &list.front();
    }
    if (!candidate) {
        return;
    }
    if (candidate->key == recorded.key && candidate->width == recorded.width &&
        candidate->height == recorded.height) {
        return;
    }
    if (failed && failed->key == candidate->key &&
        since(failed->at, clock_->now()) < timing_.failed_switch_hold_off) {
        return;
    }
    std::fprintf(stderr, "[recorder] switching from \"%s\" %ux%u to \"%s\" %ux%u\n",
                 recorded.name.c_str(), recorded.width, recorded.height, candidate->name.c_str(),
                 candidate->width, candidate->height);
    (void)start(false);
    std::lock_guard lock(state_mu_);
    if (st_.state.kind == RecorderStatus::Kind::Recording && st_.state.source &&
        st_.state.source->key == candidate->key) {
        st_.failed_switch.reset();
    } else {
        st_.failed_switch = FailedSwitch{candidate->key, clock_->now()};
    }
}

std::expected<std::vector<CaptureSource>, std::string> Recorder::displays() {
    std::lock_guard lock(backend_mu_);
    return backend_->displays();
}

void Recorder::note_display_change() {
    std::lock_guard lock(state_mu_);
    st_.display_change_at = clock_->now();
    st_.failed_switch.reset();
}

bool Recorder::permission_missing() {
    std::lock_guard lock(backend_mu_);
    return backend_->permission_missing();
}

void Recorder::request_permission() {
    std::lock_guard lock(backend_mu_);
    backend_->request_permission();
}

BufferStats Recorder::buffer_stats() const {
    std::lock_guard lock(buffer_mu_);
    return buffer_ ? buffer_->stats() : BufferStats{};
}

Instant Recorder::last_segment_at() const {
    std::lock_guard lock(state_mu_);
    return st_.last_segment_at;
}

std::uint64_t Recorder::generation() const {
    std::lock_guard lock(buffer_mu_);
    return generation_;
}

} // namespace vantrel::capture
