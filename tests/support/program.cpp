/*
 * Starts the built program, or a given copy, as a child on a private session bus, its standard
 * error in a log file that log() reads back.
 */
#include "tests/support/program.h"

#include "tests/support/paths.h"
#include "tests/support/temp_dir.h"

#include <signal.h>

namespace vantrel::test {

Program::Program(const PrivateBus& bus, std::vector<std::string> args,
                 const std::filesystem::path& log,
                 const std::optional<std::filesystem::path>& config_home,
                 std::vector<std::pair<std::string, std::string>> env,
                 const std::optional<std::filesystem::path>& program)
    : log_(log) {
    // Points the program at the private bus and drops VANTREL_RECORD_WINDOW; entries from `env`
    // are appended after these.
    EnvChanges changes = {{"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                          {"VANTREL_RECORD_WINDOW", std::nullopt}};
    if (config_home) {
        changes.emplace_back("XDG_CONFIG_HOME", config_home->string());
    }
    for (auto& [name, value] : env) {
        changes.emplace_back(std::move(name), std::move(value));
    }
    // The program's path becomes the first argument.
    args.insert(args.begin(), program.value_or(program_path()).string());
    child_ = Child(
        std::move(args),
        ChildOptions().with_env(std::move(changes)).with_stderr_to(log).with_stop_signal(SIGKILL));
}

std::string Program::log() const {
    return read_file(log_);
}

} // namespace vantrel::test
