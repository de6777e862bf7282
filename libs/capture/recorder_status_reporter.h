#pragma once
// In-order delivery of the recorder's status reports. Every change of state is
// stamped with a rising number under the state lock; a report whose stamp is
// not newer than one already delivered or queued is stale and dropped, and
// while one thread runs the callback, newer reports are handed to it instead
// of running the callback a second time at once. So the last report the
// callback sees is always the recorder's latest state.

#include "libs/capture/records.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

namespace vantrel::capture {

using StatusCallback = std::function<void(const RecorderStatus&)>;

struct StatusReport {
    RecorderStatus status;
    std::uint64_t seq = 0;
};

class StatusReporter {
  public:
    explicit StatusReporter(StatusCallback callback) : callback_(std::move(callback)) {}
    /// Runs the callback for `report` unless it is stale; call with no recorder lock held.
    void deliver(StatusReport report);

  private:
    const StatusCallback callback_;
    std::mutex mu_;
    std::uint64_t newest_ = 0; // stamp of the newest report delivered or queued
    std::optional<StatusReport> pending_;
    bool delivering_ = false;
};

} // namespace vantrel::capture
