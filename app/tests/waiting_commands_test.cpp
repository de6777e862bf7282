// Commands that wait on the world outside the program, held there by the
// fakes, while the quick commands the pages keep calling go on answering: the
// real bodies through the dispatch of a runtime with two workers, as on a
// two-core machine. And the lookups the review page repeats as the user types,
// held by the trackers: they cost one lookup at a time.

#include "app/github.h"
#include "app/github_auth.h"
#include "app/jira.h"
#include "app/jira_commands.h"
#include "app/keyring.h"
#include "app/launch.h"
#include "app/linear.h"
#include "app/linear_auth.h"
#include "app/runtime.h"
#include "app/update.h"
#include "control_fixture.h"
#include "memory_keyring.h"
#include "tests/fakes/trackers/fake_tracker.h"
#include "tests/fakes/update_feed.h"
#include "tests/support/ports.h"
#include "tests/support/wait.h"

#include "libs/update/tests/signing_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <future>
#include <limits>
#include <vector>

namespace vantrel::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The user's browser: asked to open Atlassian's consent page, it never goes there.
class IdleBrowser : public DesktopOpener {
  public:
    std::expected<void, std::string> open(std::string_view target) override {
        std::lock_guard lock(mu_);
        opened_.emplace_back(target);
        return {};
    }
    std::expected<void, std::string> show_in_file_manager(std::string_view) override {
        return std::unexpected(std::string("not in these tests"));
    }
    std::size_t opened() {
        std::lock_guard lock(mu_);
        return opened_.size();
    }

  private:
    std::mutex mu_;
    std::vector<std::string> opened_;
};

struct World {
    // Registered before the control world's opener: the first registration stays.
    std::shared_ptr<IdleBrowser> browser = [] {
        auto made = std::make_shared<IdleBrowser>();
        manage<DesktopOpener>(made);
        return made;
    }();
    control_test::World& control = control_test::world();
    test::FakeTracker github{"github"};
    test::FakeTracker linear{"linear"};
    test::FakeTracker jira{"jira"};
    test::UpdateFeedServer feed;
    update_test::TestKey key = update_test::make_key(control.home.root(), "key");
    // Two workers, as on a two-core machine. Never destroyed: its threads
    // would be joined at exit.
    Runtime* runtime = new Runtime(2, 64);

    World() {
        test::TempHome& home = control.home;
        home.set_env("VANTREL_JIRA_REDIRECT_PORT", std::to_string(test::unclaimed_port()));
        home.set_env("VANTREL_JIRA_CLIENT_ID", "test-client-id");
        home.set_env("VANTREL_JIRA_CLIENT_SECRET", "test-client-secret");
        const auto image = home.root() / "Vantrel.AppImage";
        test::write_file(image, "old program");
        home.set_env("APPIMAGE", image.string());
        home.set_env("VANTREL_UPDATE_URL", std::nullopt);
        home.set_env("VANTREL_TEST_LINEAR_ENDPOINT", linear.url("/graphql"));
        home.set_env("VANTREL_TEST_LINEAR_WEB_ORIGIN", linear.url());
        manage<SecretStore>(std::make_shared<MemoryKeyring>());
        manage(std::make_shared<LinearState>());
        manage(
            std::make_shared<GithubState>(github::Bases{github.url(), github.url(), github.url()}));
        manage(std::make_shared<Launch>(Launch{{}, "1.1.0", {}, nullptr}));
        set_updater_setup({{feed.url("/latest.json")}, key.setting, std::nullopt, std::nullopt});
        manage(std::make_shared<update::State>());
        register_github_commands();
        register_jira_commands();
        register_linear_auth_commands();
        register_linear_commands();
        register_update_commands();
        control.script->set_displays(
            {capture::testing::display(control_test::kScreen, "Built-in", 1920, 1080, true)});
        control.script->set_permission_missing(false);
    }
};

World& world() {
    static World w;
    return w;
}

// One call through the two-worker dispatch (or another runtime's, from
// another window), and its answer once it comes.
class Pending {
  public:
    Pending(std::string name, json args = json::object(), const std::string& window = "main",
            Runtime* runtime = world().runtime)
        : name_(std::move(name)) {
        auto promise = std::make_shared<std::promise<CommandResult>>();
        answer_ = promise->get_future();
        reply_ = std::make_shared<CommandReply>(
            [promise](const CommandResult& r) { promise->set_value(r); });
        EXPECT_TRUE(invoke_handler({name_, std::move(args), window, reply_}, *runtime));
    }
    bool answered() const { return reply_->answered(); }
    // The answer; a generous limit only guards against a hang.
    CommandResult get() {
        if (answer_.wait_for(120s) != std::future_status::ready) {
            ADD_FAILURE() << name_ << " did not answer within two minutes";
            return std::unexpected(std::string("no answer"));
        }
        return answer_.get();
    }

