/*
 * Holds the command table and dispatches each page call to its registered body. `register_command`
 * checks a body against its row and stores it in a mutex-guarded map keyed by name.
 * `invoke_handler` finds the row, copies the registered body, and then runs it in one of four
 * ways: on the calling thread (Sync rows), as a runtime worker task (Waits::Briefly), or posted to
 * the outside pool, either directly or through `NewestSearches` for searches. Every path ends in
 * `run_call`, which reads the arguments by the row, runs the body and answers the reply once,
 * turning any exception into a sentence.
 */
#include "app/commands.h"

#include "app/runtime.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace vantrel::app {

namespace {

using K = CommandKind;
using T = ArgType;

// `find_command` scans these rows in order and takes the first name that matches. Each row's
// argument order is the parameter order a bound body must have.
std::vector<CommandSpec> make_table() {
    return {
        {"retry", K::Sync, {}},
        {"windows", K::Async, {}},
        {"overview", K::Sync, {}},
        {"displays", K::Async, {}},
        {"set_dock", K::Sync, {{"visible", T::Boolean}}},
        {"quit_app", K::Sync, {}},
        {"zip_clip", K::Async, {}},
        {"settings", K::Sync, {}},
        {"hide_app", K::Sync, {{"id", T::String}, {"name", T::String}}},
        {"show_app", K::Sync, {{"id", T::String}}},
        {"save_clip", K::Sync, {{"more", T::Boolean}}},
        {"open_clip", K::Sync, {}},
        {"jira_find", K::Async, {{"typed", T::String}}},
        {"jira_send", K::Async, {{"request", T::Record}}},
        {"review_log", K::Sync, {{"message", T::String}}},
        {"voice_stop", K::Sync, {}},
        {"voice_take", K::Sync, {{"clip", T::String}}},
        {"pick_window", K::Sync, {{"id", T::String}, {"name", T::String}}},
        {"reveal_clip", K::Sync, {}},
        {"review_clip", K::Sync, {}},
        {"review_info", K::Sync, {}},
        {"review_save", K::Async, {{"request", T::Record}}},
        {"jira_status", K::Sync, {}},
        {"github_find", K::Async, {{"repo", T::String}, {"typed", T::String}}},
        {"github_open", K::Sync, {{"address", T::String}}},
        {"github_send", K::Async, {{"request", T::Record}}},
        {"linear_find", K::Async, {{"typed", T::String}}},
        {"linear_open", K::Sync, {{"address", T::String}}},
        {"linear_send", K::Async, {{"request", T::Record}}},
        {"voice_start", K::Async, {{"clip", T::String}, {"offset", T::F64}}},
        {"voice_level", K::Sync, {}},
        {"restart_app", K::Sync, {}},
        {"pick_display", K::Sync, {{"id", T::String}}},
        {"jira_connect",
         K::Async,
         {{"site", T::String}, {"email", T::String}, {"token", T::String}}},
        {"jira_sign_in", K::Async, {}},
        {"update_check", K::Async, {}},
        {"jira_suggest", K::Async, {{"typed", T::String}}},
        {"github_repos", K::Async, {{"query", T::String}}},
        {"linear_teams", K::Async, {}},
        {"voice_status", K::Sync, {}},
        {"set_shortcut", K::Sync, {{"which", T::String}, {"accelerator", T::String}}},
        {"running_apps", K::Sync, {}},
        {"reveal_export", K::Sync, {}},
        {"show_settings", K::Sync, {{"tab", T::OptionalString}}},
        {"update_status", K::Sync, {}},
        {"jira_projects", K::Async, {{"query", T::String}}},
        {"github_status", K::Sync, {}},
        {"linear_status", K::Sync, {}},
        {"voice_discard", K::Sync, {}},
        {"open_licences", K::Sync, {}},
        {"jira_copy_link", K::Sync, {{"key", T::String}}},
        {"github_connect", K::Async, {{"token", T::String}}},
        {"github_suggest", K::Async, {{"repo", T::String}, {"typed", T::String}}},
        {"linear_connect", K::Async, {{"key", T::String}}},
        {"linear_suggest",
         K::Async,
         {{"teamId", T::String}, {"teamKey", T::String}, {"typed", T::String}}},
        {"set_input_mode", K::Sync, {{"mode", T::String}}},
        {"reset_shortcut", K::Sync, {{"which", T::String}}},
        {"jira_disconnect", K::Async, {}},
        {"update_set_auto", K::Sync, {{"enabled", T::Boolean}}},
        {"jira_open_issue", K::Sync, {{"key", T::String}}},
        {"toggle_recording", K::Sync, {}},
        {"jira_choose_site", K::Async, {{"id", T::String}}},
        {"jira_issue_types", K::Async, {{"projectKey", T::String}}},
        {"github_copy_link", K::Sync, {{"address", T::String}}},
        {"linear_copy_link", K::Sync, {{"address", T::String}}},
        {"open_save_folder", K::Sync, {}},
        {"github_disconnect", K::Async, {}},
        {"linear_disconnect", K::Async, {}},
        {"reset_save_folder", K::Sync, {}},
        {"set_zip_with_clip", K::Sync, {{"enabled", T::Boolean}}},
        {"screen_permission", K::Async, {}},
        {"set_buffer_seconds", K::Sync, {{"seconds", T::U64}}},
        {"choose_save_folder", K::Async, {}},
        {"choose_app_to_hide", K::Async, {}},
        {"jira_cancel_sign_in", K::Sync, {}},
        {"voice_open_settings", K::Sync, {}},
        {"open_input_settings", K::Sync, {}},
        {"set_launch_at_login", K::Sync, {{"enabled", T::Boolean}}},
        {"jira_open_token_page", K::Sync, {}},
        {"jira_required_fields", K::Async, {{"projectKey", T::String}, {"issueTypeId", T::String}}},
        {"linear_open_key_page", K::Sync, {}},
        {"open_screen_settings", K::Async, {}},
        {"set_post_roll_seconds", K::Sync, {{"seconds", T::U64}}},
        {"github_open_token_page", K::Sync, {}},
    };
}

// A plugged-in body with what it waits on, and the search it is one of.
struct Registered {
    // Default-constructed when nothing is registered; `result_of` then answers `kCommandNotBuilt`
    // because `run` is empty.
    BoundBody body;
    Waits waits = Waits::Briefly;
    // Non-null only for bodies registered as a `Search`; `invoke_handler` uses it as the key for
    // superseding.
    const char* search = nullptr;
};

// The mutex and the map are function-local statics, built on first use, so they exist for any
// caller whatever the order of static initialisation.
std::mutex& bodies_mutex() {
    static std::mutex mu;
    return mu;
}
std::unordered_map<std::string, Registered>& bodies() {
    static std::unordered_map<std::string, Registered> map;
    return map;
}

// The body of `name` as registered now; an empty body when none is.
Registered registered(const std::string& name) {
    std::lock_guard lock(bodies_mutex());
    auto it = bodies().find(name);
    // Returns a copy, so the lock is released before the body runs, and a later registration does
    // not change a call already dispatched.
    return it != bodies().end() ? it->second : Registered{};
}

// What the reader found, in the words of its mismatch texts.
std::string describe(const nlohmann::json& v) {
    // Examples: `true` gives "boolean `true`", "abc" gives the string with its quotes, 5 gives
    // "integer `5`", 2.5 gives "floating point `2.5`".
    switch (v.type()) {
    case nlohmann::json::value_t::null:
        return "null";
    case nlohmann::json::value_t::boolean:
        return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case nlohmann::json::value_t::string:
        return "string " + v.dump();
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
        return "integer `" + v.dump() + "`";
    case nlohmann::json::value_t::number_float:
        return "floating point `" + v.dump() + "`";
    case nlohmann::json::value_t::array:
        return "sequence";
    case nlohmann::json::value_t::object:
        return "map";
    default:
        return "unsupported value";
    }
}

std::string mismatch(const nlohmann::json& v, const char* expected) {
    // For example, 5 where a string is wanted gives "invalid type: integer `5`, expected a
    // string".
    return "invalid type: " + describe(v) + ", expected " + expected;
}

// Reads one argument of a call by its row's type, or gives the
// "invalid args `{}` for command `{}`: {}" text.
std::expected<ArgValue, std::string> read_arg(const nlohmann::json& args,
                                              const std::string& command, const ArgSpec& spec) {
    const std::string key = spec.key;
    auto invalid = [&](const std::string& reason) {
        return std::unexpected(invalid_args_text(command, key, reason));
    };
    const nlohmann::json* member = nullptr;
    // Arguments that are not an object leave `member` null, so every required key then reads as
    // missing.
    if (args.is_object()) {
        if (auto it = args.find(key); it != args.end()) {
            member = &*it;
        }
    }
    // Only the optional string tolerates a missing key, and it treats an explicit null the same as
    // absence.
    if (spec.type == ArgType::OptionalString) {
        if (member == nullptr || member->is_null()) {
            return ArgValue(std::optional<std::string>{});
        }
        if (!member->is_string()) {
            return invalid(mismatch(*member, "a string"));
        }
        return ArgValue(std::optional<std::string>(member->get<std::string>()));
    }
    // A key that is present but null is not missing: for a String it falls through to "invalid
    // type: null, expected a string".
    if (member == nullptr) {
        return invalid("command " + command + " missing required key " + key);
    }
    const nlohmann::json& v = *member;
    switch (spec.type) {
    case ArgType::String:
        if (!v.is_string()) {
            return invalid(mismatch(v, "a string"));
        }
        return ArgValue(v.get<std::string>());
    case ArgType::Boolean:
        if (!v.is_boolean()) {
            return invalid(mismatch(v, "a boolean"));
        }
        return ArgValue(v.get<bool>());
    case ArgType::U64:
        // Non-negative JSON integers usually parse as unsigned. A signed integer is accepted only
        // when it is at least 0, so -3 gives "invalid value: integer `-3`, expected u64" and 2.5
        // gives the floating point mismatch.
        if (v.is_number_unsigned()) {
            return ArgValue(v.get<std::uint64_t>());
        }
        if (v.is_number_integer()) {
            if (const auto i = v.get<std::int64_t>(); i >= 0) {
                return ArgValue(static_cast<std::uint64_t>(i));
            }
            return invalid("invalid value: integer `" + v.dump() + "`, expected u64");
        }
        return invalid(mismatch(v, "u64"));
    case ArgType::F64:
        // Integers are accepted as well and converted to double, so an offset of 3 reads as 3.0.
        if (!v.is_number()) {
            return invalid(mismatch(v, "f64"));
        }
        return ArgValue(v.get<double>());
    case ArgType::Record:
        // Any JSON value passes here; the record's own `read_request` checks it later in `take`.
        return ArgValue(std::in_place_type<nlohmann::json>, v);
    case ArgType::OptionalString:
        // OptionalString returned above, so this path only leads to the fallback text below.
        break;
    }
    return invalid("unsupported argument type");
}

// Reads the row's arguments in order, then runs the body (or the "not built"
// answer).
CommandResult result_of(const CommandSpec& spec, const BoundBody& body, const CommandCall& call,
                        std::shared_ptr<const std::atomic<bool>> superseded) {
    std::vector<ArgValue> values;
    values.reserve(spec.args.size());
    // Arguments are read before the body is checked, so an unplugged command still reports bad
    // arguments first. The first failing argument ends the reading.
    for (const auto& arg : spec.args) {
        auto value = read_arg(call.args, call.name, arg);
        if (!value) {
            return std::unexpected(value.error());
        }
        values.push_back(std::move(*value));
    }
    if (!body.run) {
        return std::unexpected(std::string(kCommandNotBuilt));
    }
    // `superseded` reaches the body through `CallingWindow`; it is null for calls that are not
    // searches.
    return body.run(spec, CallingWindow{call.window, std::move(superseded)}, values);
}

std::string went_wrong(std::string_view what) {
    return "Something went wrong (" + std::string(what) + ").";
}

// Runs one call and answers its reply once. Whatever the body throws is
// answered too: on a thread of a pool it would end the program.
void run_call(const CommandSpec& spec, const BoundBody& body, const CommandCall& call,
              std::shared_ptr<const std::atomic<bool>> superseded = nullptr) {
    try {
        // If a newer search already answered this reply, this second answer is dropped by
        // `CommandReply::answer`.
        call.reply->answer(result_of(spec, body, call, std::move(superseded)));
    } catch (const std::exception& e) {
        call.reply->answer(std::unexpected(went_wrong(e.what())));
    } catch (...) {
        call.reply->answer(std::unexpected(went_wrong("an unknown failure")));
    }
}

// The newest call of each search from each window, while it waits or runs.
class NewestSearches {
  public:
    // The flag and the reply of one call, kept together so that a newer call can answer and mark
    // the older one.
    struct Call {
        std::shared_ptr<std::atomic<bool>> superseded;
        std::shared_ptr<CommandReply> reply;
    };

