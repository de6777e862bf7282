// Ending the process, in a real child process: an exit that hangs is ended
// after the watchdog's time with status 0 and one line on standard error; a
// quit that the loop cannot take lets the shell clean up, then ends with 0.

#include "app/exit.h"
#include "app/registry.h"
#include "app/tray.h"
#include "control_desktop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <csignal>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace vantrel::app;

namespace {

// How a process that ran `body` ended: its exit status (-1 for a signal),
// what it wrote to standard error, and how long it took.
struct Ended {
    int status = -1;
    std::string said;
    double seconds = 0;
};

// Runs `body` in a child process; a child that stays silent for 60 s is
// killed (only a guard against a hang). A body that returns ends the child
// with status 3.
Ended run_forked(const std::function<void()>& body) {
    Ended ended;
    int err[2];
    if (::pipe(err) != 0) {
        return ended;
    }
    const auto started = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(err[0]);
        ::dup2(err[1], 2);
        ::close(err[1]);
        body();
        ::_exit(3);
    }
    ::close(err[1]);
    char buf[256];
    ssize_t n = -1;
    // The pipe closes when the child ends.
    pollfd fd{err[0], POLLIN, 0};
    while (::poll(&fd, 1, 60000) > 0 && (n = ::read(err[0], buf, sizeof buf)) > 0) {
        ended.said.append(buf, std::size_t(n));
    }
    if (n != 0) {
        ::kill(child, SIGKILL);
    }
    ::close(err[0]);
    int status = 0;
    if (::waitpid(child, &status, 0) == child && WIFEXITED(status)) {
        ended.status = WEXITSTATUS(status);
    }
    ended.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return ended;
}

// A desktop whose loop cannot take a quit request, and whose clean-up says so.
class LooplessDesktop : public control_test::RecordingDesktop {
  public:
    bool request_exit(int) override { return false; }
    void clean_up_before_exit() override { std::fputs("shell cleaned up\n", stderr); }
};

} // namespace

TEST(ExitWatchdog, EndsAHungExitWithStatusZero) {
    const Ended ended = run_forked([] {
        start_exit_watchdog();
        // A thread of the same process that sleeps twice the watchdog's time
        // and then speaks: the watchdog must end the process before it does.
        // Both wait on the same clock under the same load, so a busy machine
        // delays both alike, where a bound in seconds would fail.
        std::thread([] {
            std::this_thread::sleep_for(std::chrono::seconds(6));
            std::fputs("the watchdog let twice its time pass\n", stderr);
            std::fflush(stderr);
        }).detach();
        // An exit step that never returns.
        for (;;) {
            ::pause();
        }
    });
    EXPECT_EQ(ended.status, 0);
    EXPECT_EQ(ended.said, "[vantrel] exit took too long; ending the process\n");
    // The clock started before the child did, so the watchdog's 3 s all lie
    // within it.
    EXPECT_GE(ended.seconds, 3.0);
}

TEST(QuitFallback, TheShellCleansUpBeforeTheProcessEnds) {
    for (const bool from_tray : {true, false}) {
        const Ended ended = run_forked([from_tray] {
            manage<Desktop>(std::make_shared<LooplessDesktop>());
            register_exit_commands();
            if (from_tray) {
                vantrel::tray::on_tray_menu_event("quit");
            } else {
                (void)control_test::call("quit_app");
            }
        });
        EXPECT_EQ(ended.status, 0) << from_tray;
        EXPECT_EQ(ended.said, "shell cleaned up\n") << from_tray;
    }
}
