#include "app/commands.h"
#include "app/runtime.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <future>
#include <set>
#include <thread>

using namespace vantrel::app;
using nlohmann::json;

namespace {

// Calls `name` with `args` and waits for the one answer.
struct Outcome {
    bool handled;
    CommandResult result;
    int answers;
    std::thread::id thread;
};

Outcome call(const std::string& name, json args) {
    auto count = std::make_shared<std::atomic<int>>(0);
    auto promise = std::make_shared<std::promise<std::pair<CommandResult, std::thread::id>>>();
    auto reply = std::make_shared<CommandReply>([count, promise](const CommandResult& r) {
        if (count->fetch_add(1) == 0) {
            promise->set_value({r, std::this_thread::get_id()});
        }
    });
    bool handled = invoke_handler({name, std::move(args), "main", reply});
    if (!handled) {
        return {false, std::unexpected(std::string()), count->load(), {}};
    }
    auto fut = promise->get_future();
    // Only a guard against a hang: a body on the runtime may wait long for a
    // worker on a busy machine.
    EXPECT_EQ(fut.wait_for(std::chrono::seconds(120)), std::future_status::ready)
        << "waited 120 s for the answer to " << name;
    auto [result, thread] = fut.get();
    // A second answer would come right after the first: a short pause before
    // counting, which a slow machine can make weaker but never wrong.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return {true, result, count->load(), thread};
}

// Starts a call on `runtime`; its answer once it comes.
std::future<CommandResult> start_call(Runtime& runtime, const std::string& name,
                                      json args = json::object(),
                                      const std::string& window = "main") {
    auto promise = std::make_shared<std::promise<CommandResult>>();
    auto answer = promise->get_future();
    auto reply = std::make_shared<CommandReply>(
        [promise](const CommandResult& r) { promise->set_value(r); });
    EXPECT_TRUE(invoke_handler({name, std::move(args), window, reply}, runtime));
    return answer;
}

// Where held bodies wait until the test lets them go. It is made before the
// runtime whose threads wait at it; an OnExit made after the runtime opens it,
// so a test that ends early (a failed ASSERT) lets them go instead of hanging
// in the runtime's destructor.
class Gate {
  public:
    void open() {
        std::call_once(opened_, [this] { promise_.set_value(); });
    }
    void wait() const { future_.wait(); }

  private:
    std::promise<void> promise_;
    std::shared_future<void> future_ = promise_.get_future().share();
    std::once_flag opened_;
};

struct OnExit {
    std::function<void()> run;
    ~OnExit() { run(); }
};

} // namespace

TEST(CommandTable, HoldsEveryNameOnceWithItsKind) {
    const auto& table = command_table();
    EXPECT_EQ(table.size(), 84u);
    std::set<std::string> names;
    std::size_t last_length = 0;
    for (const auto& spec : table) {
        EXPECT_TRUE(names.insert(spec.name).second) << spec.name;
        // Rows are grouped by the byte length of the name.
        EXPECT_GE(std::string(spec.name).size(), last_length) << spec.name;
        last_length = std::string(spec.name).size();
    }
    struct Row {
        const char* name;
        CommandKind kind;
        std::size_t args;
    };
    for (Row row :
         {Row{"overview", CommandKind::Sync, 0}, Row{"windows", CommandKind::Async, 0},
          Row{"voice_start", CommandKind::Async, 2}, Row{"linear_suggest", CommandKind::Async, 3},
          Row{"set_post_roll_seconds", CommandKind::Sync, 1},
          Row{"github_open_token_page", CommandKind::Sync, 0},
          Row{"review_save", CommandKind::Async, 1}}) {
        const CommandSpec* spec = find_command(row.name);
        ASSERT_NE(spec, nullptr) << row.name;
        EXPECT_EQ(spec->kind, row.kind) << row.name;
        EXPECT_EQ(spec->args.size(), row.args) << row.name;
    }
}

