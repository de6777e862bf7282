// The background watchers with time that moves only when they sleep: the tray
// icon's room and the one-time taskbar offer, the diagnostics line, and
// waiting for the window named by VANTREL_RECORD_WINDOW.

#include "app/capture.h"
#include "app/wiring.h"
#include "app/settings.h"
#include "app/watchers.h"
// The recorder's scripted backend, real segment fixtures and test clocks.
#include "libs/capture/tests/recorder_support.h"
#include "recording_desktop.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <cmath>

namespace vantrel::app {
namespace {

using namespace std::chrono_literals;
using namespace vantrel::capture;
using namespace vantrel::capture::testing;
using test::recording_desktop;
using test::TempHome;

// Every sleep returns at once and moves the time on by its length.
class SkippingClock final : public RecorderClock {
  public:
    // The time is a fixed origin plus the ticks so far, so two readings with no sleep between them
    // are equal.
    Instant now() override { return Instant{} + elapsed(); }
    // Atomic, so a sleep on one thread and a read on another do not race.
    void sleep_for(Nanos d) override { ticks_ += d.count(); }
    Nanos elapsed() const { return Nanos(ticks_.load()); }

  private:
    // The count starts at 1000 hours, not zero, so tests measure waits as the difference from a
    // starting elapsed() reading.
    std::atomic<Nanos::rep> ticks_{Nanos(1000h).count()};
};

void ensure_settings() {
    // A function-local static is initialised once per process, so the settings are registered only
    // once, however many tests call this.
    static bool done = [] {
        register_settings(LoadedSettings{});
        return true;
    }();
    (void)done;
}

class Watchers : public ::testing::Test {
  protected:
    void SetUp() override {
        ensure_settings();
        // Settings outlive each test in the process, so every test starts with the taskbar flags
        // cleared and no saved display.
        update_settings([](Settings& s) {
            s.dock = false;
            s.dock_offered = false;
            s.display.reset();
        });
        // Clears the desktop's log and windows, then adds "main" so the watcher has a window to
        // show.
        recording_desktop().reset();
        recording_desktop().add_window("main");
    }
    // Gives each test its own home; the first test reads the saved settings file back from under
    // it.
    TempHome home;
};

TEST_F(Watchers, HiddenTrayIconOffersTheTaskbarOnce) {
    int answer = 0;
    WatcherSeams hooks;
    // The hook answers 1 for hidden, 0 for visible and -1 for no icon found.
    hooks.status_item_hidden = [&] { return answer; };
    MenuBarWatcher watcher(hooks);

    struct Step {
        int answer;
        const char* line; // nothing when no line is written
        std::size_t taskbar_changes;
    };
    // First hidden reading: one line and one taskbar change. Hidden again: no line and no change.
    // A -1 reports visible. Hidden once more logs again, but the count stays at 1, so the offer is
    // made only once.
    const Step steps[] = {
        {0, "", 0},
        {1, "[vantrel] system tray icon is hidden: no room in the system tray\n", 1},
        {1, "", 1},
        {-1, "[vantrel] system tray icon is visible\n", 1}, // no icon found counts as visible
        {1, "[vantrel] system tray icon is hidden: no room in the system tray\n", 1},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.answer);
        answer = s.answer;
        ::testing::internal::CaptureStderr();
        watcher.check();
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), s.line);
        // Only an answer of exactly 1 counts as hidden.
        EXPECT_EQ(menu_bar_hidden(), s.answer == 1);
        EXPECT_EQ(recording_desktop().log().taskbar.size(), s.taskbar_changes);
    }
    EXPECT_EQ(recording_desktop().log().taskbar, std::vector<bool>{true});
    EXPECT_EQ(recording_desktop().log().shown, std::vector<std::string>{"main"});
    // The accepted offer is written to disk with both dock and dock_offered set.
    const auto saved =
        load_settings(test::read_file(home.config() / "app.vantrel.desktop/settings.json"));
    EXPECT_TRUE(saved.dock);
    EXPECT_TRUE(saved.dock_offered);

    // A visible reading clears the process-wide hidden flag before the next test runs.
    answer = 0;
    watcher.check();
}

TEST_F(Watchers, TaskbarOfferedBeforeIsNotOfferedAgain) {
    // With the offer already made, a hidden icon must neither change the taskbar nor turn on dock.
    update_settings([](Settings& s) { s.dock_offered = true; });
    WatcherSeams hooks;
    hooks.status_item_hidden = [] { return 1; };
    MenuBarWatcher watcher(hooks);
    ::testing::internal::CaptureStderr();
    watcher.check();
    (void)::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(recording_desktop().log().taskbar.empty());
    EXPECT_FALSE(settings_snapshot().dock);
    hooks.status_item_hidden = [] { return 0; };
    MenuBarWatcher(hooks).check(); // leave the flag as the next test expects it
}

