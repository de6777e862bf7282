#pragma once
// The whole program as tests start it: a private session bus per test and the
// real `vantrel` binary with its standard error in a log file.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vantrel::e2e {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

inline std::string program() {
    return std::string(VANTREL_BUILD_DIR) + "/app/vantrel";
}

// A session bus of the test's own, so the tray watcher and the single
// instance are private to it. With a configuration file, a bus of that kind
// instead (the accessibility bus, for one).
class PrivateBus {
  public:
    explicit PrivateBus(const std::string& config = "") {
        const std::string kind = config.empty() ? "--session" : "--config-file=" + config;
        int out[2];
        EXPECT_EQ(::pipe(out), 0);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            int quiet = ::open("/dev/null", O_WRONLY);
            ::dup2(quiet, 2);
            ::execlp("dbus-daemon", "dbus-daemon", kind.c_str(), "--nofork", "--nopidfile",
                     "--print-address=1", nullptr);
            ::_exit(127);
        }
        ::close(out[1]);
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n') {
            address_ += c;
        }
        ::close(out[0]);
    }
    ~PrivateBus() {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    const std::string& address() const { return address_; }

  private:
    pid_t pid_ = -1;
    std::string address_;
};

class Program {
  public:
    Program(const PrivateBus& bus, std::vector<std::string> args, const fs::path& log,
            const std::optional<fs::path>& config_home = std::nullopt,
            std::vector<std::pair<std::string, std::string>> env = {})
        : log_(log) {
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
            if (config_home) {
                ::setenv("XDG_CONFIG_HOME", config_home->c_str(), 1);
            }
            ::unsetenv("VANTREL_RECORD_WINDOW");
            for (const auto& [key, value] : env) {
                ::setenv(key.c_str(), value.c_str(), 1);
            }
            int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(fd, 2);
            // Nothing of the program may hold the test runner's output open.
            int quiet = ::open("/dev/null", O_WRONLY);
            ::dup2(quiet, 1);
            std::vector<char*> argv;
            std::string prog = program();
            argv.push_back(prog.data());
            for (auto& a : args) {
                argv.push_back(a.data());
            }
            argv.push_back(nullptr);
            ::execv(prog.c_str(), argv.data());
            ::_exit(127);
        }
    }
    ~Program() {
        if (!exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }
    bool running() {
        return !exited_ && ::waitpid(pid_, &status_, WNOHANG) == 0 ? true : (mark(), false);
    }
    // The exit status, waiting up to `timeout`; nothing when still running.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout) {
        auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            if (exited_) {
                return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
            }
            if (::waitpid(pid_, &status_, WNOHANG) == pid_) {
                exited_ = true;
                continue;
            }
            std::this_thread::sleep_for(20ms);
        }
        return std::nullopt;
    }
    std::string log() const {
        std::ifstream in(log_);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

  private:
    void mark() { exited_ = true; }
    pid_t pid_ = -1;
    int status_ = 0;
    bool exited_ = false;
    fs::path log_;
};

} // namespace vantrel::e2e
