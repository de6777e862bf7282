/*
 * Starts and manages child processes for tests: the constructor builds argument and environment
 * arrays, forks, wires standard input, output and error, and execs the program looked up on PATH.
 * The parent keeps the pid and the read end of the output pipe; running, wait_exit and stop reap
 * the child and store its exit code, with a signal death mapped to 128 plus the signal number.
 * stop sends the chosen signal to the child or its group, escalates to SIGKILL after ten seconds,
 * and runs from the destructor and before move assignment. run and run_and_read run a command to
 * completion and return its output.
 */
#include "tests/support/child.h"

#include "libs/base/fd.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace vantrel::test {
namespace {

// The test's environment with the changes applied, as "NAME=value" strings.
std::vector<std::string> environment_with(const EnvChanges& changes) {
    // vars holds the values and order the first-seen names, so the result keeps the test's order
    // with new names appended; a duplicate name in environ keeps its first value.
    std::map<std::string, std::string> vars;
    std::vector<std::string> order;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string kv = *e;
        const auto eq = kv.find('=');
        if (eq == std::string::npos) {
            continue;
        }
        const std::string name = kv.substr(0, eq);
        if (vars.emplace(name, kv.substr(eq + 1)).second) {
            order.push_back(name);
        }
    }
    // A change with a value sets or adds the name, one without removes it; a removed new name
    // stays in order but is skipped below since vars lacks it.
    for (const auto& [name, value] : changes) {
        if (!vars.contains(name)) {
            order.push_back(name);
        }
        if (value) {
            vars[name] = *value;
        } else {
            vars.erase(name);
        }
    }
    std::vector<std::string> out;
    for (const auto& name : order) {
        if (auto it = vars.find(name); it != vars.end()) {
            out.push_back(name + "=" + it->second);
        }
    }
    return out;
}

// The pointers point into items, which must outlive the result and not be resized; the trailing
// null ends the array as exec requires.
std::vector<char*> c_strings(std::vector<std::string>& items) {
    std::vector<char*> out;
    for (auto& s : items) {
        out.push_back(s.data());
    }
    out.push_back(nullptr);
    return out;
}

// Exit(3) gives 3, death by SIGTERM gives 128 + 15 = 143; a stopped or continued status gives no
// value.
std::optional<int> decode(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return std::nullopt;
}

} // namespace

Child::Child(std::vector<std::string> argv, ChildOptions options)
    : stop_signal_(options.stop_signal), group_(options.own_group) {
    if (argv.empty()) {
        throw std::invalid_argument("a child needs a program");
    }
    // Everything the child needs is made before the fork: between fork and exec
    // only async-signal-safe calls are allowed.
    std::vector<std::string> env = environment_with(options.env);
    auto c_argv = c_strings(argv);
    auto c_env = c_strings(env);
    // Computed before the fork so the child allocates nothing.
    const std::string err_file = options.stderr_file ? options.stderr_file->string() : "/dev/null";
    int out[2] = {-1, -1};
    // Both pipes are close-on-exec; the dup2 copies onto 0 and 1 in the child lose that flag, so
    // only the standard descriptors survive exec.
    if (options.read_stdout && ::pipe2(out, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    int in[2] = {-1, -1};
    if (options.stdin_text && ::pipe2(in, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    // Remembered so the child can tell whether its parent died before prctl took effect.
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
        if (options.own_group) {
            ::setpgid(0, 0);
        }
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // A parent already gone would never send the death signal, so the child ends at once.
        if (::getppid() != parent) {
            ::_exit(127);
        }
        // Descriptors the options do not ask for go to /dev/null.
        const int quiet = ::open("/dev/null", O_RDWR);
        ::dup2(in[0] >= 0 ? in[0] : quiet, 0);
        ::dup2(out[1] >= 0 ? out[1] : quiet, 1);
        const int err = options.stderr_file
                            ? ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)
                            : quiet;
        ::dup2(err >= 0 ? err : quiet, 2);
        ::execvpe(c_argv[0], c_argv.data(), c_env.data());
        ::_exit(127);
    }
    // The parent drops the write end so a read sees end of file once the child exits.
    if (out[1] >= 0) {
        ::close(out[1]);
    }
    // The whole input is written and the pipe closed, so the child sees end of file after it; this
    // runs before the fork check, so the ends are closed on failure too.
    if (in[0] >= 0) {
        ::close(in[0]);
        if (pid_ > 0) {
            // A child that leaves without reading its input is its own affair.
            (void)base::write_all(in[1], base::as_bytes(*options.stdin_text));
        }
        ::close(in[1]);
    }
    if (pid_ < 0) {
        if (out[0] >= 0) {
            ::close(out[0]);
        }
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(errno));
    }
    // Set in both parent and child so the group exists before either the child execs or the parent
    // signals it.
    if (options.own_group) {
        ::setpgid(pid_, pid_);
    }
    stdout_fd_ = out[0];
}

Child::~Child() {
    stop();
}

// The moved-from object gets pid -1 and fd -1, so its destructor's stop does nothing.
Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), stdout_fd_(std::exchange(other.stdout_fd_, -1)),
      stop_signal_(other.stop_signal_), group_(other.group_), status_(other.status_) {}

Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        stop();
        pid_ = std::exchange(other.pid_, -1);
        stdout_fd_ = std::exchange(other.stdout_fd_, -1);
        stop_signal_ = other.stop_signal_;
        group_ = other.group_;
        status_ = other.status_;
    }
    return *this;
}

