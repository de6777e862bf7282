// Commands that wait on the world outside the program, held there by the
// fakes, while the quick commands the pages keep calling go on answering: the
// real bodies through the dispatch of a runtime with two workers, as on a
// two-core machine.

#include "app/github.h"
#include "app/github_auth.h"
#include "app/jira_commands.h"
#include "app/launch.h"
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

#include <future>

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
        manage<SecretStore>(std::make_shared<MemoryKeyring>());
        manage(
            std::make_shared<GithubState>(github::Bases{github.url(), github.url(), github.url()}));
        manage(std::make_shared<Launch>(Launch{{}, "1.1.0", {}, nullptr}));
        set_updater_setup({{feed.url("/latest.json")}, key.setting, std::nullopt, std::nullopt});
        manage(std::make_shared<update::State>());
        register_github_commands();
        register_jira_commands();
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

// One call through the two-worker dispatch, and its answer once it comes.
class Pending {
  public:
    Pending(std::string name, json args = json::object()) : name_(std::move(name)) {
        auto promise = std::make_shared<std::promise<CommandResult>>();
        answer_ = promise->get_future();
        reply_ = std::make_shared<CommandReply>(
            [promise](const CommandResult& r) { promise->set_value(r); });
        EXPECT_TRUE(invoke_handler({name_, std::move(args), "main", reply_}, *world().runtime));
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

} // namespace
} // namespace vantrel::app
