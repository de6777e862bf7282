// The exit watchdog in a real process: an exit that hangs is ended after the
// watchdog's time with status 0 and one line on standard error.

#include "app/exit.h"
#include "app/registry.h"
#include "app/tray.h"
#include "control_desktop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using namespace vantrel::app;

TEST(ExitWatchdog, EndsAHungExitWithStatusZero) {
    int err[2];
    ASSERT_EQ(::pipe(err), 0);
    auto started = std::chrono::steady_clock::now();
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(err[0]);
        ::dup2(err[1], 2);
        ::close(err[1]);
        start_exit_watchdog();
        // An exit step that never returns.
        for (;;) {
            ::pause();
        }
    }
    ::close(err[1]);
    std::string said;
    char buf[256];
    ssize_t n = -1;
    // The pipe closes when the child ends; a watchdog that never fires is
    // stopped here after 10 s.
    pollfd fd{err[0], POLLIN, 0};
    while (::poll(&fd, 1, 10000) > 0 && (n = ::read(err[0], buf, sizeof buf)) > 0) {
        said.append(buf, std::size_t(n));
    }
    if (n != 0) {
        ::kill(child, SIGKILL);
    }
    ::close(err[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(said, "[vantrel] exit took too long; ending the process\n");
    EXPECT_GE(took, 2.9);
    EXPECT_LE(took, 4.0);
}

// A desktop whose loop cannot take a quit request, and whose clean-up says so.
class LooplessDesktop : public control_test::RecordingDesktop {
  public:
    bool request_exit(int) override { return false; }
    void clean_up_before_exit() override { std::fputs("shell cleaned up\n", stderr); }
};

TEST(QuitFallback, TheShellCleansUpBeforeTheProcessEnds) {
    for (const char* how : {"tray", "command"}) {
        int err[2];
        ASSERT_EQ(::pipe(err), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(err[0]);
            ::dup2(err[1], 2);
            ::close(err[1]);
            manage<Desktop>(std::make_shared<LooplessDesktop>());
            register_exit_commands();
            if (std::string(how) == "tray") {
                vantrel::tray::on_tray_menu_event("quit");
            } else {
                (void)control_test::call("quit_app");
            }
            ::_exit(3); // the quit did not end the process
        }
        ::close(err[1]);
        std::string said;
        char buf[256];
        for (ssize_t n; (n = ::read(err[0], buf, sizeof buf)) > 0;) {
            said.append(buf, std::size_t(n));
        }
        ::close(err[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << how;
        EXPECT_EQ(WEXITSTATUS(status), 0) << how;
        EXPECT_EQ(said, "shell cleaned up\n") << how;
    }
}