    // Makes `reply` the newest call of `search` from `window`; the flag it
    // gets is set when a newer one comes. The call it replaces, if any, is
    // answered and then marked: a running body that ends when it sees its
    // flag answers too late to take the place of that answer.
    std::shared_ptr<std::atomic<bool>> take_place(const std::string& search,
                                                  const std::string& window,
                                                  std::shared_ptr<CommandReply> reply) {
        // Each call gets its own flag; `ended` later uses its identity to tell this call from
        // newer ones.
        auto flag = std::make_shared<std::atomic<bool>>(false);
        std::optional<Call> older;
        {
            std::lock_guard lock(mu_);
            // The key is (search name, window label), so the same search from two windows does not
            // interfere.
            auto [it, added] = newest_.try_emplace({search, window}, Call{flag, reply});
            if (!added) {
                older = std::exchange(it->second, Call{flag, std::move(reply)});
            }
        }
        // Answering happens after the lock is released, so the reply's sink runs without holding
        // `mu_`.
        if (older) {
            older->reply->answer(std::unexpected(std::string(kSearchSuperseded)));
            older->superseded->store(true, std::memory_order_release);
        }
        return flag;
    }

    // The call with this flag has ended: it is forgotten unless a newer one
    // took its place already.
    void ended(const std::string& search, const std::string& window,
               const std::shared_ptr<std::atomic<bool>>& flag) {
        std::lock_guard lock(mu_);
        if (auto it = newest_.find({search, window});
            it != newest_.end() && it->second.superseded == flag) {
            newest_.erase(it);
        }
    }

