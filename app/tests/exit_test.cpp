// The exit watchdog in a real process: an exit that hangs is ended after the
// watchdog's time with status 0 and one line on standard error.

#include "app/exit.h"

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
