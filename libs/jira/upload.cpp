/*
 * Cuts a shared byte buffer into spans of at most kUploadSlice bytes for the HTTP client, and
 * reports the running count through a ProgressReporter that lets at most one event through per
 * kProgressSpacing. upload_stream wraps an UploadBody in a SliceStream whose pull function calls
 * next(). next() advances the count before reporting, so each event includes the slice just handed
 * over. The reporter's mutex guards last_emit_ when several reports run at once.
 */
#include "libs/jira/upload.h"

#include <algorithm>
#include <thread>

namespace vantrel::jira {

using SteadyClock = std::chrono::steady_clock;

ProgressReporter::ProgressReporter(ProgressEmitter emit, std::string event, std::string label,
                                   std::uint64_t sent_before, std::uint64_t total, MonotonicNow now,
                                   WaitFor wait)
    : emit_(std::move(emit)), event_(std::move(event)), label_(std::move(label)),
      now_(now ? std::move(now) : MonotonicNow([] { return SteadyClock::now(); })),
      wait_(wait ? std::move(wait)
                 : WaitFor([](SteadyClock::duration d) { std::this_thread::sleep_for(d); })),
      sent_before_(sent_before), total_(total) {
    // A second in the past, so that the first slice always reports.
    const auto t = now_();
    const SteadyClock::duration back = std::chrono::seconds(1);
    // Near the clock's minimum, t minus one second would underflow, so last_emit_ becomes t itself
    // and the first report may then count as too soon.
    last_emit_ = t.time_since_epoch() < SteadyClock::duration::min() + back ? t : t - back;
}

void report_upload_progress(ProgressReporter& r, std::uint64_t count) {
    std::lock_guard lock(r.mu_);
    auto now = r.now_();
    const std::uint64_t sent = r.sent_before_ + count;
    // Also too soon when the clock has gone back past the last event, which a plain subtraction
    // would turn into a negative gap.
    const bool too_soon = now < r.last_emit_ || now - r.last_emit_ < kProgressSpacing;
    if (too_soon && sent < r.total_) {
        return;
    }
    if (too_soon) {
        // The last event may not be dropped, and it may not make the events
        // outrun the spacing either. A clock that went back waits a whole spacing.
        const auto wait = now < r.last_emit_ ? SteadyClock::duration(kProgressSpacing)
                                             : kProgressSpacing - (now - r.last_emit_);
        // Example: last event at 1000 ms and the final report at 1040 ms gives a 60 ms wait, after
        // which the clock is read again for last_emit_.
        r.wait_(wait);
        now = r.now_();
    }
    // Set even without an emitter, so throttling keeps its timing either way.
    r.last_emit_ = now;
    if (!r.emit_) {
        return;
    }
    nlohmann::ordered_json payload;
    payload["label"] = r.label_;
    payload["sent"] = sent;
    payload["total"] = r.total_;
    try {
        r.emit_(r.event_, payload);
    } catch (...) {
        // A window that is gone or closing does not stop the upload.
    }
}

UploadBody::UploadBody(std::shared_ptr<const std::vector<std::uint8_t>> bytes,
                       std::shared_ptr<ProgressReporter> reporter)
    : bytes_(std::move(bytes)), reporter_(std::move(reporter)) {}

std::optional<std::span<const std::uint8_t>> UploadBody::next() {
    // A null buffer reads as empty, so the first call already returns nothing.
    const std::size_t size = bytes_ ? bytes_->size() : 0;
    if (count_ >= size) {
        return std::nullopt;
    }
    const std::size_t at = static_cast<std::size_t>(count_);
    // The last slice is the remainder: 65537 bytes give 65536, then 1.
    const std::size_t len = std::min(kUploadSlice, size - at);
    count_ += len;
    if (reporter_) {
        report_upload_progress(*reporter_, count_);
    }
    return std::span<const std::uint8_t>(bytes_->data() + at, len);
}

http::SliceStream upload_stream(std::shared_ptr<const std::vector<std::uint8_t>> bytes,
                                std::shared_ptr<ProgressReporter> reporter) {
    // bytes must be non-null here; the stated size is taken before the pointer is moved into the
    // body.
    const std::uint64_t size = bytes->size();
    auto body = std::make_shared<UploadBody>(std::move(bytes), std::move(reporter));
    // The lambda holds its own shared_ptr, so the UploadBody lives as long as the stream's pull
    // function.
    return http::SliceStream{size, [body] { return body->next(); }};
}

} // namespace vantrel::jira