bool Child::running() {
    // Once a status is stored the child is never polled again.
    if (pid_ <= 0 || status_) {
        return false;
    }
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = decode(status);
        return false;
    }
    return true;
}

// Polls every 10 ms; no value if the child still runs at the limit, otherwise its decoded status,
// which may itself be empty.
std::optional<int> Child::wait_exit(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (running()) {
        if (std::chrono::steady_clock::now() >= end) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status_;
}

// One byte per read so nothing after the newline is taken from the pipe; the newline is dropped.
std::optional<std::string> Child::read_line(std::chrono::milliseconds limit) {
    if (stdout_fd_ < 0) {
        return std::nullopt;
    }
    const auto end = std::chrono::steady_clock::now() + limit;
    std::string line;
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return std::nullopt;
        }
        pollfd p{stdout_fd_, POLLIN, 0};
        // A poll that times out or is interrupted loops back to recheck the time left.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        char c = 0;
        const ssize_t n = ::read(stdout_fd_, &c, 1);
        if (n <= 0) {
            // At end of file a partial last line is returned; an empty one gives no value.
            return line.empty() ? std::nullopt : std::optional(line);
        }
        if (c == '\n') {
            return line;
        }
        line.push_back(c);
    }
}

std::string Child::read_all() {
    std::string out;
    if (stdout_fd_ < 0) {
        return out;
    }
    std::array<char, 65536> buf{};
    ssize_t n = 0;
    // Blocks until every writer closes the pipe, normally when the child exits.
    while ((n = ::read(stdout_fd_, buf.data(), buf.size())) > 0) {
        out.append(buf.data(), static_cast<std::size_t>(n));
    }
    return out;
}

void Child::stop() {
    // The pipe is closed first, so a child still writing to it gets an error instead of blocking
    // on a full pipe while it is being stopped.
    if (stdout_fd_ >= 0) {
        ::close(stdout_fd_);
        stdout_fd_ = -1;
    }
    if (pid_ > 0 && !status_) {
        ::kill(group_ ? -pid_ : pid_, stop_signal_);
        // A child that does not end on its signal within the limit is killed.
        if (!wait_exit(std::chrono::seconds(10))) {
            ::kill(group_ ? -pid_ : pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            status_ = decode(status);
        }
        if (group_) {
            // Helpers the child started and that outlived it.
            ::kill(-pid_, SIGKILL);
        }
    }
    // Cleared even when no signal was sent, so a second stop does nothing.
    pid_ = -1;
}

std::pair<int, std::string> run(const std::string& command) {
    std::string out;
    // The command runs through the shell; only its standard output is captured.
    FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr) {
        return {-1, out};
    }
    std::array<char, 4096> buf{};
    std::size_t n = 0;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) {
        out.append(buf.data(), n);
    }
    const int status = ::pclose(p);
    // A shell ended by a signal, or a failed pclose, gives -1.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

std::optional<std::string> run_and_read(std::vector<std::string> argv) {
    Child child(std::move(argv), ChildOptions().with_stdout());
    std::string out = child.read_all();
    // Reading to the end first keeps the child from blocking on a full pipe; a child still running
    // after five minutes, or one exiting non-zero, gives no value.
    const auto status = child.wait_exit(std::chrono::minutes(5));
    if (!status || *status != 0) {
        return std::nullopt;
    }
    return out;
}

} // namespace vantrel::test
