// The away pause against real signals: fake logind and screensaver services on
// the private desktop's buses, the X server's own screen saver, and RandR.
#include "app/away.h"
#include "away_support.h"
#include "native/zn.h"
#include "tests/support/caught_stderr.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace vantrel::app;
using namespace std::chrono_literals;
using Kind = vantrel::capture::RecorderStatus::Kind;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;
using vantrel::test::CaughtStderr;

namespace {

// Returns the raw status from std::system, which is 0 only when the shell command exited 0.
int sh(const std::string& cmd) {
    return std::system(cmd.c_str());
}

bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds limit = 20s) {
    return vantrel::test::eventually(pred, limit);
}

// Counts newline characters, so a last line without one is not counted.
std::size_t line_count(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The capture control as the away pause sees it: a recorder status and the
// calls made, all under one lock.
struct FakeControl {
    // Guards every field except paused_for_away, which is atomic because the handler reads it
    // through a pointer.
    std::mutex mu;
    Kind status = Kind::Recording;
    int stops = 0;
    int starts = 0;
    std::vector<std::string> tray;
    std::atomic<bool> paused_for_away{false};
    int notes = 0;
    int rebuilds = 0;

    // Seams in order: read status, stop (marks Paused and counts), post to the tray (kept as "kind
    // text"), start (clears the away flag, marks Recording and counts), and the flag itself. The
    // lambdas capture this, which the function-level static in control() keeps alive for the whole
    // run.
    AwaySeams controls() {
        return AwaySeams{[this] {
                             std::lock_guard l(mu);
                             return status;
                         },
                         [this] {
                             std::lock_guard l(mu);
                             status = Kind::Paused;
                             ++stops;
                         },
                         [this](vantrel::tray::StatusKind kind, const std::string& text) {
                             std::lock_guard l(mu);
                             tray.push_back(std::to_string(static_cast<int>(kind)) + " " + text);
                         },
                         [this] {
                             paused_for_away.store(false);
                             std::lock_guard l(mu);
                             status = Kind::Recording;
                             ++starts;
                         },
                         &paused_for_away};
    }
    // Runs f under the lock and returns its result; tests use it both to read and to change
    // fields.
    template <typename F> auto read(F f) {
        std::lock_guard l(mu);
        return f();
    }
};

// A single static instance is shared by all tests and by the handler installed once for the suite.
FakeControl& control() {
    static FakeControl c;
    return c;
}

class AwayDesktop : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ASSERT_NE(std::getenv("DBUS_SYSTEM_BUS_ADDRESS"), nullptr)
            << "run inside scripts/desktop-session";
        // The child execs the fake logind and screensaver services, and exits with 127 if exec
        // fails.
        fake_pid_ = fork();
        if (fake_pid_ == 0) {
            std::string path = std::string(VANTREL_SOURCE_DIR) + "/tests/fakes/away-services";
            execl(path.c_str(), path.c_str(), nullptr);
            _exit(127);
        }
        // Polls for up to 60 s until both fake names answer a method call, so the services own
        // their names before anything is emitted.
        ASSERT_TRUE(wait_until(
            [] {
                return sh("gdbus call --system --dest org.freedesktop.login1 --object-path "
                          "/org/freedesktop/login1 --method "
                          "org.freedesktop.login1.Manager.GetSession x >/dev/null 2>&1") == 0 &&
                       sh("gdbus call --session --dest org.freedesktop.ScreenSaver --object-path "
                          "/org/freedesktop/ScreenSaver --method "
                          "org.freedesktop.ScreenSaver.GetActive >/dev/null 2>&1") == 0;
            },
            60s));
        ASSERT_TRUE(install_away_handler(std::make_shared<AwayHandler>(control().controls())));
        zn_watch_away(on_away_changed);
        // The watch subscribes to the services' signals on its own thread.
        auto& c = control();
        // Standing Paused as if set by the user lets the handshake signals below be logged without
        // stopping or starting anything, as heard_until_logged requires.
        c.read([&] { return c.status = Kind::Paused; });
        ASSERT_TRUE(vantrel::app::testing::heard_until_logged(
            [](bool on) { emit("system", "lock", on); }, "Locked"));
        ASSERT_TRUE(vantrel::app::testing::heard_until_logged(
            [](bool on) { emit("session", "saver", on); }, "ScreenSaver"));
        // Clears the counters and tray posts the handshake might have left, so each test begins
        // from Recording with nothing counted.
        c.read([&] {
            c.status = Kind::Recording;
            c.stops = c.starts = 0;
            c.tray.clear();
            return 0;
        });
    }
    static void TearDownTestSuite() {
        if (fake_pid_ > 0) {
            // SIGTERM followed by waitpid reaps the fake services so no zombie outlives the suite.
            kill(fake_pid_, SIGTERM);
            waitpid(fake_pid_, nullptr, 0);
        }
    }

    // Both buses go through the fake's Emit method; any non-zero exit from gdbus fails the
    // assertion.
    static void emit(const char* bus, const char* what, bool value) {
        std::string dest =
            std::string(bus) == "system" ? "org.freedesktop.login1" : "org.freedesktop.ScreenSaver";
        ASSERT_EQ(sh(std::string("gdbus call --") + bus + " --dest " + dest +
                     " --object-path /app/vantrel/FakeAway --method app.vantrel.FakeAway.Emit " +
                     what + (value ? " true" : " false") + " >/dev/null"),
                  0);
    }

    // What was logged while `act` ran, once there are `lines` lines.
    static std::string lines_after(std::size_t lines, const std::function<void()>& act) {
        // stderr is caught only while `caught` lives. The wait's result is ignored, so on a
        // timeout the lines logged so far are returned.
        CaughtStderr caught;
        act();
        wait_until([&] { return line_count(caught.so_far()) >= lines; });
        return caught.text();
    }

    // -1 means no child was started; TearDownTestSuite kills only a positive pid.
    static inline pid_t fake_pid_ = -1;
};

} // namespace

