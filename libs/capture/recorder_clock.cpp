/*
 * Supplies the real clock for the recorder and its threads: steady_clock readings and thread
 * sleeps, with one instance shared by every caller of monotonic_clock().
 */
#include "libs/capture/recorder_clock.h"

#include <thread>

namespace vantrel::capture {

namespace {

class MonotonicClock final : public RecorderClock {
  public:
    Instant now() override { return std::chrono::steady_clock::now(); }
    void sleep_for(Nanos duration) override {
        // A zero or negative duration returns at once without calling the thread sleep.
        if (duration > Nanos::zero()) {
            std::this_thread::sleep_for(duration);
        }
    }
};

} // namespace

std::shared_ptr<RecorderClock> monotonic_clock() {
    static const auto clock = std::make_shared<MonotonicClock>();
    return clock;
}

} // namespace vantrel::capture