TEST(CommandDispatch, UnknownNamesAreNotHandled) {
    for (const char* name : {"Overview", "overview ", "nothing", ""}) {
        auto out = call(name, json::object());
        EXPECT_FALSE(out.handled) << name;
        EXPECT_EQ(out.answers, 0) << name;
    }
    EXPECT_EQ(command_not_found_text("Overview"), "Command Overview not found");
}

TEST(CommandDispatch, ArgumentErrorsNameKeyCommandAndReason) {
    std::atomic<int> runs{0};
    ASSERT_TRUE(register_command("set_buffer_seconds", [&](std::uint64_t seconds) {
        runs++;
        return seconds;
    }));
    ASSERT_TRUE(register_command("voice_start", [&](const std::string& clip, double offset) {
        runs++;
        return Answer{{"clip", clip}, {"offset", offset}};
    }));
    struct Case {
        const char* name;
        json args;
        std::string error;
    };
    const std::string prefix = "invalid args `seconds` for command `set_buffer_seconds`: ";
    std::vector<Case> cases = {
        {"set_buffer_seconds", json::object(),
         prefix + "command set_buffer_seconds missing required key seconds"},
        {"set_buffer_seconds", json::array(),
         prefix + "command set_buffer_seconds missing required key seconds"},
        {"set_buffer_seconds",
         {{"seconds", "60"}},
         prefix + "invalid type: string \"60\", expected u64"},
        {"set_buffer_seconds",
         {{"seconds", -5}},
         prefix + "invalid value: integer `-5`, expected u64"},
        {"set_buffer_seconds",
         {{"seconds", 1.5}},
         prefix + "invalid type: floating point `1.5`, expected u64"},
        {"set_buffer_seconds",
         {{"Seconds", 60}},
         prefix + "command set_buffer_seconds missing required key seconds"},
        {"voice_start",
         {{"offset", 3}},
         "invalid args `clip` for command `voice_start`: command voice_start missing required key "
         "clip"},
        {"voice_start",
         {{"clip", nullptr}, {"offset", 3}},
         "invalid args `clip` for command `voice_start`: invalid type: null, expected a string"},
        {"voice_start",
         {{"clip", "a"}, {"offset", "3"}},
         "invalid args `offset` for command `voice_start`: invalid type: string \"3\", expected "
         "f64"},
        {"set_dock",
         {{"visible", 1}},
         "invalid args `visible` for command `set_dock`: invalid type: integer `1`, expected a "
         "boolean"},
        {"show_settings",
         {{"tab", 5}},
         "invalid args `tab` for command `show_settings`: invalid type: integer `5`, expected a "
         "string"},
    };
    for (const auto& c : cases) {
        auto out = call(c.name, c.args);
        ASSERT_TRUE(out.handled) << c.name;
        ASSERT_FALSE(out.result.has_value()) << c.args.dump();
        EXPECT_EQ(out.result.error(), c.error) << c.args.dump();
        EXPECT_EQ(out.answers, 1);
    }
    EXPECT_EQ(runs.load(), 0) << "no body runs after an argument error";

    auto ok = call("set_buffer_seconds", {{"seconds", 60}, {"extra", true}});
    ASSERT_TRUE(ok.result.has_value());
    EXPECT_EQ(*ok.result, json(60));
    auto offset = call("voice_start", {{"clip", "c.mp4"}, {"offset", 3}});
    ASSERT_TRUE(offset.result.has_value());
    EXPECT_TRUE((*offset.result)["offset"].is_number_float());
    EXPECT_DOUBLE_EQ((*offset.result)["offset"].get<double>(), 3.0);
}

TEST(CommandDispatch, OptionalStringTakesMissingAndNullAsNone) {
    ASSERT_TRUE(register_command(
        "show_settings", [](std::optional<std::string> tab) { return tab.value_or("none"); }));
    EXPECT_EQ(*call("show_settings", json::object()).result, json("none"));
    EXPECT_EQ(*call("show_settings", {{"tab", nullptr}}).result, json("none"));
    EXPECT_EQ(*call("show_settings", {{"tab", "jira"}}).result, json("jira"));
}

