// Capture control against a real recorder with a scripted capture backend.

#include "control_fixture.h"

#include "app/display_menu.h"
#include "app/paths.h"

#include <thread>

namespace control_test {
namespace {

using Kind = capture::RecorderStatus::Kind;

nlohmann::json settings_file_json() {
    return nlohmann::json::parse(test::read_file(app::settings_file(app::config_dir())));
}

// Expects start_recording to clear the away flag and show "Starting…" before it returns, while the
// capture start itself runs later on the capture queue.
TEST_F(ControlTest, StartRecordingShowsStartingThenRecordsAndClearsTheAwayPause) {
    app::paused_for_away().store(true);
    // Baseline of the start counter, so later checks count only the starts this test causes.
    const auto before = starts();
    // Hold the capture queue so the start cannot overtake the checks below.
    std::promise<void> release;
    // Every later task on the capture queue waits behind this one until `release` is set, so the
    // start posted by start_recording cannot run before the checks below.
    app::capture_queue().post([held = release.get_future().share()] { held.wait(); });
    app::start_recording();
    EXPECT_FALSE(app::paused_for_away().load());
    // "Starting…" is shown before the call returns, with the toggle disabled.
    EXPECT_EQ(tray::tray_status_kind(), tray::StatusKind::Starting);
    EXPECT_EQ(world().desktop->text("status"), "Starting…");
    // An unchanged count shows that the start went to the held queue and was not run inside
    // start_recording.
    EXPECT_EQ(starts(), before);
    // Unblocks the queue, so the start waiting behind the held task can now run.
    release.set_value();
    ASSERT_TRUE(recording());
    EXPECT_EQ(starts(), before + 1);
    EXPECT_TRUE(
        eventually([] { return world().desktop->text("status") == "Recording — Built-in"; }));
    EXPECT_TRUE(app::is_recording());
}

// toggle_capture decides what to do from the tray's status kind, not from the recorder's state, so
// each case sets the tray first.
TEST_F(ControlTest, ToggleFollowsTheTrayKind) {
    // Starting: nothing at all.
    tray::update_tray(tray::StatusKind::Starting, "Starting…");
    auto before = starts();
    app::toggle_capture();
    app::capture_queue().drain();
    // With the tray at Starting, the toggle neither starts a capture nor changes the recorder,
    // which stays Paused.
    EXPECT_EQ(starts(), before);
    EXPECT_EQ(status_kind(), Kind::Paused);

    // Paused: starts; recording: pauses and clears the away pause.
    tray::update_tray(tray::StatusKind::Paused, "Paused");
    app::toggle_capture();
    ASSERT_TRUE(recording());
    // Waits for the tray to read Recording; a toggle made while it still read Starting would do
    // nothing, as the first section shows.
    ASSERT_TRUE(eventually([] { return tray::tray_status_kind() == tray::StatusKind::Recording; }));
    // Sets the away flag so the check below can show that pausing by hand clears it.
    app::paused_for_away().store(true);
    app::toggle_capture();
    app::capture_queue().drain();
    EXPECT_EQ(status_kind(), Kind::Paused);
    EXPECT_FALSE(app::paused_for_away().load());
    EXPECT_EQ(tray::tray_status_kind(), tray::StatusKind::Paused);
}

// When capture permission is missing, a start ends in NeedsPermission, and a toggle in that state
// shows the main window instead of starting anything.
TEST_F(ControlTest, NeedsPermissionBringsTheMainWindowAndStartsNothing) {
    world().script->set_permission_missing(true);
    app::start_recording();
    app::capture_queue().drain();
    ASSERT_TRUE(
        eventually([] { return tray::tray_status_kind() == tray::StatusKind::NeedsPermission; }));
    // Window count before the toggle, so the check below sees exactly one new window.
    const auto shown = world().desktop->shown_windows().size();
    const auto before = starts();
    app::toggle_capture();
    app::capture_queue().drain();
    EXPECT_EQ(world().desktop->shown_windows().size(), shown + 1);
    EXPECT_EQ(world().desktop->shown_windows().back(), "main");
    EXPECT_EQ(starts(), before);
}

// Five start/stop rounds in a row; each must end Paused, so a stop made right after a start is
// never overtaken by that start.
TEST_F(ControlTest, AQuickStartAndStopEndStopped) {
    for (int i = 0; i < 5; ++i) {
        app::start_recording();
        app::stop_recording_and_wait();
        EXPECT_EQ(status_kind(), Kind::Paused) << "round " << i;
    }
    EXPECT_EQ(tray::tray_status_kind(), tray::StatusKind::Paused);
}

// Two window picks made back to back: the second one wins in the stored settings, in the
// recorder's source and in the last target the backend was started with.
TEST_F(ControlTest, TwoQuickWindowPicksLeaveTheLastOneStoredAndRecorded) {
    world().script->set_windows({capture::testing::window("window:11", "Editor — a.txt", 800, 600),
                                 capture::testing::window("window:22", "Browser — b", 800, 600)});
    app::start_recording();
    ASSERT_TRUE(recording());
    app::pick_window("window:11", "Editor — a.txt");
    app::pick_window("window:22", "Browser — b");
    app::capture_queue().drain();
    EXPECT_EQ(app::settings_snapshot().display, (app::SavedDisplay{"window:22", "Browser — b"}));
    ASSERT_TRUE(recording());
    EXPECT_EQ(world().recorder->status().source->key, "window:22");
    EXPECT_EQ(world().script->start_targets().back(), std::optional<std::string>("window:22"));
    // The menu's window entry follows the recording.
    EXPECT_TRUE(eventually([] {
        auto e = world().desktop->entries();
        return !e.empty() && e.back().text == "Window — Browser — b" && e.back().enabled;
    }));
}

// A window id given to pick_display, or passed to choose_source, must leave the stored display,
// the menu and the recorder untouched; the command call itself still succeeds.
TEST_F(ControlTest, PickDisplayWithAWindowIdChangesNothing) {
    app::update_settings([](app::Settings& s) { s.display = app::SavedDisplay{kSide, "Side"}; });
    const auto rebuilds = world().desktop->rebuilds();
    const auto before = starts();
    ASSERT_TRUE(call("pick_display", {{"id", "window:42"}}).has_value());
    app::choose_source("window:7");
    app::capture_queue().drain();
    EXPECT_EQ(app::settings_snapshot().display, (app::SavedDisplay{kSide, "Side"}));
    // An unchanged rebuild count shows that the menu was not rebuilt.
    EXPECT_EQ(world().desktop->rebuilds(), rebuilds);
    EXPECT_EQ(starts(), before);
}

// While paused, each display or window choice is stored in memory and in the settings file, but no
// capture starts.
TEST_F(ControlTest, DisplayChoicesAreStoredWhilePausedAndStartNothing) {
    const auto before = starts();

    // A connected display keeps its listed name.
    app::choose_source(kSide);
    app::capture_queue().drain();
    EXPECT_EQ(app::settings_snapshot().display, (app::SavedDisplay{kSide, "Side"}));
    // Reads the file on disk, so the check covers what was written out and not only the in-memory
    // snapshot.
    EXPECT_EQ(settings_file_json()["display"]["name"], "Side");

    // A key that is not connected is stored as its own name.
    app::choose_source("display-9");
    app::capture_queue().drain();
    EXPECT_EQ(app::settings_snapshot().display, (app::SavedDisplay{"display-9", "display-9"}));
    auto entries = world().desktop->entries();
    // The size is asserted first because back() is only valid on a non-empty list; the key that is
    // not connected is appended as a checked, disabled entry.
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries.back().id, "display:display-9");
    EXPECT_EQ(entries.back().text, "display-9 (not connected)");
    EXPECT_TRUE(entries.back().checked);
    EXPECT_FALSE(entries.back().enabled);