// 59,950 ms prints as 60.0s, 3.5 MiB as 3.5MB, 12.345 as 12.3% and 150.6 MiB as 151MB; inner
// quotes of the state are escaped.
TEST(DiagnosticsLine, Form) {
    BufferStats stats;
    stats.total = 59'950ms;
    stats.segments = 30;
    stats.memory_bytes = 3 * 1048576 + 524288;
    EXPECT_EQ(
        diagnostics_line(20, "Recording \u2014 DP-1 \"main\"", stats, 12.345, 150.6 * 1048576),
        "[vantrel] t=20s state=\"Recording \u2014 DP-1 \\\"main\\\"\" buffered=60.0s segs=30 "
        "3.5MB cpu=12.3% mem=151MB");
    // Empty stats print zeros, and an unknown memory figure prints as NaNMB.
    EXPECT_EQ(diagnostics_line(0, "Paused", {}, 0, std::nan("")),
              "[vantrel] t=0s state=\"Paused\" buffered=0.0s segs=0 0.0MB cpu=0.0% mem=NaNMB");
    EXPECT_EQ(debug_quoted("a\\b\nc\td\x01"), "\"a\\\\b\\nc\\td\\u{1}\"");
}

TEST(DiagnosticsMonitor, OneLineEveryTenSecondsFromTheRecorder) {
    // Sleeps end at once, so the first line is stamped t=10s and the second t=20s without real
    // waiting.
    auto clock = std::make_shared<SkippingClock>();
    auto script = std::make_shared<Script>();
    RecorderOptions options;
    // Both recorder timers are set to an hour so neither comes due during the test.
    options.timing.stall_limit = 1h;
    options.timing.source_check_interval = 1h;
    auto recorder = Recorder::create(
        std::make_unique<ScriptedBackend>(script), [](const RecorderStatus&) {}, 60, options);
    double cpu = 3.0;
    // Each call adds 0.5 s of CPU time, which over the ten-second gap between lines is the 5.0%
    // both lines expect.
    auto figures = [&] {
        cpu += 0.5; // half a second of processor time between two lines
        return ProcessFigures{cpu, 40.0 * 1048576};
    };
    DiagnosticsMonitor monitor(recorder, clock, figures);
    EXPECT_EQ(monitor.next_line(),
              "[vantrel] t=10s state=\"Paused\" buffered=0.0s segs=0 0.0MB cpu=5.0% mem=40MB");

    recorder->enable_recording();
    ASSERT_TRUE(recorder->start(true).has_value());
    ASSERT_TRUE(script->send_init());
    for (std::size_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(script->send_segment(i));
    }
    // The monitor reports what the recorder holds at that moment, so all three segments must have
    // arrived first; three fixture segments read as 6.0s buffered.
    ASSERT_TRUE(eventually([&] { return recorder->segments_received() >= 3; }));
    const std::string line = monitor.next_line();
    EXPECT_TRUE(line.starts_with("[vantrel] t=20s state=\"Recording \u2014 Built-in\" "
                                 "buffered=6.0s segs=3 "))
        << line;
    // The buffered memory figure varies, so only the start and end of the line are checked.
    EXPECT_TRUE(line.ends_with("MB cpu=5.0% mem=40MB")) << line;
}

TEST(ProcessFiguresTest, ReadsThisProcess) {
    const ProcessFigures f = process_figures();
    // A running test process has used some CPU time and holds more than a MiB.
    EXPECT_GT(f.cpu_seconds, 0.0);
    EXPECT_GT(f.footprint_bytes, 1024.0 * 1024.0);
}

