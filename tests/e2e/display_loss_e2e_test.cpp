// The X server going away under the recording program (the session ended, the
// server was killed): one line on standard error that says so, status 1, and
// no footage left behind: no buffer folder, no part file of the program's own,
// no process of its tree.

#include "road_support.h"
#include "tests/support/process_cpu.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>

using namespace vantrel::test;

namespace {

// DISPLAY of this test process and its children points elsewhere until the end.
class DisplayOverride {
  public:
    explicit DisplayOverride(const std::string& display) {
        if (const char* old = std::getenv("DISPLAY")) {
            old_ = old;
        }
        ::setenv("DISPLAY", display.c_str(), 1);
    }
    ~DisplayOverride() {
        if (old_) {
            ::setenv("DISPLAY", old_->c_str(), 1);
        } else {
            ::unsetenv("DISPLAY");
        }
    }
    DisplayOverride(const DisplayOverride&) = delete;
    DisplayOverride& operator=(const DisplayOverride&) = delete;

  private:
    std::optional<std::string> old_;
};

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        out.push_back(line);
    }
    return out;
}

// A process that has ended but waits for its parent to collect it counts as gone.
bool any_alive(const std::vector<pid_t>& pids) {
    for (pid_t p : pids) {
        const std::string stat = read_file("/proc/" + std::to_string(p) + "/stat");
        const auto close = stat.rfind(')');
        if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z') {
            return true;
        }
    }
    return false;
}

} // namespace

TEST(DisplayLoss, SaysSoInOneLineAndLeavesNothingBehind) {
    // An X server of this test's own, so that killing it leaves the private
    // desktop's alone.
    Child xvfb(
        {"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-noreset", "-screen", "0", "1280x720x24"},
        ChildOptions().with_stdout().with_stop_signal(SIGKILL));
    const auto number = xvfb.read_line(30s);
    ASSERT_TRUE(number) << "Xvfb did not start";
    DisplayOverride display(":" + *number);

    // The program finds the window it records through the window manager.
    // Openbox names itself on the root window early, then loads its theme and
    // lists the windows it manages (none yet): only then does it frame a new
    // window at once. Its start takes a few seconds on a busy machine and may
    // take far longer on a crowded one: the limit only guards against a window
    // manager that never comes.
    Child window_manager({"openbox", "--sm-disable"});
    ASSERT_TRUE(wait_for(
        [] {
            return output_of("xprop -root _NET_CLIENT_LIST").find("(WINDOW)") != std::string::npos;
        },
        180s))
        << "openbox on :" << *number << " did not list its windows on the root within 180 s"
        << (window_manager.running() ? "" : "; it has ended");
    // A 600 s buffer spills to its folder.
    TestWindow window = test_window("Display loss window");
    ASSERT_NE(window.id(), 0u) << "the test window was not mapped on :" << *number
                               << (window_manager.running() ? " with openbox running"
                                                            : "; openbox has ended");
    Home home("{\"buffer_seconds\": 600}");
    PrivateBus bus;
    Program app = recording_program(bus, home, "Display loss window");
    // The limits below only guard against a hang: a crowded machine once took
    // longer than a minute to bring the program to recording.
    ASSERT_TRUE(wait_for([&] { return logged(app, "state -> Recording"); }, 180s))
        << "the program did not start recording within 180 s:\n"
        << app.log();
    const fs::path buffer = home.dir / ".cache" / "app.vantrel.desktop" / "buffer";
    ASSERT_TRUE(wait_for([&] { return fs::is_directory(buffer); }, 180s))
        << "no buffer folder within 180 s:\n"
        << app.log();

    // Part files as an unfinished save of the program leaves them, and one of
    // another running writer (this test), which is not the program's to remove.
    fs::create_directories(home.clips());
    const std::string stem = ".Vantrel 2026-12-15 at 09.00.00.mp4.";
    const fs::path own = home.clips() / (stem + std::to_string(app.pid()) + "-1.part");
    const fs::path other = home.clips() / (stem + std::to_string(::getpid()) + "-1.part");
    write_file(own, "unfinished");
    write_file(other, "someone else's");

    const std::vector<pid_t> tree = process_tree(app.pid());
    xvfb.stop();

    const auto status = app.wait_exit(180s);
    ASSERT_TRUE(status) << "the program kept running without its display for 180 s";
    EXPECT_EQ(*status, 1);
    // The line is the program's; a web process that was starting may add its own.
    const std::string expected = "[vantrel] the display connection was lost (:" + *number +
                                 "); the buffer is discarded and the program ends";
    const auto lines = lines_of(app.log());
    EXPECT_EQ(std::count(lines.begin(), lines.end(), expected), 1) << app.log();
    EXPECT_FALSE(fs::exists(buffer));
    EXPECT_FALSE(fs::exists(own));
    EXPECT_TRUE(fs::exists(other));
    EXPECT_TRUE(wait_for([&] { return !any_alive(tree); }, 180s))
        << "a process of the program's tree outlived it by 180 s";
}