  private:
    std::string name_;
    std::shared_ptr<CommandReply> reply_;
    std::future<CommandResult> answer_;
};

TEST(WaitingCommands, QuickCommandsAnswerWhileTheWorkersWouldBeHeld) {
    World& w = world();
    ASSERT_TRUE(control_test::call("github_connect", {{"token", "ghp-tess"}}));

    // Three commands held outside, more than there are workers: both searches
    // of a suggestion, a sign-in whose browser never comes back, and an update
    // check whose feed stops after its first bytes.
    w.github.cue({{"path", "^/search/issues$"}, {"hold", "search"}, {"times", 2}});
    const json feed = {
        {"version", "1.1.0"},
        {"platforms",
         {{"linux-x86_64",
           {{"format", "AppImage"}, {"url", w.feed.url("/package")}, {"signature", "unused"}}}}}};
    w.feed.answer("/latest.json", 200, feed.dump());
    w.feed.hold("/latest.json", 8);
    Pending suggest("github_suggest", {{"repo", "acme/web"}, {"typed", ""}});
    Pending sign_in("jira_sign_in");
    Pending check("update_check");
    ASSERT_TRUE(test::eventually(
        [&] {
            return w.github.held().size() == 2 && w.browser->opened() == 1 &&
                   w.feed.holding("/latest.json");
        },
        60s))
        << "waited for the searches, the browser and the feed to be reached";

    Pending permission("screen_permission");
    Pending displays("displays");
    Pending windows("windows");
    auto allowed = permission.get();
    auto sources = displays.get();
    auto listed = windows.get();
    EXPECT_FALSE(suggest.answered() || sign_in.answered() || check.answered())
        << "the quick commands answered only after a held one had ended";
    ASSERT_TRUE(allowed.has_value()) << allowed.error();
    EXPECT_EQ(*allowed, json(true));
    ASSERT_TRUE(sources.has_value()) << sources.error();
    EXPECT_NE(sources->dump().find("Built-in"), std::string::npos) << sources->dump();
    (void)listed; // an answer at all is what counts: there may be no X server

    // Let go, each held command answers as it would have.
    EXPECT_EQ(w.github.release("search"), 2);
    EXPECT_EQ(*control_test::call("jira_cancel_sign_in"), json(nullptr));
    w.feed.release();
    auto suggested = suggest.get();
    ASSERT_TRUE(suggested.has_value()) << suggested.error();
    std::vector<std::uint64_t> numbers;
    for (const auto& s : *suggested) {
        numbers.push_back(s["number"]);
    }
    EXPECT_EQ(numbers, (std::vector<std::uint64_t>{15, 12, 7}));
    auto signed_in = sign_in.get();
    ASSERT_FALSE(signed_in.has_value());
    EXPECT_EQ(signed_in.error(), "Sign-in cancelled.");
    auto checked = check.get();
    ASSERT_TRUE(checked.has_value()) << checked.error();
    EXPECT_EQ((*checked)["phase"], "current") << checked->dump();
    EXPECT_EQ(w.github.violations(), json::array());
}

// The threads of this process.
std::size_t thread_count() {
    const auto tasks = std::filesystem::directory_iterator("/proc/self/task");
    return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
}

// Signs in to the fake Jira with an API token, as a connect would have saved it.
void connect_jira(World& w) {
    JiraAccount account;
    account.auth = JiraAuth::Token;
    account.site = w.jira.url();
    account.api = w.jira.url();
    account.email = "tester@example.com";
    account.name = "Tess Tester";
    auto client = jira::JiraClient::make(*http::Url::parse(w.jira.url("/")),
                                         jira::BasicAuth{account.email, "site-token"});
    ASSERT_TRUE(client.has_value());
    auto state = app::state<JiraState>();
    std::lock_guard serial(state->connection);
    auto saved =
        save_jira_connection(*state, account, Stored{Stored::Token{"site-token"}},
                             CachedJiraClient{*client, std::numeric_limits<std::uint64_t>::max()});
    ASSERT_TRUE(saved.has_value()) << saved.error();
}

