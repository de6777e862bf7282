// The Jira commands of a saved connection read from settings.json in a
// temporary home: copying and opening a ticket's address built from the
// saved site, and the sentence every command gives once the keyring no
// longer holds the saved sign-in.

#include "app/jira_commands.h"
#include "app/paths.h"
#include "app/registry.h"
#include "app/settings.h"
#include "control_desktop.h"
#include "memory_keyring.h"
#include "sent_clip.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <mutex>

namespace vantrel::app {
namespace {

using control_test::call;
using nlohmann::json;

constexpr const char* kSite = "https://acme.atlassian.net";
constexpr const char* kNotConnected = "Jira isn't connected. Connect it in Settings first.";
constexpr const char* kNotAKey = "That isn't a ticket key.";

// The clipboard, as the shell's would take the text, or fail with its reason.
class ClipboardDesktop : public control_test::RecordingDesktop {
  public:
    std::expected<void, std::string> copy_to_clipboard(const std::string& text) override {
        std::lock_guard lock(mu);
        if (refuse) {
            return std::unexpected(std::string("the clipboard is not available"));
        }
        copied.push_back(text);
        return {};
    }
    std::vector<std::string> copied;
    bool refuse = false;
};

// The desktop's opener: records what it was asked to open, or fails.
class RecordingOpener : public DesktopOpener {
  public:
    std::expected<void, std::string> open(std::string_view target) override {
        std::lock_guard lock(mu);
        if (refuse) {
            return std::unexpected(std::string("xdg-open could not be started"));
        }
        opened.emplace_back(target);
        return {};
    }
    std::expected<void, std::string> show_in_file_manager(std::string_view) override {
        return std::unexpected(std::string("not in these tests"));
    }
    std::mutex mu;
    std::vector<std::string> opened;
    bool refuse = false;
};

// A connection made by API token in an earlier run, as settings.json keeps it.
constexpr const char* kSavedSettings = R"({
  "jira": {
    "auth": "token",
    "site": "https://acme.atlassian.net",
    "api": "https://acme.atlassian.net",
    "cloud_id": "",
    "email": "tess@example.com",
    "name": "Tess Tester"
  }
})";

struct World {
    test::TempHome home;
    std::shared_ptr<ClipboardDesktop> desktop = std::make_shared<ClipboardDesktop>();
    std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
    std::shared_ptr<MemoryKeyring> keyring = std::make_shared<MemoryKeyring>();
    JiraAccount saved;

    World() {
        std::filesystem::create_directories(config_dir());
        test::write_file(settings_file(config_dir()), kSavedSettings);
        manage<Desktop>(desktop);
        manage<DesktopOpener>(opener);
        manage<SecretStore>(keyring);
        register_settings(read_settings_file());
        register_jira_commands();
        saved = settings_snapshot().jira.value_or(JiraAccount{});
    }
};

World& world() {
    static World w;
    return w;
}

class JiraLinks : public ::testing::Test {
  protected:
    void SetUp() override {
        World& w = world();
        ASSERT_EQ(w.saved.site, kSite) << "the saved connection was not read";
        update_settings([&](Settings& s) { s.jira = w.saved; });
        std::lock_guard lock(w.desktop->mu);
        w.desktop->copied.clear();
        w.desktop->refuse = false;
        std::lock_guard opened(w.opener->mu);
        w.opener->opened.clear();
        w.opener->refuse = false;
    }
    static std::vector<std::string> copied() {
        std::lock_guard lock(world().desktop->mu);
        return world().desktop->copied;
    }
    static std::vector<std::string> opened() {
        std::lock_guard lock(world().opener->mu);
        return world().opener->opened;
    }
};

