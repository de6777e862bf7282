// Opening outside targets: the exact argv xdg-open receives, what is refused,
// and the file manager's ShowItems, against fakes on a private session bus.

#include "app/open_targets.h"
#include "app/registry.h"
#include "app/shell/xdg_opener.h"
#include "tests/support/fake_services.h"
#include "tests/support/private_bus.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>

namespace {

using namespace vantrel::test;
using nlohmann::json;
using Args = std::vector<std::string>;

// Targets reach the desktop through the shell's opener, as in the running program.
const auto opener = vantrel::app::manage<vantrel::app::DesktopOpener>(
    std::make_shared<vantrel::shell::XdgOpener>());

json shown_items(const FakeService& fm) {
    return json::parse(
        fake_calls(fm.owner(), "/org/freedesktop/FileManager1", "app.vantrel.test.FileManager"));
}

TEST(OpenTarget, HandsOnPathsAndWebAddressesAsOneArgument) {
    FakeXdgOpen open;
    const std::string odd = "/tmp/clips/a clip 'with' \"quotes\" $(touch x) ;|.mp4";
    ASSERT_TRUE(vantrel::app::open_target(odd).has_value());
    ASSERT_TRUE(vantrel::app::open_target(std::filesystem::path("/tmp/clips")).has_value());
    ASSERT_TRUE(vantrel::app::open_target("HTTPS://example.com/a?b=c d").has_value());
    vantrel::app::jira_open_token_page();
    vantrel::app::github_open_token_page();
    // The children run on their own, so they may log in any order.
    auto calls = open.wait_calls(5);
    std::vector<Args> want = {{odd},
                              {"/tmp/clips"},
                              {"HTTPS://example.com/a?b=c d"},
                              {"https://id.atlassian.com/manage/api-tokens"},
                              {"https://github.com/settings/personal-access-tokens/new"}};
    std::sort(calls.begin(), calls.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(calls, want);
}

TEST(OpenTarget, RefusesWhatIsNeitherAnAbsolutePathNorAWebAddress) {
    FakeXdgOpen open;
    const char* refused[] = {
        "file:///etc/passwd",
        "javascript:alert(1)",
        "ftp://example.com/",
        "https:example.com",
        "--help",
        "relative/clip.mp4",
        "",
        "http://a\nb",
        "x-scheme-handler:1",
        "smb://host/share",
    };
    for (const char* t : refused) {
        EXPECT_FALSE(vantrel::app::open_target(t).has_value()) << t;
    }
    EXPECT_FALSE(vantrel::app::open_web_address("/etc/passwd").has_value());
    // Give any wrongly started child time to log before looking.
    ASSERT_TRUE(vantrel::app::open_target("/tmp/marker").has_value());
    open.wait_calls(1);
    spin_for(std::chrono::milliseconds(300));
    EXPECT_EQ(open.calls(), std::vector<Args>{{"/tmp/marker"}});
}

TEST(OpenTarget, ReportsAMissingXdgOpenAndTokenPagesStillAnswer) {
    std::string old = std::getenv("PATH");
    setenv("PATH", "/nonexistent", 1);
    auto r = vantrel::app::open_target("/tmp/x.mp4");
    vantrel::app::jira_open_token_page();
    setenv("PATH", old.c_str(), 1);
    ASSERT_FALSE(r.has_value());
    EXPECT_FALSE(r.error().empty());
}

TEST(RevealExport, ShowsTheFileInTheFileManagerOrOpensItsFolder) {
    FakeXdgOpen open;
    {
        FakeService fm("fake-file-manager", "org.freedesktop.FileManager1");
        vantrel::app::reveal_export(std::nullopt);
        vantrel::app::reveal_export(std::filesystem::path("/tmp/exports/my clip.mp4"));
        json calls;
        ASSERT_TRUE(spin_until([&] { return !(calls = shown_items(fm)).empty(); }));
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0]["method"], "ShowItems");
        EXPECT_EQ(calls[0]["uris"], json({"file:///tmp/exports/my%20clip.mp4"}));
    }
    // No file manager on the bus: the folder opens instead.
    vantrel::app::reveal_in_file_manager("/tmp/exports/my clip.mp4");
    EXPECT_EQ(open.wait_calls(1), std::vector<Args>{{"/tmp/exports"}});
}

} // namespace
