// A capture start that never completes: the X server of the capture stops
// answering (SIGSTOP) before the capture's connection is set up. The start
// gives up with code 3 after its limit, and once the server answers again the
// late start ends on its own, with no callback and no thread left behind.

#include "capture_test_util.h"
#include "native/capture.h"
#include "tests/support/wait.h"

#include <dirent.h>
#include <fcntl.h>

#include <cstdlib>

using namespace vantrel::test;

namespace {

// Threads of this process.
int thread_count() {
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/task")) {
        while (dirent* e = ::readdir(d)) {
            n += e->d_name[0] != '.' ? 1 : 0;
        }
        ::closedir(d);
    }
    return n;
}

// Waits until the thread count is `want`, however long a busy machine takes.
bool threads_back_to(int want) {
    return eventually([want] { return thread_count() == want; });
}

// A second X server of its own, stopped and resumed on request, ended on
// destruction.
class SecondServer {
  public:
    SecondServer() {
        int fds[2];
        if (::pipe(fds) != 0) {
            return;
        }
        const std::string fd = std::to_string(fds[1]);
        std::vector<std::string> args = {"Xvfb", "-displayfd", fd,  "-nolisten",
                                         "tcp",  "-screen",    "0", "640x480x24"};
        std::vector<char*> argv;
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addclose(&fa, fds[0]);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        const int rc = posix_spawnp(&pid_, "Xvfb", &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        ::close(fds[1]);
        std::string line;
        char c = 0;
        while (rc == 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') {
            line += c;
        }
        ::close(fds[0]);
        if (rc != 0) {
            pid_ = -1;
        }
        if (!line.empty()) {
            name_ = ":" + line;
        }
    }
    ~SecondServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGCONT);
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    SecondServer(const SecondServer&) = delete;
    SecondServer& operator=(const SecondServer&) = delete;

    const std::string& name() const { return name_; }
    bool pause() {
        int status = 0;
        return ::kill(pid_, SIGSTOP) == 0 && ::waitpid(pid_, &status, WUNTRACED) == pid_ &&
               WIFSTOPPED(status);
    }
    bool resume() { return ::kill(pid_, SIGCONT) == 0; }

  private:
    pid_t pid_ = -1;
    std::string name_;
};

// Points new X connections of this process at another display for a while.
class DisplayVariable {
  public:
    explicit DisplayVariable(const std::string& name) {
        if (const char* d = std::getenv("DISPLAY")) {
            old_ = d;
        }
        ::setenv("DISPLAY", name.c_str(), 1);
    }
    ~DisplayVariable() { restore(); }
    DisplayVariable(const DisplayVariable&) = delete;
    DisplayVariable& operator=(const DisplayVariable&) = delete;
    void restore() {
        if (old_) {
            ::setenv("DISPLAY", old_->c_str(), 1);
        } else {
            ::unsetenv("DISPLAY");
        }
    }

  private:
    std::optional<std::string> old_;
};

TEST(CaptureStart, TimedOutStartLeavesNoCallbackOrThreadBehind) {
    vantrel::native::set_capture_start_limit(2s);
    SecondServer server;
    ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
    ASSERT_TRUE(server.pause());

    const int before = thread_count();
    Collector c;
    std::string message;
    int code = 0;
    {
        DisplayVariable display(server.name());
        const auto began = std::chrono::steady_clock::now();
        ::testing::internal::CaptureStderr();
        code = c.start(nullptr, &message);
        const std::string log = ::testing::internal::GetCapturedStderr();
        const auto took = std::chrono::steady_clock::now() - began;
        EXPECT_EQ(code, 3);
        EXPECT_EQ(message, "timed out starting capture");
        // The start waited its limit, then the stop waited for the stuck thread.
        EXPECT_GE(took, 2s);
        EXPECT_LT(took, 9s);
        EXPECT_NE(log.find("[vantrel] capture thread did not stop within 5 s"), std::string::npos)
            << log;
        // The capture thread still waits for the stopped server.
        EXPECT_EQ(thread_count(), before + 1);
        {
            std::lock_guard g(c.mu);
            c.after_stop = true;
        }
        ASSERT_TRUE(server.resume());
        // The late start finds itself stopped and ends without an encoder.
        EXPECT_TRUE(threads_back_to(before))
            << thread_count() << " threads, " << before << " before";
    }
    std::this_thread::sleep_for(300ms);
    {
        std::lock_guard g(c.mu);
        EXPECT_EQ(c.late_calls, 0);
        EXPECT_TRUE(c.sources.empty());
        EXPECT_TRUE(c.segments.empty());
        EXPECT_TRUE(c.stops.empty());
    }

    // The slot is free: the next start on the desktop's own display runs.
    vantrel::native::set_capture_start_limit(20s);
    Collector next;
    ASSERT_EQ(next.start(nullptr, &message), 0) << message;
    EXPECT_TRUE(next.wait_media(1));
    next.stop();
    {
        std::lock_guard g(next.mu);
        EXPECT_EQ(next.sources.size(), 1u);
        EXPECT_TRUE(next.stops.empty());
    }
    EXPECT_TRUE(threads_back_to(before)) << thread_count() << " threads, " << before << " before";
}

} // namespace