TEST(WaitingCommands, LookupsTypedInARowCostOneLookupAtATime) {
    World& w = world();
    ASSERT_TRUE(control_test::call("github_connect", {{"token", "ghp-tess"}}));
    ASSERT_TRUE(control_test::call("linear_connect", {{"key", "lin_api_good-key"}}));
    connect_jira(w);
    ASSERT_TRUE(control_test::call("jira_status")->at("connected").get<bool>());

    // Each tracker's lookup: its requests that the fake holds, how many of
    // them one call makes at once and the pool whose threads make them, and
    // its arguments for the text typed so far.
    struct Lookup {
        const char* command;
        test::FakeTracker& fake;
        const char* method;
        const char* path;
        std::size_t requests;
        std::size_t request_threads;
        std::function<json(const std::string& typed)> args;
    };
    const Lookup lookups[] = {
        {"github_suggest", w.github, "GET", "^/search/issues$", 2, kBlockingThreads,
         [](const std::string& typed) {
             return json{{"repo", "acme/web"}, {"typed", typed}};
         }},
        {"linear_suggest", w.linear, "POST", "^/graphql$", 1, kOutsideThreads,
         [](const std::string& typed) {
             return json{{"teamId", "team-eng"}, {"teamKey", "ENG"}, {"typed", typed}};
         }},
        {"jira_suggest", w.jira, "POST", "/search/jql$", 1, kOutsideThreads,
         [](const std::string& typed) {
             return json{{"typed", typed}};
         }},
    };
    // The program's own runtime, as the pages' calls have it.
    Runtime& runtime = Runtime::global();
    const std::size_t threads_before = thread_count();
    for (const auto& lookup : lookups) {
        SCOPED_TRACE(lookup.command);
        json hold = {
            {"method", lookup.method}, {"path", lookup.path}, {"hold", "lookup"}, {"times", 1000}};
        lookup.fake.cue(hold);
        // The requests that reached the fake for one typed text.
        auto reached = [&](const std::string& typed) {
            std::size_t n = 0;
            for (const auto& r : lookup.fake.requests(lookup.method, lookup.path)) {
                n += r.dump().find(typed) != std::string::npos ? 1 : 0;
            }
            return n;
        };
        // Held by the fake: the newest call's requests, and no older ones.
        auto only_newest_held = [&](const std::string& typed) {
            return test::eventually(
                [&] {
                    return reached(typed) == lookup.requests &&
                           lookup.fake.held().size() == lookup.requests;
                },
                60s);
        };
        std::size_t most_threads = 0;
        std::size_t most_held = 0;
        auto measure = [&] {
            most_threads = std::max(most_threads, thread_count());
            most_held = std::max(most_held, lookup.fake.held().size());
        };
        std::vector<Pending> calls;
        auto typed = [](int i) {
            return "crash" + std::string(i < 10 ? "0" : "") + std::to_string(i);
        };
        // A burst of texts without pauses while the tracker does not answer:
        // the pools bound the threads, and the threads the requests waiting.
        for (int i = 0; i < 54; ++i) {
            calls.emplace_back(lookup.command, lookup.args(typed(i)), "review", &runtime);
            measure();
        }
        EXPECT_LE(most_threads, threads_before + kOutsideThreads + kBlockingThreads);
        EXPECT_LE(most_held, lookup.request_threads);
        ASSERT_TRUE(only_newest_held(typed(53)))
            << "waited for only the burst's last text to be held";
        // Then a pause after each text: the newer lookup ends the older one's
        // requests.
        for (int i = 54; i < 60; ++i) {
            calls.emplace_back(lookup.command, lookup.args(typed(i)), "review", &runtime);
            ASSERT_TRUE(only_newest_held(typed(i)))
                << "waited for only " << typed(i) << " to be held";
        }
        // The quick commands answer meanwhile.
        Pending displays("displays", json::object(), "main", &runtime);
        Pending status("github_status", json::object(), "review", &runtime);
        EXPECT_TRUE(displays.get().has_value());
        EXPECT_TRUE(status.get().has_value());

        // Once the tracker answers, the last lookup's answer is its own; the
        // older ones were answered that a newer search took their place.
        EXPECT_EQ(lookup.fake.release("lookup"), static_cast<int>(lookup.requests));
        auto last = calls.back().get();
        calls.pop_back();
        for (auto& older : calls) {
            auto answer = older.get();
            ASSERT_FALSE(answer.has_value()) << answer->dump();
            EXPECT_EQ(answer.error(), kSearchSuperseded);
        }
        EXPECT_EQ(lookup.fake.violations(), json::array());
        // The same text asked again once nothing holds it answers the same.
        lookup.fake.reset();
        auto again = control_test::call(lookup.command, lookup.args(typed(59)));
        ASSERT_TRUE(last.has_value()) << last.error();
        ASSERT_TRUE(again.has_value()) << again.error();
        EXPECT_EQ(*last, *again);
    }
    EXPECT_TRUE(control_test::call("jira_disconnect").has_value());
}

} // namespace
} // namespace vantrel::app
