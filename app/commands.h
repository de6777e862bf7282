#pragma once
// The command table of the pages: every command name with its arguments and
// how it runs, argument reading with the user-facing error texts, and the
// dispatch of one call to a synchronous body or an asynchronous task.
//
// The dispatch reads the arguments by the row and hands them to the body as
// typed values. Bodies live in the files of the areas that own them and are
// plugged in with `register_command`; a name of the table whose body has not
// been plugged in answers `kCommandNotBuilt` after its arguments were read.
//
// An asynchronous body runs on one of the runtime's few workers unless it was
// registered as one that waits on the world outside the program (`Waits`):
// such a body runs on the runtime's pool for those waits, so that a sign-in
// waiting for the browser or a send waiting for its upload never keeps the
// quick commands, which the pages call all the time, waiting for a worker.
// That pool has a bound (kOutsideThreads); a call beyond it waits its turn.
// A search that the pages repeat as the user types (`Search`) takes the place
// of the same search's older call from the same window, so a stalled tracker
// costs one search at a time rather than one for each pause in the typing.
//
// A body that throws answers "Something went wrong (...)." on whichever
// thread it runs.

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace vantrel::app {

enum class CommandKind { Sync, Async };

/// What an asynchronous body waits on, which decides the thread it runs on.
enum class Waits {
    /// Work on this machine that ends soon: a worker of the runtime.
    Briefly,
    /// The world outside the program, for as long as that takes: a server, a
    /// browser, a download, the microphone's question or a dialog the user
    /// answers. A thread of the runtime's pool for such waits, which has a
    /// bound: beyond it, a call waits until one of those threads is free.
    Outside,
};

/// A search that a page repeats as the user types: it waits outside, and a
/// newer call of the same search from the same window takes the place of an
/// older one still waiting or running. The older call is answered
/// `kSearchSuperseded` at once (the pages number their requests and drop
/// such an answer); it does not start when it had not yet, and its
/// `CallingWindow::superseded` is set, which ends its requests.
struct Search {
    /// The name the commands of one search share (one page's lookup may call
    /// either of them), e.g. "github issue" for github_find and github_suggest.
    const char* name;
};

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

/// The answer of a search whose place a newer call of it took.
inline constexpr const char* kSearchSuperseded = "A newer search took the place of this one.";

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

/// One argument's value as its row reads it; the alternatives stand in the
/// order of ArgType (a request record stays JSON for its own reader).
using ArgValue = std::variant<std::string, bool, std::uint64_t, double, std::optional<std::string>,
                              nlohmann::json>;

/// The window whose page made the call. A body that needs it takes it as its
/// first parameter.
struct CallingWindow {
    std::string label;
    /// Set once a newer call of the same search from this window took this
    /// call's place (a `Search` only; otherwise null): the call has been
    /// answered, and its requests should end (http::Request::cancel).
    std::shared_ptr<const std::atomic<bool>> superseded{};
};

/// A command body with the argument types it takes. `run` gets the row, the
/// caller and the values its row read.
struct BoundBody {
    std::vector<ArgType> takes;
    std::function<CommandResult(const CommandSpec&, const CallingWindow&, std::vector<ArgValue>&)>
        run;
};

/// The reader's words for a value of the wrong type:
/// "invalid type: {what was found}, expected {expected}".
std::string invalid_type_text(const nlohmann::json& value, const char* expected);
/// "invalid args `{key}` for command `{command}`: {reason}".
std::string invalid_args_text(std::string_view command, std::string_view key,
                              const std::string& reason);

namespace detail {

template <typename F> struct Callable : Callable<decltype(&F::operator())> {};
template <typename C, typename R, typename... A> struct Callable<R (C::*)(A...) const> {
    using Params = std::tuple<A...>;
};
template <typename C, typename R, typename... A> struct Callable<R (C::*)(A...)> {
    using Params = std::tuple<A...>;
};
template <typename R, typename... A> struct Callable<R (*)(A...)> {
    using Params = std::tuple<A...>;
};

template <typename T> inline constexpr bool kIsExpected = false;
template <typename T, typename E> inline constexpr bool kIsExpected<std::expected<T, E>> = true;

template <typename T>
inline constexpr bool kIsPlain =
    std::is_same_v<T, std::string> || std::is_same_v<T, bool> || std::is_same_v<T, std::uint64_t> ||
    std::is_same_v<T, double> || std::is_same_v<T, std::optional<std::string>> ||
    std::is_same_v<T, nlohmann::json>;

template <typename P> constexpr ArgType arg_type() {
    using T = std::remove_cvref_t<P>;
    if constexpr (std::is_same_v<T, std::string>) {
        return ArgType::String;
    } else if constexpr (std::is_same_v<T, bool>) {
        return ArgType::Boolean;
    } else if constexpr (std::is_same_v<T, std::uint64_t>) {
        return ArgType::U64;
    } else if constexpr (std::is_same_v<T, double>) {
        return ArgType::F64;
    } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
        return ArgType::OptionalString;
    } else {
        return ArgType::Record;
    }
}

// One parameter's value: the value itself, or a request record read by its
// own reader, `read_request(json, std::type_identity<R>)`, found beside R.
template <typename P>
std::expected<std::remove_cvref_t<P>, std::string> take(ArgValue& value, const CommandSpec& row,
                                                        std::size_t index) {
    using T = std::remove_cvref_t<P>;
    if constexpr (kIsPlain<T>) {
        return std::get<T>(std::move(value));
    } else {
        auto read = read_request(std::get<nlohmann::json>(value), std::type_identity<T>{});
        if (!read) {
            return std::unexpected(invalid_args_text(row.name, row.args[index].key, read.error()));
        }
        return std::move(*read);
    }
}

// The body's result by the answer conventions.
template <typename Call> CommandResult answer_of(Call&& call) {
    using R = std::invoke_result_t<Call>;
    if constexpr (std::is_void_v<R>) {
        call();
        return Answer(nullptr);
    } else if constexpr (std::is_same_v<R, CommandResult>) {
        return call();
    } else if constexpr (kIsExpected<R>) {
        R result = call();
        if (!result) {
            return std::unexpected(std::string(std::move(result.error())));
        }
        if constexpr (std::is_void_v<typename R::value_type>) {
            return Answer(nullptr);
        } else {
            return Answer(std::move(*result));
        }
    } else {
        return Answer(call());
    }
}

template <bool kWithWindow, typename F, typename... A, std::size_t... I>
BoundBody bind(F body, std::tuple<A...>*, std::index_sequence<I...>) {
    return {{arg_type<A>()...},
            [body = std::move(body)](const CommandSpec& row, const CallingWindow& from,
                                     std::vector<ArgValue>& values) -> CommandResult {
                std::tuple<std::optional<std::remove_cvref_t<A>>...> taken;
                std::string error;
                [[maybe_unused]] auto take_one = [&](auto& into, std::size_t index, auto param) {
                    using P = typename decltype(param)::type;
                    if (!error.empty()) {
                        return;
                    }
                    if (auto value = take<P>(values[index], row, index)) {
                        into = std::move(*value);
                    } else {
                        error = value.error();
                    }
                };
                (take_one(std::get<I>(taken), I, std::type_identity<A>{}), ...);
                if (!error.empty()) {
                    return std::unexpected(error);
                }
                return answer_of([&]() -> decltype(auto) {
                    if constexpr (kWithWindow) {
                        return body(from, std::move(*std::get<I>(taken))...);
                    } else {
                        return body(std::move(*std::get<I>(taken))...);
                    }
                });
            }};
}

template <typename Params> inline constexpr bool kTakesWindow = false;
template <typename First, typename... Rest>
inline constexpr bool kTakesWindow<std::tuple<First, Rest...>> =
    std::is_same_v<std::remove_cvref_t<First>, CallingWindow>;

template <typename First, typename... Rest>
std::tuple<Rest...>* rest_of(std::tuple<First, Rest...>*);

} // namespace detail

