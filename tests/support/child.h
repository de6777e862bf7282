#pragma once
// Child processes of a test: started with the environment and output they
// need, stopped by pid when the test is done with them, and commands whose
// output a test reads.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantrel::test {

/// Variables a child gets on top of the test's environment; no value unsets one.
using EnvChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

/// How a child starts, set up by chaining:
///   ChildOptions().with_env({{"NAME", "value"}}).with_stdout()
struct ChildOptions {
    EnvChanges env;
    /// Written to the child's standard input, which then ends; else /dev/null.
    std::optional<std::string> stdin_text;
    /// Gives the child's standard output to the test (read_line); else /dev/null.
    bool read_stdout = false;
    /// The child's standard error goes to this file (replaced); else /dev/null.
    std::optional<std::filesystem::path> stderr_file;
    /// The child leads a process group of its own, stopped as a whole: for
    /// programs that start helpers of their own.
    bool own_group = false;
    /// The signal that stops it.
    int stop_signal = 15;

    ChildOptions& with_env(EnvChanges changes) {
        env.insert(env.end(), changes.begin(), changes.end());
        return *this;
    }
    ChildOptions& with_stdin(std::string text) {
        stdin_text = std::move(text);
        return *this;
    }
    ChildOptions& with_stdout() {
        read_stdout = true;
        return *this;
    }
    ChildOptions& with_stderr_to(std::filesystem::path file) {
        stderr_file = std::move(file);
        return *this;
    }
    ChildOptions& with_own_group() {
        own_group = true;
        return *this;
    }
    ChildOptions& with_stop_signal(int signal) {
        stop_signal = signal;
        return *this;
    }
};

/// A child process; stopped (its stop signal, then waited for) when it goes.
/// A test that crashes takes its children with it.
class Child {
  public:
    Child() = default;
    /// Starts argv; argv[0] is searched on PATH when it has no slash.
    explicit Child(std::vector<std::string> argv, ChildOptions options = {});
    ~Child();
    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    /// True while the child runs.
    bool running();
    /// The exit status (128 + signal when a signal ended it), waiting up to
    /// `limit`; none while it still runs.
    std::optional<int> wait_exit(std::chrono::milliseconds limit);
    /// One line of the child's standard output, without its line break; none at
    /// its end or after `limit`.
    std::optional<std::string>
    read_line(std::chrono::milliseconds limit = std::chrono::seconds(20));
    /// The rest of the child's standard output, up to its end.
    std::string read_all();
    /// Stops the child now and waits for it.
    void stop();

  private:
    pid_t pid_ = -1;
    int stdout_fd_ = -1;
    int stop_signal_ = 15;
    bool group_ = false;
    std::optional<int> status_;
};

/// Runs a shell command; gives its exit status and its standard output.
std::pair<int, std::string> run(const std::string& command);

/// Runs argv (searched on PATH); gives its standard output when it exits with 0.
std::optional<std::string> run_and_read(std::vector<std::string> argv);

} // namespace vantrel::test
