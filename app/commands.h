#pragma once
// The command table of the pages: every command name with its arguments and
// how it runs, argument reading with the user-facing error texts, and the
// dispatch of one call to a synchronous body or an asynchronous task.
//
// Bodies live in the files of the areas that own them and are plugged in with
// `register_command`; a name of the table whose body has not been plugged in
// answers `kCommandNotBuilt` after its arguments were read.

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::app {

enum class CommandKind { Sync, Async };

/// JSON types an argument may have.
enum class ArgType { String, Boolean, U64, F64, OptionalString, Record };

struct ArgSpec {
    const char* key;
    ArgType type;
};

struct CommandSpec {
    const char* name;
    CommandKind kind;
    std::vector<ArgSpec> args;
};

/// The whole table, in the order the names are tried.
const std::vector<CommandSpec>& command_table();
/// The table row of `name` (byte-for-byte), or null.
const CommandSpec* find_command(std::string_view name);

/// The answer given to a command whose body is not part of this build.
inline constexpr const char* kCommandNotBuilt = "This part of Vantrel isn't available yet.";

/// A command's answer. Records keep their members in the order they were
/// written: the pages receive them in that order.
using Answer = nlohmann::ordered_json;

/// A command's result: a JSON value, or a user sentence as the failure.
using CommandResult = std::expected<Answer, std::string>;

/// The one-shot answer channel of one call. The first answer wins; later ones
/// are dropped. The sink runs on the thread that answers.
class CommandReply {
  public:
    using Sink = std::function<void(const CommandResult&)>;
    explicit CommandReply(Sink sink) : sink_(std::move(sink)) {}
    /// True when this call delivered the answer.
    bool answer(const CommandResult& result);
    bool answered() const { return done_.load(); }

  private:
    Sink sink_;
    std::atomic<bool> done_{false};
};

/// One call of a page: name, arguments object, calling window's label, reply.
struct CommandCall {
    std::string name;
    nlohmann::json args;
    std::string window;
    std::shared_ptr<CommandReply> reply;
};

/// Reads the arguments of one call. Every reader gives the value or the
/// "invalid args `{}` for command `{}`: {}" text.
class CommandArgs {
  public:
    CommandArgs(std::string command, const nlohmann::json& args, std::string window)
        : command_(std::move(command)), args_(args), window_(std::move(window)) {}
    std::expected<std::string, std::string> string(const char* key) const;
    std::expected<bool, std::string> boolean(const char* key) const;
    std::expected<std::uint64_t, std::string> u64(const char* key) const;
    std::expected<double, std::string> f64(const char* key) const;
    std::expected<std::optional<std::string>, std::string> optional_string(const char* key) const;
    /// The member itself, for request records that their own readers decode.
    std::expected<nlohmann::json, std::string> record(const char* key) const;
    /// The label of the window whose page made the call.
    const std::string& window() const { return window_; }
    const std::string& command() const { return command_; }
    const nlohmann::json& raw() const { return args_; }

  private:
    std::expected<const nlohmann::json*, std::string> member(const char* key) const;
    std::string invalid(const char* key, const std::string& reason) const;
    std::string command_;
    const nlohmann::json& args_;
    std::string window_;
};

/// The reader's words for a value of the wrong type:
/// "invalid type: {what was found}, expected {expected}".
std::string invalid_type_text(const nlohmann::json& value, const char* expected);
/// "invalid args `{key}` for command `{command}`: {reason}".
std::string invalid_args_text(std::string_view command, std::string_view key,
                              const std::string& reason);

/// A command body; called after every argument of its row read well.
using CommandBody = std::function<CommandResult(const CommandArgs&)>;

/// Plugs in the body of a table name. Returns false (and changes nothing) for
/// a name outside the table; a later registration replaces an earlier one.
bool register_command(std::string_view name, CommandBody body);

/// Handles one call: false when the name is not in the table (the caller then
/// rejects with `command_not_found_text`); otherwise runs it — a synchronous
/// body at once on this thread, an asynchronous one as a task of the runtime —
/// and answers true.
bool invoke_handler(CommandCall call);

/// "Command {} not found".
std::string command_not_found_text(std::string_view name);

/// Text form of a number for answers: non-finite numbers become null.
Answer number_answer(double value);

/// The JSON text of an answer as the pages receive it: compact, members in
/// their written order, bytes that are not UTF-8 replaced.
std::string answer_text(const Answer& answer);

} // namespace vantrel::app