/// Binds a body to its arguments: a callable whose parameters are the row's
/// arguments in the row's order, as std::string, bool, std::uint64_t, double,
/// std::optional<std::string> or, for a request record, the record's type
/// (read by the `read_request` declared beside it), optionally after a
/// CallingWindow. It returns a CommandResult, nothing (null), a
/// std::expected<void, std::string> (null or the sentence), or a value that
/// converts to an Answer.
template <typename F> BoundBody bind_body(F body) {
    using Params = typename detail::Callable<F>::Params;
    constexpr std::size_t n = std::tuple_size_v<Params>;
    if constexpr (detail::kTakesWindow<Params>) {
        using Rest =
            std::remove_pointer_t<decltype(detail::rest_of(static_cast<Params*>(nullptr)))>;
        return detail::bind<true>(std::move(body), static_cast<Rest*>(nullptr),
                                  std::make_index_sequence<n - 1>{});
    } else {
        return detail::bind<false>(std::move(body), static_cast<Params*>(nullptr),
                                   std::make_index_sequence<n>{});
    }
}

/// Plugs in the body of a table name, with what it waits on; a later
/// registration replaces an earlier one. False (nothing changes) for a name
/// outside the table. A body whose parameters are not the row's arguments, or
/// a synchronous row's body said to wait outside, stops the process: the
/// program was built wrong. `search` names the `Search` the body is one of
/// (its waits then Outside), or is null; the overloads below give it.
bool register_command(std::string_view name, Waits waits, BoundBody body,
                      const char* search = nullptr);
inline bool register_command(std::string_view name, BoundBody body) {
    return register_command(name, Waits::Briefly, std::move(body));
}
template <typename F> bool register_command(std::string_view name, F body) {
    return register_command(name, Waits::Briefly, bind_body(std::move(body)));
}
template <typename F> bool register_command(std::string_view name, Waits waits, F body) {
    return register_command(name, waits, bind_body(std::move(body)));
}
/// Plugs in the body of a search (a `Waits::Outside` body whose calls take
/// each other's place).
inline bool register_command(std::string_view name, Search search, BoundBody body) {
    return register_command(name, Waits::Outside, std::move(body), search.name);
}
template <typename F> bool register_command(std::string_view name, Search search, F body) {
    return register_command(name, search, bind_body(std::move(body)));
}

class Runtime;

/// Handles one call: false when the name is not in the table (the caller then
/// rejects with `command_not_found_text`); otherwise runs it — a synchronous
/// body at once on this thread, an asynchronous one as a task of the runtime's
/// workers, or of its pool for outside waits when it waits outside — and
/// answers true.
bool invoke_handler(CommandCall call);
/// The same with the pools of `runtime` (the program's is Runtime::global()).
bool invoke_handler(CommandCall call, Runtime& runtime);

/// "Command {} not found".
std::string command_not_found_text(std::string_view name);

/// Text form of a number for answers: non-finite numbers become null.
Answer number_answer(double value);

/// The JSON text of an answer as the pages receive it: compact, members in
/// their written order, bytes that are not UTF-8 replaced.
std::string answer_text(const Answer& answer);

} // namespace vantrel::app
