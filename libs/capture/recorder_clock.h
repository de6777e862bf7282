#pragma once
// The monotonic clock and the sleeps of the recorder and its threads, behind
// an interface so that a test can drive time by hand.

#include "libs/capture/records.h"

#include <chrono>
#include <memory>

namespace vantrel::capture {

using Instant = std::chrono::steady_clock::time_point;

class RecorderClock {
  public:
    virtual ~RecorderClock() = default;
    virtual Instant now() = 0;
    virtual void sleep_for(Nanos duration) = 0;
};

/// CLOCK_MONOTONIC and real sleeps.
std::shared_ptr<RecorderClock> monotonic_clock();

} // namespace vantrel::capture
