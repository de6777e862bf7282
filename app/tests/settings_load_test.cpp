// Loading settings.json: the strict reader, the all-or-nothing rule and the
// clean-up, over the fixture files in fixtures/settings.

#include "app/settings.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <functional>

namespace vantrel::app {
namespace {

namespace fs = std::filesystem;
using test::read_file;

// Resolves a file in the checked-in fixture folder of the source tree; an empty name gives the
// folder itself.
fs::path fixture(const std::string& name) {
    return fs::path(VANTREL_SOURCE_DIR) / "app/tests/fixtures/settings" / name;
}

Settings load_fixture(const std::string& name) {
    const fs::path path = fixture(name);
    // The existence check reports a misnamed fixture with its path.
    EXPECT_TRUE(fs::exists(path)) << path;
    return load_settings(read_file(path));
}

TEST(SettingsLoad, EveryFaultAnywhereGivesTheWholeRecordOfDefaults) {
    // The complete record that each refused fixture spoils in one place.
    const Settings complete = load_fixture("complete.json");
    // The refused fixtures are single-fault variants of this record, so it must itself load with
    // all three integrations and one hidden app.
    ASSERT_TRUE(complete.jira && complete.github && complete.linear);
    ASSERT_EQ(complete.hidden_apps.size(), 1u);

    int refused = 0;
    for (const auto& entry : fs::directory_iterator(fixture(""))) {
        const std::string name = entry.path().filename().string();
        // Only files named refused-* are checked. Each must load as full defaults, and
        // parse_settings_text must also fail on it.
        if (!name.starts_with("refused-")) {
            continue;
        }
        ++refused;
        EXPECT_EQ(load_settings(read_file(entry.path())), Settings{}) << name;
        EXPECT_FALSE(parse_settings_text(read_file(entry.path()))) << name;
    }
    // Requiring at least 25 stops the test passing when the folder is wrong or holds fewer refused
    // files than expected.
    EXPECT_GE(refused, 25);
}

TEST(SettingsLoad, NestingBeyondTheLimitIsRefusedWithoutCrashing) {
    // Builds an otherwise valid record with depth nested brackets. Depth 100 loads, so dock is
    // true, while 200 falls back to defaults; the limit therefore lies between the two. The
    // million-deep case checks the reader stops rather than exhausting the stack.
    auto nested = [](std::size_t depth) {
        return "{\"dock\": true, \"future\": " + std::string(depth, '[') + std::string(depth, ']') +
               "}";
    };
    EXPECT_TRUE(load_settings(nested(100)).dock);
    EXPECT_EQ(load_settings(nested(200)), Settings{});
    EXPECT_EQ(load_settings(nested(1'000'000)), Settings{});
}

TEST(SettingsLoad, CleanUpMendsValuesAndKeepsTheRest) {
    struct Case {
        const char* file;
        std::function<void(const Settings&)> check;
    };
    const Case cases[] = {
        {"buffer-45.json",
         [](const Settings& s) {
             Settings expected;
             // The loaded record must equal a default-constructed one.
             EXPECT_EQ(s, expected);
         }},
        {"buffer-600-post-roll-120.json",
         [](const Settings& s) {
             EXPECT_EQ(s.buffer_seconds, 600u);
             // 600 is kept but a post roll of 120 becomes 30, and unknown input text becomes Off.
             EXPECT_EQ(s.post_roll_seconds, 30u);
             EXPECT_EQ(s.input, InputMode::Off); // "keys"
         }},
        {"post-roll-0.json",
         [](const Settings& s) {
             EXPECT_EQ(s.buffer_seconds, 60u);
             // A post roll of 0 is replaced by 30, and buffer_seconds reads 60.
             EXPECT_EQ(s.post_roll_seconds, 30u);
             EXPECT_EQ(s.input, InputMode::Off); // "Clicks"
         }},
        {"unknown-keys.json",
         [](const Settings& s) {
             // Unknown keys are skipped while known fields still load, and a missing github name
             // reads as empty.
             EXPECT_TRUE(s.dock);
             EXPECT_EQ(s.input, InputMode::Shortcuts);
             EXPECT_EQ(s.display, (SavedDisplay{"window:12", "Term"}));
             ASSERT_TRUE(s.github);
             EXPECT_EQ(s.github->login, "octo");
             EXPECT_EQ(s.github->name, "");
         }},
        {"hidden-apps.json",
         [](const Settings& s) {
             ASSERT_EQ(s.hidden_apps.size(), 50u);
             // After cleanup the list holds 50 entries. Ids differing only in case both stay, and
             // app.0 sits at index 2 with app.47 at index 49.
             EXPECT_EQ(s.hidden_apps[0], (HiddenApp{"a.b", "first"}));
             EXPECT_EQ(s.hidden_apps[1], (HiddenApp{"A.B", "other case"}));
             EXPECT_EQ(s.hidden_apps[2].id, "app.0");
             EXPECT_EQ(s.hidden_apps[49].id, "app.47");
         }},
        {"jira-site-http-remote.json", [](const Settings& s) { EXPECT_FALSE(s.jira); }},
        {"jira-api-insecure.json", [](const Settings& s) { EXPECT_FALSE(s.jira); }},
        {"jira-site-not-address.json", [](const Settings& s) { EXPECT_FALSE(s.jira); }},
        {"jira-token-blank-email.json", [](const Settings& s) { EXPECT_FALSE(s.jira); }},
        {"jira-oauth-blank-cloud-id.json", [](const Settings& s) { EXPECT_FALSE(s.jira); }},
        {"jira-loopback.json", [](const Settings& s) { EXPECT_TRUE(s.jira); }},
        {"jira-loopback-ip.json", [](const Settings& s) { EXPECT_TRUE(s.jira); }},
        {"jira-oauth.json",
         [](const Settings& s) {
             ASSERT_TRUE(s.jira);
             EXPECT_EQ(s.jira->auth, JiraAuth::Oauth);
         }},
        {"jira-answers-and-recents.json",
         [](const Settings& s) {
             ASSERT_TRUE(s.jira);
             ASSERT_EQ(s.jira->answers.size(), 50u);
             // answers is ordered by key, so its first and last keys bound the 50 kept entries.
             // The recent list must come out in exactly the order shown.
             EXPECT_EQ(s.jira->answers.begin()->first, "P05/1");
             EXPECT_EQ(s.jira->answers.rbegin()->first, "P54/1");
             std::vector<std::string> keys;
             for (const auto& r : s.jira->recent) {
                 keys.push_back(r.key + "=" + r.id);
             }
             const std::vector<std::string> expected = {"ABC-5=5", "OK-0=0", "OK-1=1", "OK-2=2",
                                                        "OK-3=3",  "OK-4=4", "OK-5=5", "OK-6=6"};
             EXPECT_EQ(keys, expected);
         }},
        {"github-checks.json",
         [](const Settings& s) {
             ASSERT_TRUE(s.github);
             EXPECT_EQ(s.github->login, "octo");
             // An unusable repo choice is dropped while the login and recent entries stay, and a
             // repo name with surrounding spaces is kept as written.
             EXPECT_FALSE(s.github->repo);
             ASSERT_EQ(s.github->recent.size(), 2u);
             EXPECT_EQ(s.github->recent[0].repo, " octo/app "); // stored text kept unchanged
             EXPECT_EQ(s.github->recent[0].title, "spaced");
             EXPECT_EQ(s.github->recent[1].repo, "octo/lib");
         }},
        {"github-bad-repo-name.json",
         [](const Settings& s) {
             ASSERT_TRUE(s.github);
             EXPECT_FALSE(s.github->repo);
         }},
        {"github-blank-login.json", [](const Settings& s) { EXPECT_FALSE(s.github); }},
        {"linear-checks.json",
         [](const Settings& s) {
             ASSERT_TRUE(s.linear);
             // The team is dropped, but the single recent issue keeps its identifier and id.
             EXPECT_FALSE(s.linear->team);
             ASSERT_EQ(s.linear->recent.size(), 1u);
             EXPECT_EQ(s.linear->recent[0].identifier, "ENG-007");
             EXPECT_EQ(s.linear->recent[0].id, "c");
         }},
        {"linear-blank-id.json", [](const Settings& s) { EXPECT_FALSE(s.linear); }},
    };
    for (const auto& c : cases) {
        // SCOPED_TRACE names the fixture in any failure from its check.
        SCOPED_TRACE(c.file);
        c.check(load_fixture(c.file));
    }
}

TEST(SettingsLoad, CompleteFileReadsEveryField) {
    const Settings s = load_fixture("complete.json");
    // The display name mixes escaped quotes, a tab, a backslash, non-ASCII and control characters,
    // testing the reader's string unescaping.
    EXPECT_EQ(s.display->name, "Built-in \"Display\"\t\\ é 🎥 \x01\x1f\x7f/");
    EXPECT_TRUE(s.dock && s.dock_offered && s.zip_with_clip);
    EXPECT_FALSE(s.auto_update);
    EXPECT_EQ(s.buffer_seconds, 300u);
    EXPECT_EQ(s.post_roll_seconds, 10u);
    EXPECT_EQ(s.save_folder, fs::path("/home/tester/Clips"));
    EXPECT_EQ(s.input, InputMode::Everything);
    EXPECT_EQ(s.save_shortcut, "Ctrl+Alt+S");
    EXPECT_FALSE(s.more_shortcut);
    EXPECT_EQ(s.jira->project, (ProjectChoice{"ABC", "Alpha"}));
    EXPECT_EQ(s.jira->issue_type, "10001");
    EXPECT_EQ(s.jira->answers.at("ABC/10001").at("points"), 2.5);
    EXPECT_EQ(s.github->repo, (RepoChoice{42, "octo/app"}));
    EXPECT_EQ(s.linear->team, (TeamChoice{"t-1", "ENG", "Engineering"}));
    EXPECT_EQ(s.linear->recent.size(), 1u);
}

TEST(SettingsLoad, InputModeText) {
    // Only the three exact lowercase words are recognised. Anything else, including "off" itself,
    // other casing, empty text and a leading space, gives Off.
    EXPECT_EQ(parse_input_mode("clicks"), InputMode::Clicks);
    EXPECT_EQ(parse_input_mode("shortcuts"), InputMode::Shortcuts);
    EXPECT_EQ(parse_input_mode("everything"), InputMode::Everything);
    for (const char* other : {"off", "keys", "Clicks", "", " clicks"}) {
        EXPECT_EQ(parse_input_mode(other), InputMode::Off) << other;
    }
}

} // namespace
} // namespace vantrel::app
