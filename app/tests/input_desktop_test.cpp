// The input watcher driving the real input tap on the private desktop's X server.
#include "app/input.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

using namespace vantrel::app;
using namespace std::chrono_literals;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

std::size_t logged(const InputState& s) {
    return s.log()->steps_between(0ns, 1000000000s).size();
}

void click() {
    ASSERT_EQ(std::system("xdotool mousemove 50 50 click 1"), 0);
}

// Clicks and waits until the log holds `steps` steps.
void click_until(const InputState& s, std::size_t steps) {
    click();
    EXPECT_TRUE(vantrel::test::eventually([&] { return logged(s) == steps; }))
        << "the log holds " << logged(s) << " steps";
}

} // namespace

TEST(InputWatcher, RunsTheTapAtTheSettingsLevelOnlyWhileRecording) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run inside scripts/desktop-session";
    InputWatchSettings settings{0, 60, 30}; // clicks
    bool recording = false;
    InputState st([&] { return settings; }, [&] { return recording; });
    EXPECT_EQ(st.log()->retention(), 110s);

    CaptureStderr();
    st.apply_input_setting(false);
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_FALSE(st.input_watching());

    recording = true;
    CaptureStderr();
    st.apply_input_setting(true);
    EXPECT_EQ(GetCapturedStderr(), "[vantrel] input: watching (Clicks)\n");
    click_until(st, 1);

    // Longer buffer at the same level: the retention changes, the events stay.
    settings.buffer_seconds = 120;
    CaptureStderr();
    st.apply_input_setting(true);
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(st.log()->retention(), 170s);
    EXPECT_EQ(logged(st), 1u);

    // Another level: one line, no "not watching", an emptied log.
    settings.input = 2;
    CaptureStderr();
    st.apply_input_setting(true);
    EXPECT_EQ(GetCapturedStderr(), "[vantrel] input: watching (Everything)\n");
    EXPECT_EQ(logged(st), 0u);
    click_until(st, 1);
    EXPECT_EQ(st.input_status(), (2u << 16) | (1u << 8) | 1u);

    // Pausing stops the tap and empties the log; later clicks are not seen.
    recording = false;
    CaptureStderr();
    st.apply_input_setting(false);
    EXPECT_EQ(GetCapturedStderr(), "[vantrel] input: not watching\n");
    EXPECT_EQ(logged(st), 0u);
    click();
    // A click the tap would have seen reaches the log within this pause; on a
    // slow machine it only makes the check weaker.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(logged(st), 0u);

    settings.input = 3; // off
    recording = true;
    CaptureStderr();
    st.apply_input_setting(true);
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(st.input_status(), (3u << 16) | 1u);
}