  private:
    std::mutex mu_;
    std::map<std::pair<std::string, std::string>, Call> newest_;
};

NewestSearches& newest_searches() {
    static NewestSearches searches;
    return searches;
}

} // namespace

const std::vector<CommandSpec>& command_table() {
    // The table is built once, on first use; function-local static initialisation is thread-safe.
    static const std::vector<CommandSpec> table = make_table();
    return table;
}

const CommandSpec* find_command(std::string_view name) {
    for (const auto& spec : command_table()) {
        if (name == spec.name) {
            return &spec;
        }
    }
    return nullptr;
}

bool CommandReply::answer(const CommandResult& result) {
    // `exchange` makes exactly one caller win, even when several threads race; the losers return
    // false and never reach the sink.
    if (done_.exchange(true)) {
        return false;
    }
    // A reply built with an empty sink is still marked done but delivers nothing.
    if (sink_) {
        sink_(result);
    }
    return true;
}

std::string invalid_type_text(const nlohmann::json& value, const char* expected) {
    return mismatch(value, expected);
}

std::string invalid_args_text(std::string_view command, std::string_view key,
                              const std::string& reason) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
           "`: " + reason;
}

bool register_command(std::string_view name, Waits waits, BoundBody body, const char* search) {
    const CommandSpec* spec = find_command(name);
    // A name outside the table changes nothing and skips the checks below.
    if (!spec) {
        return false;
    }
    if (spec->kind == CommandKind::Sync && waits == Waits::Outside) {
        std::fprintf(stderr, "[vantrel] the body of %s waits outside but its row is synchronous\n",
                     spec->name);
        std::fflush(stderr);
        std::abort();
    }
    // For example, the set_buffer_seconds row gives [U64]; a body taking a bool has `takes`
    // [Boolean], so registration aborts.
    std::vector<ArgType> row;
    for (const auto& arg : spec->args) {
        row.push_back(arg.type);
    }
    if (body.takes != row) {
        std::fprintf(stderr,
                     "[vantrel] the body of %s does not take the arguments of its table row\n",
                     spec->name);
        std::fflush(stderr);
        std::abort();
    }
    std::lock_guard lock(bodies_mutex());
    // Assignment by name means a later registration replaces the earlier one.
    bodies()[std::string(name)] = Registered{std::move(body), waits, search};
    return true;
}