    // "main" stores null and checks the first entry.
    app::choose_source("main");
    app::capture_queue().drain();
    EXPECT_FALSE(app::settings_snapshot().display.has_value());
    EXPECT_TRUE(settings_file_json()["display"].is_null());
    entries = world().desktop->entries();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.front().id, "display:main");
    EXPECT_TRUE(entries.front().checked);

    app::pick_window("window:5", "Term");
    app::capture_queue().drain();
    EXPECT_EQ(app::settings_snapshot().display, (app::SavedDisplay{"window:5", "Term"}));
    EXPECT_EQ(starts(), before);
    EXPECT_EQ(status_kind(), Kind::Paused);
}

TEST_F(ControlTest, ADisplayChosenWhileRecordingIsFollowed) {
    app::start_recording();
    ASSERT_TRUE(recording());
    app::choose_source(kSide);
    app::capture_queue().drain();
    EXPECT_TRUE(eventually([] {
        auto s = world().recorder->status();
        return s.source && s.source->key == kSide;
    }));
}

TEST_F(ControlTest, HiddenAppsReachCaptureAndInputWithoutTheBadId) {
    auto& w = world();
    // The middle id is built with an explicit length of 6, so it keeps its embedded NUL; it must
    // be left out of both exclusion lists while the other two keep their order.
    app::update_settings([](app::Settings& s) {
        s.hidden_apps = {{"org.gnome.Calculator", "Calculator"},
                         {std::string("bad\0id", 6), "Broken"},
                         {"firefox", "Firefox"}};
    });
    const std::vector<std::string> expected = {"org.gnome.Calculator", "firefox"};

    // Paused: the lists change, nothing starts.
    auto before = starts();
    // While paused, a restart only pushes the exclusion lists to capture and input; it starts
    // nothing.
    app::restart_capture(true);
    app::capture_queue().drain();
    {
        // The lists are read while holding w.mu.
        std::lock_guard lock(w.mu);
        EXPECT_EQ(w.excluded_capture.back(), expected);
        EXPECT_EQ(w.excluded_input.back(), expected);
    }
    EXPECT_EQ(starts(), before);
    EXPECT_EQ(status_kind(), Kind::Paused);

    // Recording: a removal (restart false) keeps the capture; an addition
    // starts a fresh one.
    app::start_recording();
    ASSERT_TRUE(recording());
    // The generation tells whether the capture was replaced: it is unchanged when the capture is
    // kept and higher when a fresh capture starts.
    const auto generation = w.recorder->generation();
    before = starts();
    app::restart_capture(false);
    app::capture_queue().drain();
    EXPECT_EQ(starts(), before);
    EXPECT_EQ(w.recorder->generation(), generation);

    // With true while recording, exactly one new start happens and the generation rises.
    app::restart_capture(true);
    app::capture_queue().drain();
    ASSERT_TRUE(recording());
    EXPECT_EQ(starts(), before + 1);
    EXPECT_GT(w.recorder->generation(), generation);
    std::lock_guard lock(w.mu);
    EXPECT_EQ(w.excluded_capture.back(), expected);
}

