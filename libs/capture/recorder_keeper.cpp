// The keeper thread "recorder-keeper": detects stalls, follows display changes,
// reconnects with growing delays and starts once the permission is granted.

#include "libs/capture/recorder.h"

#include <cstdio>
#include <pthread.h>
#include <string>

namespace vantrel::capture {

RecorderKeeper::RecorderKeeper(std::weak_ptr<Recorder> recorder, Nanos tick,
                               std::shared_ptr<RecorderClock> clock)
    : recorder_(std::move(recorder)), tick_(tick), clock_(std::move(clock)) {}

void RecorderKeeper::run() {
    pthread_setname_np(pthread_self(), "recorder-keeper");
    for (;;) {
        // A zero or negative tick skips the sleep, so ticks run back to back.
        if (tick_ > Nanos::zero()) {
            clock_->sleep_for(tick_);
        }
        if (!tick()) {
            return;
        }
    }
}

bool RecorderKeeper::tick() {
    // The strong reference lasts only for this tick, so the recorder can be destroyed between
    // ticks and the loop then ends.
    std::shared_ptr<Recorder> r = recorder_.lock();
    if (!r) {
        return false;
    }
    const RecorderTiming& t = r->timing_;
    const Instant now = r->clock_->now();
    // Clamps to zero when `at` lies after now, so a retry_at still ahead counts as no time passed.
    auto since = [&](Instant at) { return now > at ? Nanos(now - at) : Nanos::zero(); };

    enum class Next { Nothing, Stalled, CheckSource, Start, AskPermission };
    Next next = Next::Nothing;
    StatusReport stalled;
    {
        std::lock_guard lock(r->state_mu_);
        auto& st = r->st_;
        // Settled means a display change is pending and display_settle has passed since it; with
        // the 1 s default, a change at 10.0 s is not settled at 10.4 s but is at 11.0 s.
        const bool settled =
            st.display_change_at && since(*st.display_change_at) >= t.display_settle;
        switch (st.state.kind) {
        case RecorderStatus::Kind::Paused:
            break;
        case RecorderStatus::Kind::Recording:
            // Strictly more than stall_limit without a segment counts as a stall; with the 10 s
            // default, exactly 10 s still passes.
            if (since(st.last_segment_at) > t.stall_limit) {
                // Decided and applied under one hold of the state lock, so that a
                // stop or start in between cannot be overwritten by a stale stall.
                const auto secs = std::chrono::duration_cast<std::chrono::seconds>(t.stall_limit);
                stalled = r->lost_stream_locked(
                    CaptureError::other("no video for " + std::to_string(secs.count()) + "s"),
                    false);
                next = Next::Stalled;
            } else if (settled || since(st.last_source_check) >= t.source_check_interval) {
                st.display_change_at.reset();
                st.last_source_check = now;
                next = Next::CheckSource;
            }
            break;
        case RecorderStatus::Kind::Reconnecting:
            // A settled display change skips the reconnect delay by moving retry_at to now;
            // otherwise the start waits until retry_at.
            if (settled) {
                st.display_change_at.reset();
                st.retry_at = now;
                next = Next::Start;
            } else if (now >= st.retry_at) {
                next = Next::Start;
            }
            break;
        case RecorderStatus::Kind::NeedsPermission:
            next = Next::AskPermission;
            break;
        }
    }

    // The actions run after the state lock is released, because reporter_.deliver must be called
    // with no recorder lock held.
    switch (next) {
    case Next::Nothing:
        break;
    case Next::Stalled:
        std::fprintf(stderr, "[recorder] lost the stream: %s\n",
                     stalled.status.error->text().c_str());
        r->reporter_.deliver(std::move(stalled));
        break;
    case Next::CheckSource:
        r->check_source();
        break;
    case Next::Start:
        (void)r->start(false);
        break;
    case Next::AskPermission: {
        bool missing = false;
        {
            // The backend is asked before the state lock is taken, keeping the lock order of
            // backend before state.
            std::lock_guard backend(r->backend_mu_);
            missing = r->backend_->permission_missing();
        }
        bool start = false;
        {
            std::lock_guard lock(r->state_mu_);
            if (r->st_.state.kind != RecorderStatus::Kind::NeedsPermission) {
                break; // changed meanwhile; the next tick sees the new state
            }
            // permission_seen makes a grant start capture once: it stays set on later granted
            // ticks and is cleared only when the permission goes missing again.
            if (missing) {
                r->st_.permission_seen = false;
            } else if (!r->st_.permission_seen) {
                r->st_.permission_seen = true;
                start = true;
            }
        }
        if (start) {
            (void)r->start(false);
        }
        break;
    }
    }
    return true;
}

} // namespace vantrel::capture
