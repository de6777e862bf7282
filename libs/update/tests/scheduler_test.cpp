#include "libs/update/scheduler.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace std::chrono_literals;
using vantrel::update::run_schedule;
using vantrel::update::Scheduler;

// A day of the scheduler, driven by a clock that only the sleeper and the
// checks move. Each look at the setting takes the next value of `auto_on`;
// each check takes 5 s and the next outcome of `outcomes`.
struct Timetable {
    const char* what;
    std::vector<bool> auto_on;
    std::vector<bool> outcomes;
    std::vector<std::int64_t> waits;        // every wait, the first included
    std::vector<std::int64_t> check_starts; // on the clock
};

TEST(Scheduler, WaitsByTheTimetable) {
    const std::vector<bool> on(8, true);
    const Timetable rows[] = {
        {"current feed", on, {true, true}, {20, 86400, 86400}, {20, 20 + 86405}},
        {"unreachable feed",
         on,
         std::vector<bool>(8, false),
         {20, 3600, 7200, 14400, 28800, 57600, 86400, 86400, 86400},
         {20, 3625, 10830, 25235, 54040, 111645, 198050, 284455}},
        {"success resets the back-off",
         on,
         {false, false, true, false},
         {20, 3600, 7200, 86400, 3600},
         {20, 3625, 10830, 97235}},
        {"off, then on",
         {false, false, true, false, true},
         {true, false},
         {20, 3600, 3600, 86400, 3600, 3600},
         {7220, 93625 + 3600}},
    };
    for (const auto& row : rows) {
        std::int64_t now = 0;
        std::vector<std::int64_t> waits, starts;
        std::size_t looks = 0, checks = 0;
        Scheduler scheduler({
            .auto_update = [&] { return row.auto_on.at(looks++); },
            .run_check =
                [&] {
                    starts.push_back(now);
                    now += 5;
                    return row.outcomes.at(checks++);
                },
        });
        auto sleeper = [&](std::chrono::seconds wait) {
            waits.push_back(wait.count());
            now += wait.count();
        };
        run_schedule(scheduler, sleeper, row.waits.size() - 1);
        EXPECT_EQ(waits, row.waits) << row.what;
        EXPECT_EQ(starts, row.check_starts) << row.what;
    }
}

TEST(Scheduler, FailureWaitsStopGrowingAtADay) {
    const std::int64_t expected[] = {3600, 7200, 14400, 28800, 57600, 86400, 86400};
    for (std::uint32_t n = 0; n < 7; ++n) {
        EXPECT_EQ(vantrel::update::wait_after_failure(n).count(), expected[n]) << n;
    }
    EXPECT_EQ(vantrel::update::wait_after_failure(UINT32_MAX).count(), 86400);
}

} // namespace