TEST_F(JiraLinks, TheAddressIsBuiltFromTheSavedSite) {
    const std::pair<const char*, std::string> cases[] = {
        {"ABC-12", std::string(kSite) + "/browse/ABC-12"},
        {"  abc-12\n", std::string(kSite) + "/browse/ABC-12"},
        {"see PROJ_2-7 when you can", std::string(kSite) + "/browse/PROJ_2-7"},
        // A link names the ticket; the address is still the saved site's.
        {"https://other.example/browse/xyz-9?focusedCommentId=1",
         std::string(kSite) + "/browse/XYZ-9"},
        {"https://acme.atlassian.net/jira/software/projects/ABC/boards/1?selectedIssue=ABC-3",
         std::string(kSite) + "/browse/ABC-3"},
    };
    std::vector<std::string> addresses;
    for (const auto& [key, address] : cases) {
        EXPECT_EQ(call("jira_copy_link", {{"key", key}}), CommandResult(nullptr)) << key;
        EXPECT_EQ(call("jira_open_issue", {{"key", key}}), CommandResult(nullptr)) << key;
        addresses.push_back(address);
    }
    EXPECT_EQ(copied(), addresses);
    EXPECT_EQ(opened(), addresses);
}

TEST_F(JiraLinks, TheKeyComesFirstThenTheConnection) {
    const char* not_keys[] = {
        "", "   ", "hello", "ABC-", "-12", "12-ABC", "https://acme.atlassian.net/jira/your-work"};
    auto refused = [&](const char* key, const char* answer, const char* connection) {
        EXPECT_EQ(failure(call("jira_copy_link", {{"key", key}})), answer)
            << key << ", " << connection;
        EXPECT_EQ(failure(call("jira_open_issue", {{"key", key}})), answer)
            << key << ", " << connection;
    };
    struct Connection {
        const char* what;
        std::function<void(Settings&)> make;
    };
    const Connection connections[] = {
        {"connected", [](Settings&) {}},
        {"not connected", [](Settings& s) { s.jira.reset(); }},
        {"a saved site that is no address",
         [](Settings& s) { s.jira->site = "acme.atlassian.net"; }},
    };
    for (const auto& connection : connections) {
        update_settings([&](Settings& s) {
            s.jira = world().saved;
            connection.make(s);
        });
        for (const char* key : not_keys) {
            refused(key, kNotAKey, connection.what);
        }
        if (settings_snapshot().jira != world().saved) {
            refused("ABC-12", kNotConnected, connection.what);
        }
    }
    // A missing or non-text key is the dispatch's own argument error.
    EXPECT_EQ(failure(call("jira_copy_link")),
              "invalid args `key` for command `jira_copy_link`: command jira_copy_link missing "
              "required key key");
    EXPECT_EQ(failure(call("jira_open_issue", {{"key", 12}})),
              "invalid args `key` for command `jira_open_issue`: invalid type: integer `12`, "
              "expected a string");
    EXPECT_EQ(copied(), std::vector<std::string>{});
    EXPECT_EQ(opened(), std::vector<std::string>{});
}

TEST_F(JiraLinks, TheDesktopsFailureIsTheAnswer) {
    world().desktop->refuse = true;
    world().opener->refuse = true;
    EXPECT_EQ(failure(call("jira_copy_link", {{"key", "ABC-12"}})),
              "the clipboard is not available");
    EXPECT_EQ(failure(call("jira_open_issue", {{"key", "ABC-12"}})),
              "xdg-open could not be started");
}

// The saved section stays, but the keyring lost its item (removed outside
// the program): every command that talks to Jira says so until the user
// connects again, and nothing is forgotten on the way.
TEST_F(JiraLinks, ASignInGoneFromTheKeyringIsNamed) {
    const char* lost =
        "Vantrel's Jira sign-in is no longer in your keyring. Connect again in Settings.";
    ASSERT_TRUE(world().keyring->snapshot().empty());
    const std::pair<const char*, json> commands[] = {
        {"jira_find", {{"typed", "ABC-12"}}},
        {"jira_suggest", {{"typed", "crash"}}},
        {"jira_projects", {{"query", ""}}},
        {"jira_issue_types", {{"projectKey", "ABC"}}},
        {"jira_required_fields", {{"projectKey", "ABC"}, {"issueTypeId", "10001"}}},
    };
    for (const auto& [name, args] : commands) {
        EXPECT_EQ(failure(call(name, args)), lost) << name;
    }
    EXPECT_EQ(settings_snapshot().jira, world().saved);
    EXPECT_TRUE(call("jira_status")->at("connected").get<bool>());
    // The address of a ticket needs no credential.
    EXPECT_EQ(call("jira_copy_link", {{"key", "ABC-12"}}), CommandResult(nullptr));
}

} // namespace
} // namespace vantrel::app