// The window is buffer + largest held post-roll + 10 s. With a 60 s buffer and a 30 s hold it is
// 100 000 ms. A 10 s hold would give 80 000, so the window stays at 100 000. A 10 s buffer gives
// 10+30+10 = 50 000. Releasing the 30 s hold leaves 10+10+10 = 30 000. Moving the hold keeps it,
// and the moved hold is released when it leaves scope, leaving 10 000.
TEST_F(ControlTest, APostRollHoldWidensTheBufferWindowUntilReleased) {
    auto& rec = *world().recorder;
    app::apply_buffer_seconds(60);
    EXPECT_EQ(rec.window_ms(), 60'000u);
    {
        app::PostRollHold first = app::hold_window_for_post_roll(30);
        EXPECT_EQ(rec.window_ms(), 100'000u);
        app::PostRollHold second = app::hold_window_for_post_roll(10);
        EXPECT_EQ(rec.window_ms(), 100'000u);
        // A shorter buffer chosen meanwhile keeps the hold's margin.
        app::apply_buffer_seconds(10);
        EXPECT_EQ(rec.window_ms(), 50'000u);
        first.release();
        EXPECT_EQ(rec.window_ms(), 30'000u);
        app::PostRollHold moved = std::move(second);
        EXPECT_EQ(rec.window_ms(), 30'000u);
    }
    EXPECT_EQ(rec.window_ms(), 10'000u);
    // Puts the buffer back to 60 s so later tests do not see this test's setting.
    app::apply_buffer_seconds(60);
}

TEST_F(ControlTest, AwayPauseStopsAndRestartsThroughTheQueue) {
    // Each section below passes pause_reasons its own first argument; the second argument is away
    // (true) or back (false).
    app::AwayHandler away(app::program_away_seams());

    // Away while recording, then back: paused with the away text, then started.
    app::start_recording();
    ASSERT_TRUE(recording());
    ASSERT_TRUE(eventually([] { return tray::tray_status_kind() == tray::StatusKind::Recording; }));
    // Going away while recording sets the away flag at once; the stop and the away text follow
    // through the queue.
    away.pause_reasons(0, true);
    EXPECT_TRUE(app::paused_for_away().load());
    ASSERT_TRUE(
        eventually([] { return world().desktop->text("status") == "Paused while you are away"; }));
    EXPECT_EQ(status_kind(), Kind::Paused);
    EXPECT_EQ(tray::tray_status_kind(), tray::StatusKind::Paused);
    const auto before = starts();
    away.pause_reasons(0, false);
    ASSERT_TRUE(recording());
    EXPECT_EQ(starts(), before + 1);

    // Away and back at once: the away text never covers the new recording.
    for (int i = 0; i < 5; ++i) {
        away.pause_reasons(1, true);
        away.pause_reasons(1, false);
    }
    app::capture_queue().drain();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    app::capture_queue().drain();
    ASSERT_TRUE(recording());
    EXPECT_TRUE(
        eventually([] { return world().desktop->text("status") == "Recording — Built-in"; }));

    // Started by hand while away: the return starts nothing more.
    away.pause_reasons(2, true);
    ASSERT_TRUE(eventually([] { return status_kind() == Kind::Paused; }));
    app::capture_queue().drain();
    app::start_recording();
    ASSERT_TRUE(recording());
    const auto by_hand = starts();
    away.pause_reasons(2, false);
    app::capture_queue().drain();
    EXPECT_EQ(starts(), by_hand);
    EXPECT_TRUE(
        eventually([] { return world().desktop->text("status") == "Recording — Built-in"; }));
}

// report_paused_state overrides Starting, setting both the tray kind and the toggle's label.
TEST_F(ControlTest, ReportPausedStateShowsPaused) {
    tray::update_tray(tray::StatusKind::Starting, "Starting…");
    app::report_paused_state();
    EXPECT_EQ(tray::tray_status_kind(), tray::StatusKind::Paused);
    EXPECT_EQ(world().desktop->text("toggle"), "Start Recording");
}

} // namespace
} // namespace control_test
