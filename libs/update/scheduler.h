#pragma once
// The timetable of scheduled update checks: a first look shortly after start,
// then once a day, backing off after failures, and an hourly look at the
// setting while automatic checks are off. Time reaches it only through the
// sleeper it is given.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace vantrel::update {

/// The wait before the first look.
inline constexpr std::chrono::seconds kFirstWait{20};
/// The wait while automatic checks are off.
inline constexpr std::chrono::seconds kOffWait{3600};
/// The wait after a check that succeeded.
inline constexpr std::chrono::seconds kDayWait{86400};

/// The wait after a failed check with `earlier` failures in a row before it:
/// 3600 s doubled per earlier failure up to five, at most a day.
std::chrono::seconds wait_after_failure(std::uint32_t earlier);

struct ScheduleSeams {
    /// The setting of automatic checks, read from a fresh copy of the settings.
    std::function<bool()> auto_update;
    /// Runs one whole check; true when it succeeded.
    std::function<bool()> run_check;
};

class Scheduler {
  public:
    explicit Scheduler(ScheduleSeams seams) : seams_(std::move(seams)) {}
    /// One look at the setting, with a check when it is on; gives the wait
    /// before the next look.
    std::chrono::seconds round();
    /// The checks that failed in a row.
    std::uint32_t failures() const { return failures_; }

  private:
    ScheduleSeams seams_;
    std::uint32_t failures_ = 0;
};

/// Waits the whole given time.
using Sleeper = std::function<void(std::chrono::seconds)>;

/// The first wait, then rounds with their waits: `rounds` of them, or for ever.
void run_schedule(Scheduler& scheduler, const Sleeper& sleep,
                  std::optional<std::size_t> rounds = std::nullopt);

/// Sleeps the whole time on the monotonic clock; a sleep that a signal
/// interrupts goes on for the time left.
void sleep_fully(std::chrono::seconds length);

} // namespace vantrel::update