TEST_F(AwayDesktop, LockWhileRecordingPausesAndUnlockResumes) {
    auto& c = control();
    // Four lines are expected: lock began, sleep began, sleep ended and lock ended.
    std::string log = lines_after(4, [&] {
        emit("system", "lock", true);
        // Waiting for the tray post makes sure the pause took effect before the sleep signals
        // arrive.
        ASSERT_TRUE(wait_until([&] { return c.read([&] { return c.tray.size() == 1; }); }));
        // Sleep and wake while locked change nothing.
        emit("system", "sleep", true);
        emit("system", "sleep", false);
        // Signals from a connection that does not own the names are ignored.
        sh("gdbus emit --system --object-path /org/freedesktop/login1/session/_3fake "
           "--signal org.freedesktop.login1.Session.Unlock >/dev/null");
        sh("gdbus emit --system --object-path /org/freedesktop/login1 --signal "
           "org.freedesktop.login1.Manager.PrepareForSleep true >/dev/null");
        sh("gdbus emit --session --object-path /org/freedesktop/ScreenSaver --signal "
           "org.freedesktop.ScreenSaver.ActiveChanged true >/dev/null");
        // The fixed pause gives any wrongly accepted stray signal time to act before the flag is
        // checked.
        std::this_thread::sleep_for(300ms);
        EXPECT_TRUE(c.paused_for_away.load());
        emit("system", "lock", false);
        ASSERT_TRUE(wait_until([&] { return c.read([&] { return c.starts == 1; }); }));
    });
    // Sleep while already locked logs "-> None", meaning neither a stop nor a start is requested.
    EXPECT_EQ(log, "[vantrel] Locked began -> Some(Left)\n"
                   "[vantrel] Asleep began -> None\n"
                   "[vantrel] Asleep ended -> None\n"
                   "[vantrel] Locked ended -> Some(Back)\n");
    c.read([&] {
        EXPECT_EQ(c.stops, 1);
        // Exactly one tray post is made, on leaving; coming back adds none.
        EXPECT_EQ(c.tray, (std::vector<std::string>{"2 Paused while you are away"}));
        EXPECT_EQ(c.status, Kind::Recording);
        return 0;
    });
    EXPECT_FALSE(c.paused_for_away.load());
}

TEST_F(AwayDesktop, PausedOrRestartedByTheUserStaysAsTheUserLeftIt) {
    auto& c = control();
    c.read([&] {
        c.status = Kind::Paused;
        c.stops = c.starts = 0;
        return 0;
    });
    // While the user's pause stands, both screensaver edges are logged but neither stop nor start
    // is counted.
    std::string log = lines_after(2, [&] {
        emit("session", "saver", true);
        emit("session", "saver", false);
    });
    EXPECT_EQ(log, "[vantrel] ScreenSaver began -> Some(Left)\n"
                   "[vantrel] ScreenSaver ended -> Some(Back)\n");
    EXPECT_EQ(c.read([&] { return c.stops + c.starts; }), 0);

    // Away while recording, then the user starts recording before coming back.
    c.read([&] {
        c.status = Kind::Recording;
        return 0;
    });
    lines_after(2, [&] {
        emit("system", "sleep", true);
        ASSERT_TRUE(wait_until([&] { return c.read([&] { return c.stops == 1; }); }));
        // The user's start clears paused_for_away, so the return that follows must not start
        // again.
        c.controls().start_recording();
        emit("system", "sleep", false);
    });
    EXPECT_EQ(c.read([&] { return c.starts; }), 1); // the user's start only

    // Codes outside 1 to 4 are ignored without a line.
    CaptureStderr();
    on_away_changed(0, true);
    on_away_changed(5, true);
    EXPECT_EQ(GetCapturedStderr(), "");
}

// xset makes the X server blank and unblank, and the handler logs this under the ScreenSaver
// reason.
TEST_F(AwayDesktop, TheXServersScreenSaverCountsAsAway) {
    auto& c = control();
    c.read([&] {
        c.status = Kind::Recording;
        c.stops = c.starts = 0;
        return 0;
    });
    std::string log = lines_after(2, [&] {
        ASSERT_EQ(sh("xset s activate"), 0);
        ASSERT_TRUE(wait_until([&] { return c.read([&] { return c.stops == 1; }); }));
        ASSERT_EQ(sh("xset s reset"), 0);
        ASSERT_TRUE(wait_until([&] { return c.read([&] { return c.starts == 1; }); }));
    });
    EXPECT_EQ(log, "[vantrel] ScreenSaver began -> Some(Left)\n"
                   "[vantrel] ScreenSaver ended -> Some(Back)\n");
}
