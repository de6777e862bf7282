#pragma once
// The whole program as whole-program tests and benchmarks start it: the built
// `vantrel` on a private session bus, its standard error in a log file.

#include "tests/support/child.h"
#include "tests/support/private_bus.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantrel::test {

class Program {
  public:
    /// Starts the program with `args` on `bus`; with `config_home`,
    /// XDG_CONFIG_HOME points there; `env` is set on top. It records no test
    /// window unless `env` names one (VANTREL_RECORD_WINDOW). `program` is a
    /// copy of the built one to start in its place, such as an installed one.
    Program(const PrivateBus& bus, std::vector<std::string> args, const std::filesystem::path& log,
            const std::optional<std::filesystem::path>& config_home = std::nullopt,
            std::vector<std::pair<std::string, std::string>> env = {},
            const std::optional<std::filesystem::path>& program = std::nullopt);

    pid_t pid() const { return child_.pid(); }
    bool running() { return child_.running(); }
    /// The exit status, waiting up to `limit`; none while it still runs.
    std::optional<int> wait_exit(std::chrono::milliseconds limit) {
        return child_.wait_exit(limit);
    }
    /// What the program wrote to its standard error so far.
    std::string log() const;

  private:
    std::filesystem::path log_;
    Child child_;
};

} // namespace vantrel::test