TEST_F(Watchers, RecordWindowGivesUpAfterFortyLooksAndReportsPaused) {
    auto clock = std::make_shared<SkippingClock>();
    const Nanos start = clock->elapsed();
    int listings = 0;
    int paused_reports = 0;
    WatcherSeams hooks;
    hooks.clock = clock;
    hooks.list_windows = [&]() -> std::expected<std::vector<CapturableWindow>, CaptureError> {
        ++listings;
        // Odd listings fail, so a failed listing must not end the wait early.
        if (listings % 2) {
            return std::unexpected(CaptureError::other("no answer"));
        }
        // The title is lower-case "bug 1234", and the match is case-sensitive, so it never matches
        // "Bug 1234".
        return std::vector<CapturableWindow>{{"window:7", "Firefox", "bug 1234", 800, 600}};
    };
    hooks.report_paused = [&] { ++paused_reports; };
    hooks.start_recording = [] { FAIL() << "nothing to record"; };
    auto recorder = Recorder::create(
        std::make_unique<ScriptedBackend>(std::make_shared<Script>()), [](const RecorderStatus&) {},
        60);

    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(record_window_from_env("Bug 1234", recorder, hooks)); // case counts
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[vantrel] no window with \"Bug 1234\" in its title appeared\n");
    // 40 looks took 20 seconds of clock time, half a second each on average.
    EXPECT_EQ(listings, 40);
    EXPECT_EQ(clock->elapsed() - start, 20s);
    // The hook must run exactly once when the wait gives up.
    EXPECT_EQ(paused_reports, 1) << "the tray must leave \"Starting…\"";
    EXPECT_FALSE(settings_snapshot().display.has_value());
}

TEST_F(Watchers, RecordWindowRecordsTheFirstMatchingWindow) {
    auto clock = std::make_shared<SkippingClock>();
    auto script = std::make_shared<Script>();
    script->set_windows({window("window:41", "Firefox \u2014 Bug 1234 - old", 800, 600),
                         window("window:42", "Firefox \u2014 Bug 1234", 800, 600)});
    auto recorder = Recorder::create(
        std::make_unique<ScriptedBackend>(script), [](const RecorderStatus&) {}, 60);
    int listings = 0;
    WatcherSeams hooks;
    hooks.clock = clock;
    hooks.list_windows = [&]() -> std::expected<std::vector<CapturableWindow>, CaptureError> {
        // The first two listings hold only an unrelated window, so the watcher has to look a third
        // time.
        if (++listings < 3) {
            return std::vector<CapturableWindow>{{"window:9", "Terminal", "bash", 800, 600}};
        }
        // Both titles contain the text; the first in listing order wins, not the exact match.
        return std::vector<CapturableWindow>{{"window:41", "Firefox", "Bug 1234 - old", 800, 600},
                                             {"window:42", "Firefox", "Bug 1234", 800, 600}};
    };
    hooks.report_paused = [] { FAIL() << "a window was found"; };
    // As the program's start does: the start waits its turn on the capture queue.
    hooks.start_recording = [&] {
        capture_queue().post([recorder] {
            recorder->enable_recording();
            (void)recorder->start(true);
        });
    };
    // Another source change holds the queue: the window's store and target
    // must wait behind it instead of happening on the watcher's thread.
    std::promise<void> release;
    // This job holds the capture queue until release is set, so any work the watcher posts must
    // queue up behind it.
    capture_queue().post([held = release.get_future().share()] { held.wait(); });
    EXPECT_TRUE(record_window_from_env("Bug 1234", recorder, hooks));
    EXPECT_EQ(listings, 3);
    EXPECT_FALSE(settings_snapshot().display.has_value());
    // The watcher has returned, but nothing is saved or started while the queue is held.
    EXPECT_TRUE(script->start_targets().empty());
    release.set_value();
    // Draining runs the held job, then the watcher's queued store and start, in order.
    capture_queue().drain();
    // The saved name is the recorder's full window title, not the listing's separate title parts.
    EXPECT_EQ(settings_snapshot().display,
              (SavedDisplay{"window:41", "Firefox \u2014 Bug 1234 - old"}));
    ASSERT_FALSE(script->start_targets().empty());
    EXPECT_EQ(script->start_targets().back(), std::optional<std::string>("window:41"));
    EXPECT_EQ(recorder->status().kind, RecorderStatus::Kind::Recording);
}

TEST_F(Watchers, RecordWindowTextMustBeValidAndNotEmpty) {
    home.set_env("VANTREL_RECORD_WINDOW", std::nullopt);
    EXPECT_FALSE(record_window_text().has_value());
    home.set_env("VANTREL_RECORD_WINDOW", "");
    EXPECT_FALSE(record_window_text().has_value());
    // A truncated UTF-8 sequence counts as invalid, like unset and empty values.
    home.set_env("VANTREL_RECORD_WINDOW", "caf\xc3");
    EXPECT_FALSE(record_window_text().has_value());
    home.set_env("VANTREL_RECORD_WINDOW", "Bug 1234");
    EXPECT_EQ(record_window_text(), std::optional<std::string>("Bug 1234"));
}

} // namespace
} // namespace vantrel::app
