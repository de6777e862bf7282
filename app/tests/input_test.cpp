// The watcher's answers to a tap that the system does not allow or cannot make;
// X11 itself never refuses, so these paths run against scripted entries.
#include "app/input.h"
#include "app/settings.h"

#include <gtest/gtest.h>

using namespace vantrel::app;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

int32_t g_start_result = 0;
int32_t g_access = 1;
int g_starts = 0;
int g_stops = 0;
int g_requests = 0;

int32_t fake_start(int32_t, zn_input_cb, void*) {
    ++g_starts;
    return g_start_result;
}
void fake_stop() {
    ++g_stops;
}
int32_t fake_access() {
    return g_access;
}
int32_t fake_request() {
    ++g_requests;
    return g_access;
}

constexpr InputTapEntries kEntries{fake_start, fake_stop, fake_access, fake_request};

} // namespace

TEST(InputWatcherFailures, RefusedOrFailedTapStaysOffAndIsTriedAgain) {
    struct Case {
        int32_t result;
        const char* line;
    };
    for (const auto& c :
         {Case{1, "[vantrel] input: the system has not allowed Input Monitoring for Vantrel yet\n"},
          Case{2, "[vantrel] input: the watcher could not be set up\n"}}) {
        g_start_result = c.result;
        g_starts = 0;
        InputState st([] { return InputWatchSettings{1, 60, 30}; }, [] { return true; }, kEntries);
        for (int i = 0; i < 2; ++i) {
            CaptureStderr();
            st.apply_input_setting(true);
            EXPECT_EQ(GetCapturedStderr(), c.line);
            EXPECT_FALSE(st.input_watching());
        }
        EXPECT_EQ(g_starts, 2);
    }
    EXPECT_EQ(g_requests, 0); // only asked with VANTREL_DEBUG_INPUT
}

TEST(InputWatcherFailures, AccessGrantedStartsTheTapAtTheNextStatusQuery) {
    g_start_result = 1;
    g_access = 0;
    g_starts = 0;
    g_stops = 0;
    {
        InputState st([] { return InputWatchSettings{2, 60, 30}; }, [] { return true; }, kEntries);
        CaptureStderr();
        st.apply_input_setting(true);
        EXPECT_EQ(st.input_status(), 2u << 16);
        g_access = 1;
        g_start_result = 0;
        EXPECT_EQ(st.input_status(), (2u << 16) | (1u << 8) | 1u);
        EXPECT_EQ(st.input_status(), (2u << 16) | (1u << 8) | 1u); // once per transition
        GetCapturedStderr();
        EXPECT_EQ(g_starts, 2);
    }
    EXPECT_EQ(g_stops, 1); // released at the end
}

TEST(InputWatcherSettings, SettingsGiveTheModeValueAndRetention) {
    Settings s;
    s.input = InputMode::Everything;
    s.buffer_seconds = 600;
    s.post_roll_seconds = 60;
    auto w = input_watch_settings(s);
    EXPECT_EQ(w.input, 2);
    EXPECT_EQ(input_retention(w), std::chrono::seconds(680));
    s.input = InputMode::Off;
    EXPECT_EQ(input_watch_settings(s).input, 3);
}
