// The commands that hand the last clip, the last review export and the token
// pages to the desktop, through the command dispatch: the exact argv xdg-open
// receives and the file manager's ShowItems, against fakes on a private
// session bus.

#include "app/clips.h"
#include "app/commands.h"
#include "app/open_targets.h"
#include "app/registry.h"
#include "app/shell/xdg_opener.h"
#include "tests/support/fake_services.h"
#include "tests/support/private_bus.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <future>

namespace {

using namespace vantrel::test;
using namespace vantrel;
using nlohmann::json;
using Args = std::vector<std::string>;

// Parses the fake file manager's recorded calls as JSON; an empty array means nothing was shown.
json shown_items(const FakeService& fm) {
    return json::parse(
        fake_calls(fm.owner(), "/org/freedesktop/FileManager1", "app.vantrel.test.FileManager"));
}

// Dispatches the command with no arguments as window "main" and blocks until the reply callback
// fills the promise. EXPECT_TRUE flags a dispatch that invoke_handler refuses.
app::CommandResult call(const std::string& name) {
    auto promise = std::make_shared<std::promise<app::CommandResult>>();
    auto answer = promise->get_future();
    auto reply = std::make_shared<app::CommandReply>(
        [promise](const app::CommandResult& r) { promise->set_value(r); });
    EXPECT_TRUE(app::invoke_handler({name, json::object(), "main", reply}));
    return answer.get();
}

class OpenCommands : public ::testing::Test {
  protected:
    // Done once for the suite: the opener, LastClip and LastExport stay managed across tests, and
    // SetUp clears the clip and the export so each test begins without them.
    static void SetUpTestSuite() {
        // Targets reach the desktop through the shell's opener, as in the program.
        app::manage<app::DesktopOpener>(std::make_shared<shell::XdgOpener>());
        app::manage(std::make_shared<app::LastClip>());
        app::manage(std::make_shared<app::LastExport>());
        app::register_open_commands();
    }
    void SetUp() override {
        app::state<app::LastClip>()->clip.reset();
        app::state<app::LastExport>()->path.reset();
    }
    static void set_last_clip(const std::string& path) {
        app::SavedClip clip;
        clip.path = path;
        // The clip's name is the file name without its extension.
        clip.name = std::filesystem::path(path).stem().string();
        app::replace_last_clip(*app::state<app::LastClip>(), clip);
    }
};

TEST_F(OpenCommands, WithoutAClipOrExportNothingStartsAndEachAnswersNull) {
    FakeXdgOpen open;
    FakeService fm("fake-file-manager", "org.freedesktop.FileManager1");
    for (const char* name : {"open_clip", "reveal_clip", "reveal_export"}) {
        // With neither a clip nor an export, each command still answers null instead of an error.
        EXPECT_EQ(call(name), app::CommandResult(nullptr)) << name;
    }
    // A marker shows when children have had time to log.
    ASSERT_TRUE(app::open_target("/tmp/marker").has_value());
    open.wait_calls(1);
    spin_for(std::chrono::milliseconds(300));
    EXPECT_EQ(open.calls(), std::vector<Args>{{"/tmp/marker"}});
    EXPECT_TRUE(shown_items(fm).empty());
}

TEST_F(OpenCommands, TheLastClipOpensAndShowsInTheFileManager) {
    FakeXdgOpen open;
    // Quotes, spaces and $(x) must reach xdg-open unchanged as a single argument.
    const std::string clip = "/tmp/clips/Vantrel 2026-12-14 at 14.00.00 'a' \"b\" $(x).mp4";
    set_last_clip(clip);
    EXPECT_EQ(call("open_clip"), app::CommandResult(nullptr));
    EXPECT_EQ(open.wait_calls(1), std::vector<Args>{{clip}});

    // A newer clip replaces the one opened; it is the one shown.
    set_last_clip("/tmp/clips/Vantrel 2026-12-14 at 14.05.00.mp4");
    EXPECT_EQ(call("open_clip"), app::CommandResult(nullptr));
    // The second call arrives without waiting for the command, so the test polls until both are
    // logged.
    ASSERT_TRUE(spin_until([&] { return open.calls().size() == 2; }));
    EXPECT_EQ(open.calls().back(), Args{"/tmp/clips/Vantrel 2026-12-14 at 14.05.00.mp4"});

    FakeService fm("fake-file-manager", "org.freedesktop.FileManager1");
    EXPECT_EQ(call("reveal_clip"), app::CommandResult(nullptr));
    json calls;
    ASSERT_TRUE(spin_until([&] { return !(calls = shown_items(fm)).empty(); }));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["method"], "ShowItems");
    // The newer clip is shown, as a file URI with its spaces written as %20.
    EXPECT_EQ(calls[0]["uris"],
              json({"file:///tmp/clips/Vantrel%202026-12-14%20at%2014.05.00.mp4"}));
}

TEST_F(OpenCommands, TheLastExportShowsInTheFileManager) {
    FakeService fm("fake-file-manager", "org.freedesktop.FileManager1");
    app::state<app::LastExport>()->path = "/tmp/clips/Vantrel bug.zip";
    EXPECT_EQ(call("reveal_export"), app::CommandResult(nullptr));
    json calls;
    ASSERT_TRUE(spin_until([&] { return !(calls = shown_items(fm)).empty(); }));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["uris"], json({"file:///tmp/clips/Vantrel%20bug.zip"}));
}

TEST_F(OpenCommands, TokenPagesOpenTheirAddressesAndAnswerNullWithoutXdgOpen) {
    {
        FakeXdgOpen open;
        EXPECT_EQ(call("jira_open_token_page"), app::CommandResult(nullptr));
        EXPECT_EQ(call("github_open_token_page"), app::CommandResult(nullptr));
        // The two pages open in no fixed order, so the calls are sorted before comparing.
        auto calls = open.wait_calls(2);
        std::sort(calls.begin(), calls.end());
        EXPECT_EQ(calls,
                  (std::vector<Args>{{"https://github.com/settings/personal-access-tokens/new"},
                                     {"https://id.atlassian.com/manage/api-tokens"}}));
    }
    const std::string old = std::getenv("PATH");
    // With no xdg-open on PATH, both commands still answer null rather than an error; PATH is
    // restored before the checks so a failed check cannot leave it broken.
    setenv("PATH", "/nonexistent", 1);
    set_last_clip("/tmp/clips/a.mp4");
    const auto jira = call("jira_open_token_page");
    const auto clip = call("open_clip");
    setenv("PATH", old.c_str(), 1);
    EXPECT_EQ(jira, app::CommandResult(nullptr));
    EXPECT_EQ(clip, app::CommandResult(nullptr));
}

} // namespace