bool invoke_handler(CommandCall call) {
    return invoke_handler(std::move(call), Runtime::global());
}

bool invoke_handler(CommandCall call, Runtime& runtime) {
    const CommandSpec* spec = find_command(call.name);
    if (!spec) {
        return false;
    }
    // A name in the table with no body still dispatches by its row; the empty body answers
    // `kCommandNotBuilt`.
    auto [body, waits, search] = registered(call.name);
    if (spec->kind == CommandKind::Sync) {
        // Sync rows always run on the calling thread, whatever `waits` says; registration already
        // refused Sync with Outside.
        run_call(*spec, body, call);
        return true;
    }
    if (waits == Waits::Briefly) {
        runtime.spawn([spec, body = std::move(body), call = std::move(call)] {
            run_call(*spec, body, call);
        });
        return true;
    }
    // The workers are few and the quick commands need them: a body that may
    // wait minutes for the world outside runs on the pool for such waits.
    if (search == nullptr) {
        runtime.outside().post([spec, body = std::move(body), call = std::move(call)] {
            run_call(*spec, body, call);
        });
        return true;
    }
    // The place is taken before posting, so an older call still queued is answered at once and
    // skipped when its task runs.
    auto superseded = newest_searches().take_place(search, call.window, call.reply);
    runtime.outside().post(
        [spec, body = std::move(body), call = std::move(call), search, superseded] {
            // A call whose place was taken while it waited has its answer.
            if (!call.reply->answered()) {
                run_call(*spec, body, call, superseded);
            }
            // Runs whether or not the body ran, so the map never keeps a finished call unless a
            // newer one already replaced it.
            newest_searches().ended(search, call.window, superseded);
        });
    return true;
}

std::string command_not_found_text(std::string_view name) {
    return "Command " + std::string(name) + " not found";
}

Answer number_answer(double value) {
    // JSON has no NaN or infinity, so those become null.
    if (!std::isfinite(value)) {
        return nullptr;
    }
    return value;
}

std::string answer_text(const Answer& answer) {
    // Compact output (indent -1) that replaces invalid UTF-8 instead of throwing, as the default
    // handler would.
    return answer.dump(-1, ' ', false, Answer::error_handler_t::replace);
}

} // namespace vantrel::app
