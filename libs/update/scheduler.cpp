/*
 * Turns the automatic-check setting and each check's outcome into the next wait. round counts
 * failures in a row, wait_after_failure turns that count into a backoff, and run_schedule hands
 * each wait to the sleeper.
 */
#include "libs/update/scheduler.h"

#include <cerrno>
#include <ctime>

namespace vantrel::update {

// Doublings stop at five: 0 earlier failures give 3600 s and 4 give 57600 s. Five or more would
// give 115200 s and are capped at 86400 s.
std::chrono::seconds wait_after_failure(std::uint32_t earlier) {
    const std::uint32_t doublings = earlier < 5 ? earlier : 5;
    const std::chrono::seconds wait = kOffWait * (1 << doublings);
    return wait < kDayWait ? wait : kDayWait;
}

std::chrono::seconds Scheduler::round() {
    if (!seams_.auto_update()) {
        return kOffWait;
    }
    if (seams_.run_check()) {
        failures_ = 0;
        return kDayWait;
    }
    const auto wait = wait_after_failure(failures_);
    // The count saturates, so a long run of failures never wraps back to zero.
    if (failures_ < UINT32_MAX) {
        ++failures_;
    }
    return wait;
}

void run_schedule(Scheduler& scheduler, const Sleeper& sleep, std::optional<std::size_t> rounds) {
    sleep(kFirstWait);
    for (std::size_t done = 0; !rounds || done < *rounds; ++done) {
        sleep(scheduler.round());
    }
}

void sleep_fully(std::chrono::seconds length) {
    timespec until{};
    ::clock_gettime(CLOCK_MONOTONIC, &until);
    // An absolute deadline lets a sleep that a signal interrupts resume for only the time left.
    // clock_nanosleep returns the error number and does not set errno.
    until.tv_sec += static_cast<time_t>(length.count());
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

} // namespace vantrel::update