TEST(CommandDispatch, SyncRunsHereAsyncOnTheRuntimeEachAnsweredOnce) {
    ASSERT_TRUE(register_command("overview", [](const CallingWindow& from) {
        return Answer{{"window", from.label}};
    }));
    std::promise<void> release;
    auto gate = release.get_future().share();
    ASSERT_TRUE(register_command("windows", [gate]() -> CommandResult {
        gate.wait();
        return json::array({"w"});
    }));
    auto sync = call("overview", json::object());
    EXPECT_EQ(sync.thread, std::this_thread::get_id());
    EXPECT_EQ((*sync.result)["window"], "main");

    // The handler returns before the asynchronous body has finished.
    std::atomic<int> answers{0};
    auto reply = std::make_shared<CommandReply>([&](const CommandResult&) { answers++; });
    EXPECT_TRUE(invoke_handler({"windows", json::object(), "main", reply}));
    // Nothing may answer while the body is held: a short pause to let a wrong
    // answer show.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(answers.load(), 0);
    release.set_value();
    EXPECT_TRUE(
        vantrel::test::eventually([&] { return answers.load() > 0; }, std::chrono::seconds(120)))
        << "waited 120 s for the released body's answer";
    EXPECT_EQ(answers.load(), 1);
    EXPECT_FALSE(reply->answer(json(nullptr))) << "a reply is used once";
    EXPECT_EQ(answers.load(), 1);
}

