// The away pause through the program's own capture control and tray.
#include "app/away.h"
#include "app/wiring.h"
#include "control_fixture.h"

using namespace control_test;
using Kind = vantrel::capture::RecorderStatus::Kind;

TEST_F(ControlTest, AwayPauseStopsAndRestartsThroughTheCaptureControl) {
    // The handler uses the program's own seams, so away changes act on the real capture control
    // and tray.
    ASSERT_TRUE(
        app::install_away_handler(std::make_shared<app::AwayHandler>(app::program_away_seams())));
    app::start_recording();
    ASSERT_TRUE(recording());

    app::on_away_changed(1, true);
    ASSERT_TRUE(
        eventually([] { return world().desktop->text("status") == "Paused while you are away"; }));
    EXPECT_EQ(status_kind(), Kind::Paused);
    EXPECT_TRUE(app::paused_for_away().load());

    // The return after an away pause restarts recording and clears the paused-for-away flag.
    app::on_away_changed(1, false);
    ASSERT_TRUE(recording());
    EXPECT_FALSE(app::paused_for_away().load());

    // Paused by the user: a later away and return start nothing.
    app::toggle_capture();
    ASSERT_TRUE(eventually([] { return status_kind() == Kind::Paused; }));
    std::size_t before = starts();
    app::on_away_changed(4, true);
    app::on_away_changed(4, false);
    // Draining the capture queue lets any queued start run before starts() is compared.
    app::capture_queue().drain();
    EXPECT_EQ(starts(), before);
    EXPECT_EQ(status_kind(), Kind::Paused);
}

TEST_F(ControlTest, DisplayChangeStampsTheRecorderAndRebuildsTheMenu) {
    app::DisplaySeams controls = app::program_display_seams();
    // A short settle delay makes the menu rebuild happen within the wait below.
    controls.settle = std::chrono::milliseconds(50);
    int before = world().desktop->rebuilds();
    app::on_display_reconfigured(0, 0, &controls);
    EXPECT_TRUE(eventually([&] { return world().desktop->rebuilds() > before; }));
}
