// Display changes through the shell's RandR watch, as start-up registers them:
// a monitor that a client sets and a change of resolution each stamp the
// recorder and rebuild the display menu once the arrangement settled.

#include "app/away.h"
#include "app/shell/display_watch.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>

namespace vantrel::app {
namespace {

using namespace std::chrono_literals;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

int sh(const std::string& cmd) {
    return std::system(cmd.c_str());
}

TEST(DisplayChanges, RandRMonitorChangeStampsTheRecorderAndRebuildsTheMenu) {
    // Rebuild threads may still run after the test: everything they touch is static.
    static std::atomic<int> notes{0};
    static std::atomic<int> rebuilds{0};
    static const DisplaySeams controls{[] { ++notes; }, [] { ++rebuilds; }, 200ms};

    // The begin-configuration report does nothing.
    CaptureStderr();
    on_display_reconfigured(0, 1, const_cast<DisplaySeams*>(&controls));
    EXPECT_EQ(GetCapturedStderr(), "");

    // Monitors that a client sets send no event: the watch's look at the
    // monitors finds them.
    shell::RandrDisplayWatch watch;
    watch.watch_display_changes(on_display_reconfigured, const_cast<DisplaySeams*>(&controls));
    CaptureStderr();
    ASSERT_EQ(sh("xrandr --setmonitor vantrel-test 800/211x600/158+1920+0 none"), 0);
    EXPECT_TRUE(test::eventually([&] { return rebuilds.load() >= 1; }, 60s))
        << "the menu was never rebuilt after a monitor was set";
    std::string log = GetCapturedStderr();
    EXPECT_NE(log.find("[vantrel] displays changed\n"), std::string::npos);
    EXPECT_GE(notes.load(), 1);

    ASSERT_EQ(sh("xrandr --delmonitor vantrel-test"), 0);
    EXPECT_TRUE(test::eventually([&] { return rebuilds.load() >= 2; }, 60s))
        << "the menu was never rebuilt after the monitor was removed";
    watch.watch_display_changes(nullptr, nullptr);
}

TEST(DisplayChanges, AChangeOfResolutionArrivesAsRandREvents) {
    static std::atomic<int> notes{0};
    static const DisplaySeams controls{[] { ++notes; }, [] {}, 200ms};
    // The monitors are looked at only after an hour: what the watch reports
    // within the test came as RandR events.
    // The mode the server starts in, whatever an earlier run left.
    ASSERT_EQ(sh("xrandr --output screen --mode 1920x1080"), 0);
    shell::RandrDisplayWatch watch(std::chrono::hours(1));
    watch.watch_display_changes(on_display_reconfigured, const_cast<DisplaySeams*>(&controls));
    ASSERT_EQ(
        // The mode may be left from an earlier run on the same server.
        sh("xrandr --newmode vantrel-720p 74.25 1280 1390 1430 1650 720 725 730 750 2>/dev/null; "
           "xrandr --addmode screen vantrel-720p 2>/dev/null; "
           "xrandr --output screen --mode vantrel-720p"),
        0);
    EXPECT_TRUE(test::eventually([&] { return notes.load() >= 1; }, 60s))
        << "no change was reported after the resolution changed";
    const int before = notes.load();
    ASSERT_EQ(sh("xrandr --output screen --mode 1920x1080"), 0);
    EXPECT_TRUE(test::eventually([&] { return notes.load() > before; }, 60s))
        << "no change was reported after the resolution changed back";
    watch.watch_display_changes(nullptr, nullptr);
}

} // namespace
} // namespace vantrel::app