TEST(CommandDispatch, BodiesThatWaitOutsideLeaveTheWorkersFreeAndWaitTheirTurnPastTheBound) {
    Gate release;
    std::atomic<int> entered{0};
    ASSERT_TRUE(register_command("update_check", Waits::Outside, [&release, &entered] {
        ++entered;
        release.wait();
        return "checked";
    }));
    ASSERT_TRUE(register_command("displays", [] { return "quick"; }));
    // One worker, and two threads for the waits outside.
    Runtime runtime(1, 4, 2);
    const OnExit let_go{[&] { release.open(); }};
    // More held than there are workers and than the pool for them has threads.
    std::vector<std::future<CommandResult>> held;
    for (int i = 0; i < 5; ++i) {
        held.push_back(start_call(runtime, "update_check"));
    }
    auto quick = start_call(runtime, "displays");
    ASSERT_EQ(quick.wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << "the quick command waited for a worker";
    EXPECT_EQ(*quick.get(), json("quick"));
    EXPECT_TRUE(
        vantrel::test::eventually([&] { return entered.load() == 2; }, std::chrono::seconds(60)))
        << "waited for two held bodies to run";
    EXPECT_EQ(runtime.outside().thread_count(), 2u);
    EXPECT_EQ(held[0].wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    release.open();
    // The calls past the bound waited their turn, and each ran.
    for (auto& answer : held) {
        ASSERT_EQ(answer.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        EXPECT_EQ(*answer.get(), json("checked"));
    }
    EXPECT_EQ(entered.load(), 5);
    EXPECT_EQ(runtime.outside().thread_count(), 2u);
}

TEST(CommandDispatch, ABodyThatThrowsAnswersOnEveryThreadItMayRunOn) {
    Runtime runtime(1, 4, 2);
    struct Path {
        const char* name; // a synchronous row, a worker's, one waiting outside, a search
        std::function<bool(BoundBody)> plug;
    };
    const Path paths[] = {
        {"overview", [](BoundBody b) { return register_command("overview", std::move(b)); }},
        {"windows", [](BoundBody b) { return register_command("windows", std::move(b)); }},
        {"update_check",
         [](BoundBody b) {
             return register_command("update_check", Waits::Outside, std::move(b));
         }},
        {"linear_teams",
         [](BoundBody b) {
             return register_command("linear_teams", Search{"test"}, std::move(b));
         }},
    };
    struct Throw {
        std::function<void()> raise;
        std::string answer;
    };
    const Throw throws[] = {
        {[] { throw std::bad_alloc(); }, "Something went wrong (std::bad_alloc)."},
        {[] { throw std::runtime_error("the disk is full"); },
         "Something went wrong (the disk is full)."},
        {[] { throw 42; }, "Something went wrong (an unknown failure)."},
    };
    for (const auto& path : paths) {
        for (const auto& t : throws) {
            ASSERT_TRUE(path.plug(bind_body([&t]() -> CommandResult {
                t.raise();
                return json("not reached");
            })));
            auto answer = start_call(runtime, path.name);
            ASSERT_EQ(answer.wait_for(std::chrono::seconds(60)), std::future_status::ready)
                << path.name << " gave no answer";
            auto result = answer.get();
            ASSERT_FALSE(result.has_value()) << path.name;
            EXPECT_EQ(result.error(), t.answer) << path.name;
        }
        // The thread it threw on lives on and takes the next call.
        ASSERT_TRUE(path.plug(bind_body([] { return "fine"; })));
        auto next = start_call(runtime, path.name);
        ASSERT_EQ(next.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        EXPECT_EQ(*next.get(), json("fine")) << path.name;
    }
}

TEST(CommandDispatch, ANewerSearchFromTheSameWindowTakesTheOlderOnesPlace) {
    // The bodies of one search: each records the text it ran for, then waits
    // until released or until a newer call takes its place.
    std::mutex mu;
    std::vector<std::string> ran;
    std::map<std::string, std::shared_ptr<const std::atomic<bool>>> flags; // by text
    std::atomic<bool> released{false};
    auto body = [&](const CallingWindow& from, const std::string& typed) -> CommandResult {
        {
            std::lock_guard lock(mu);
            ran.push_back(from.label + " " + typed);
            flags[from.label + " " + typed] = from.superseded;
        }
        while (!released.load() && !from.superseded->load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return json(from.superseded->load() ? "ended early" : "found " + typed);
    };
    ASSERT_TRUE(register_command("jira_find", Search{"ticket"}, body));
    ASSERT_TRUE(register_command("jira_suggest", Search{"ticket"}, body));
    Gate blocker_gate;
    ASSERT_TRUE(register_command("update_check", Waits::Outside, [&blocker_gate] {
        blocker_gate.wait();
        return "checked";
    }));
    auto ran_so_far = [&] {
        std::lock_guard lock(mu);
        return ran;
    };
    auto text_of = [](std::future<CommandResult>& answer) {
        if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            return std::string("no answer");
        }
        auto result = answer.get();
        return result ? result->dump() : result.error();
    };
    // One thread for the waits outside, taken by a held check: the searches queue.
    Runtime runtime(1, 4, 1);
    const OnExit let_go{[&] {
        released = true;
        blocker_gate.open();
    }};
    auto blocker = start_call(runtime, "update_check");
    auto first = start_call(runtime, "jira_suggest", {{"typed", "cr"}}, "review");
    // The second call's answer, and whether its body had been told to end by then.
    auto second_answered = std::make_shared<std::promise<std::pair<CommandResult, bool>>>();
    auto second = second_answered->get_future();
    EXPECT_TRUE(invoke_handler(
        {"jira_find",
         {{"typed", "ABC-1"}},
         "review",
         std::make_shared<CommandReply>([&, second_answered](const CommandResult& r) {
             std::lock_guard lock(mu);
             const auto flag = flags["review ABC-1"];
             second_answered->set_value({r, flag != nullptr && flag->load()});
         })},
        runtime));
    auto other = start_call(runtime, "jira_suggest", {{"typed", "crash"}}, "settings");
    // A queued call whose place was taken is answered at once and never runs.
    EXPECT_EQ(text_of(first), kSearchSuperseded);
    EXPECT_EQ(second.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    blocker_gate.open();
    EXPECT_EQ(*blocker.get(), json("checked"));
    // The newest call runs; the other window's is no concern of it.
    EXPECT_TRUE(vantrel::test::eventually([&] { return ran_so_far().size() == 1; },
                                          std::chrono::seconds(60)));
    EXPECT_EQ(ran_so_far(), std::vector<std::string>{"review ABC-1"});

    // A running call whose place is taken is answered at once, and then its
    // body sees the flag that ends its requests: a body that ends at once can
    // never answer in the place of "replaced". Only then is the one thread
    // free for the other window's call.
    auto third = start_call(runtime, "jira_suggest", {{"typed", "crash"}}, "review");
    ASSERT_EQ(second.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    const auto [second_result, flag_seen] = second.get();
    EXPECT_EQ(second_result.has_value() ? second_result->dump() : second_result.error(),
              kSearchSuperseded);
    EXPECT_FALSE(flag_seen) << "the body was told to end before the call was answered";
    EXPECT_TRUE(vantrel::test::eventually([&] { return ran_so_far().size() == 2; },
                                          std::chrono::seconds(60)))
        << "waited for the older call to end and the other window's to start";
    released = true;
    ASSERT_EQ(third.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(*third.get(), json("found crash"));
    ASSERT_EQ(other.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(*other.get(), json("found crash"));
    EXPECT_EQ(ran_so_far(),
              (std::vector<std::string>{"review ABC-1", "settings crash", "review crash"}));
}

TEST(CommandDispatch, ResultsAndFailuresKeepTheirShape) {
    using Done = std::expected<void, std::string>;
    bool ran = false;
    ASSERT_TRUE(register_command("retry", [&] { ran = true; }));
    ASSERT_TRUE(register_command(
        "voice_level", [] { return number_answer(std::numeric_limits<double>::infinity()); }));
    ASSERT_TRUE(register_command("open_save_folder", []() -> Done {
        return std::unexpected(std::string("There is no folder to open."));
    }));
    ASSERT_TRUE(register_command("open_clip", []() -> Done { return {}; }));
    ASSERT_TRUE(register_command("running_apps", [] {
        return std::expected<Answer, std::string>(Answer{{"b", 1}, {"a", 2}});
    }));
    ASSERT_TRUE(register_command("set_dock", [](bool visible) { return !visible; }));
    EXPECT_EQ(answer_text(*call("retry", json::object()).result), "null");
    EXPECT_TRUE(ran);
    EXPECT_EQ(answer_text(*call("voice_level", json::object()).result), "null");
    EXPECT_EQ(call("open_save_folder", json::object()).result.error(),
              "There is no folder to open.");
    EXPECT_EQ(answer_text(*call("open_clip", json::object()).result), "null");
    EXPECT_EQ(answer_text(*call("running_apps", json::object()).result), R"({"b":1,"a":2})");
    EXPECT_EQ(answer_text(*call("set_dock", {{"visible", true}}).result), "false");
    // A name of the table without a body yet answers its own sentence.
    auto unbuilt = call("linear_open_key_page", json::object());
    ASSERT_TRUE(unbuilt.handled);
    EXPECT_EQ(unbuilt.result.error(), kCommandNotBuilt);
    EXPECT_FALSE(register_command("not_a_command", [] {}));
}

TEST(CommandDispatchDeathTest, ABodyThatDoesNotTakeItsRowsArgumentsStopsTheProgram) {
    const char* text = "the body of pick_window does not take the arguments of its table row";
    EXPECT_DEATH(register_command("pick_window", [](const std::string&) {}), text);
    EXPECT_DEATH(register_command("pick_window", [](std::string, bool) {}), text);
    EXPECT_DEATH(register_command("pick_window", [] {}), text);
    EXPECT_DEATH(register_command("overview", Waits::Outside, [] {}),
                 "the body of overview waits outside but its row is synchronous");
    // The calling window comes before the arguments and is not one of them.
    EXPECT_TRUE(register_command("pick_window",
                                 [](const CallingWindow&, std::string, const std::string&) {}));
}
