// The away pause driving the real recorder (X11 capture) and the input watcher:
// a lock signal from the fake logind stops recording and the input tap, the
// unlock starts both again.
#include "app/away.h"
#include "app/input.h"
#include "away_support.h"
#include "libs/capture/native_capture.h"
#include "libs/capture/recorder.h"
#include "native/zn.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace vantrel;
using namespace std::chrono_literals;
using Kind = capture::RecorderStatus::Kind;

namespace {

int sh(const std::string& cmd) {
    return std::system(cmd.c_str());
}

bool wait_until(const std::function<bool()>& pred) {
    return vantrel::test::eventually(pred);
}

// ASSERT_EQ in a void helper returns from the helper only; the calling test keeps running with the
// failure recorded.
void emit_lock(bool locked) {
    ASSERT_EQ(sh(std::string("gdbus call --system --dest org.freedesktop.login1 --object-path "
                             "/app/vantrel/FakeAway --method app.vantrel.FakeAway.Emit lock ") +
                 (locked ? "true" : "false") + " >/dev/null"),
              0);
}

} // namespace

TEST(AwayWithRecorder, LockPausesRecordingAndTheTapUnlockResumesBoth) {
    ASSERT_NE(std::getenv("DBUS_SYSTEM_BUS_ADDRESS"), nullptr)
        << "run inside scripts/desktop-session";
    pid_t fake = fork();
    if (fake == 0) {
        std::string path = std::string(VANTREL_SOURCE_DIR) + "/tests/fakes/away-services";
        execl(path.c_str(), path.c_str(), nullptr);
        _exit(127);
    }
    // Only the fake logind name is awaited, since this test emits lock signals alone.
    ASSERT_TRUE(wait_until([] {
        return sh("gdbus call --system --dest org.freedesktop.login1 --object-path "
                  "/org/freedesktop/login1 --method org.freedesktop.login1.Manager.GetSession x "
                  ">/dev/null 2>&1") == 0;
    }));

    auto input = std::make_shared<app::InputState>(
        [] {
            return app::InputWatchSettings{0, 10, 10};
        },
        [] { return false; });
    std::mutex mu;
    std::vector<std::string> tray;
    // The status callback turns the input watcher on only while the recorder reports Recording,
    // which is how the tap follows the away pause.
    auto recorder = capture::Recorder::create(
        std::make_unique<capture::NativeCapture>(),
        [input](const capture::RecorderStatus& s) {
            input->apply_input_setting(s.kind == Kind::Recording);
        },
        10);
    std::atomic<bool> paused_for_away{false};
    // Start clears the away flag, then enables and starts the recorder on a detached thread so the
    // away handler is not blocked. The thread holds its own shared_ptr copy, keeping the recorder
    // alive.
    auto start = [recorder, &paused_for_away] {
        paused_for_away.store(false);
        std::thread([recorder] {
            recorder->enable_recording();
            (void)recorder->start(true);
        }).detach();
    };
    app::AwaySeams controls{[recorder] { return recorder->status().kind; },
                            [recorder] { recorder->stop(); },
                            [&](tray::StatusKind kind, const std::string& text) {
                                std::lock_guard l(mu);
                                tray.push_back(std::to_string(static_cast<int>(kind)) + " " + text);
                            },
                            start, &paused_for_away};
    ASSERT_TRUE(app::install_away_handler(std::make_shared<app::AwayHandler>(controls)));
    zn_watch_away(app::on_away_changed);
    // The watch subscribes to the lock signals on its own thread (a recorder
    // that does not record is left alone).
    ASSERT_TRUE(app::testing::heard_until_logged(emit_lock, "Locked"));

    start();
    ASSERT_TRUE(wait_until([&] { return recorder->status().kind == Kind::Recording; }));
    EXPECT_TRUE(input->input_watching());
    // Waiting for a received segment proves the X11 capture really produced output before the
    // lock.
    ASSERT_TRUE(wait_until([&] { return recorder->segments_received() > 0; }));

    emit_lock(true);
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard l(mu);
        return !tray.empty();
    }));
    // The stop seam alone pauses the recorder, and the status callback then turns the input
    // watcher off.
    EXPECT_EQ(recorder->status().kind, Kind::Paused);
    EXPECT_FALSE(input->input_watching());
    EXPECT_TRUE(paused_for_away.load());
    EXPECT_EQ(tray, (std::vector<std::string>{"2 Paused while you are away"}));

    emit_lock(false);
    ASSERT_TRUE(wait_until([&] { return recorder->status().kind == Kind::Recording; }));
    EXPECT_TRUE(input->input_watching());
    EXPECT_FALSE(paused_for_away.load());

    // Stopping by hand also turns input watching off through the same status callback.
    recorder->stop();
    EXPECT_FALSE(input->input_watching());
    kill(fake, SIGTERM);
    waitpid(fake, nullptr, 0);
}
