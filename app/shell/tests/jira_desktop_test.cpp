// The Jira commands against the fake Jira Cloud of tests/fakes/trackers and
// the private desktop's real keyring (checked with secret-tool): connecting
// with a token, the pickers and the search, sending a clip, disconnecting.

#include "app/clips.h"
#include "app/commands.h"
#include "app/jira_commands.h"
#include "app/keyring.h"
#include "app/paths.h"
#include "app/registry.h"
#include "app/settings.h"
#include "app/shell/secret_service.h"
#include "clips_support.h"
#include "tests/fakes/trackers/fake_tracker.h"
#include "tests/support/child.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <unistd.h>

namespace vantrel::app {
namespace {

using nlohmann::json;
using test::FakeTracker;

// Used both as a login the fake accepts and in the keyring account name "<email> at <site>".
const std::string kEmail = "tester@example.com";

class JiraCommands : public ::testing::Test {
  protected:
    // The fake server, the temporary clip folder and the clips are shared by every test in the
    // suite. They are freed in reverse order of use: the clips before the folder that holds them.
    static void SetUpTestSuite() {
        fake_ = new FakeTracker("jira");
        clips_dir_ = new test::TempDir();
        clips_ = new TestClips(make_test_clips(clips_dir_->path()));
    }
    static void TearDownTestSuite() {
        delete fake_;
        delete clips_;
        delete clips_dir_;
    }
    // The fake's state is reset and the pid goes into the keyring service name, so items from
    // other runs don't clash. The two variables point the app at that service and at the fake.
    void SetUp() override {
        fake_->reset();
        service_ = "app.vantrel.test.jira." + std::to_string(::getpid());
        home_.set_env("VANTREL_KEYCHAIN_SERVICE", service_);
        home_.set_env("VANTREL_ATLASSIAN_API_URL", fake_->url());
        // The real Secret Service store is used, so secret-tool can read back what a command
        // wrote.
        manage<SecretStore>(std::make_shared<shell::SecretServiceStore>());
        register_settings(LoadedSettings{});
        manage(std::make_shared<LastClip>());
        register_jira_commands();
    }
    // Disconnects after each test so that no keyring item remains. The result is ignored because a
    // test may already have disconnected. The fake must also have recorded no protocol violations.
    void TearDown() override {
        (void)call("jira_disconnect", json::object());
        EXPECT_EQ(fake_->violations(), json::array());
    }

    // Runs a command through the command surface and waits for its answer.
    static CommandResult call(const std::string& name, json args) {
        // The promise is shared with the reply, so a command answering after the two-minute limit
        // still finds it alive after `call` has returned.
        auto promise = std::make_shared<std::promise<CommandResult>>();
        auto answered = promise->get_future();
        auto reply = std::make_shared<CommandReply>(
            [promise](const CommandResult& r) { promise->set_value(r); });
        EXPECT_TRUE(invoke_handler({name, std::move(args), "settings", reply}));
        if (answered.wait_for(std::chrono::minutes(2)) != std::future_status::ready) {
            ADD_FAILURE() << name << " gave no answer";
            return std::unexpected(std::string("no answer"));
        }
        return answered.get();
    }
    // The e-mail gets surrounding spaces and the token a trailing newline. The checks that the
    // status and keyring use kEmail and "site-token" show that connect trims them.
    static CommandResult connect(const std::string& token, const std::string& email = kEmail) {
        return call(
            "jira_connect",
            {{"site", fake_->url()}, {"email", " " + email + " "}, {"token", token + "\n"}});
    }
    std::optional<std::string> keyring_item(const std::string& account) const {
        auto found =
            test::run_and_read({"secret-tool", "lookup", "service", service_, "account", account});
        if (!found || found->empty()) {
            return std::nullopt;
        }
        return found;
    }
    std::string site() const { return fake_->url(); }
    // A saved clip the review page would send.
    void show_clip() {
        SavedClip clip;
        clip.path = clips_->fragmented;
        clip.name = clip.path.stem().string();
        clip.seconds = clips_->seconds;
        // Clip details, which the send attaches as "<stem> system.json" when includeDetails is
        // true.
        clip.system = {{"app", {{"version", "0.1.0"}}}};
        replace_last_clip(*state<LastClip>(), clip);
    }
    // A request for the whole clip, from 0 to its full length. The newline in the title ends up as
    // a space in the ticket's summary. `already` lists parts sent by an earlier try, and `details`
    // switches the system JSON attachment.
    json send_request(json target, json already = json::array(), bool details = true) {
        return {{"clip", clips_->fragmented.stem().string()},
                {"start", 0.0},
                {"end", clips_->seconds},
                {"title", "Save button\ncrashes"},
                {"notes", "It crashed."},
                {"includeDetails", details},
                {"steps", json::array()},
                {"target", std::move(target)},
                {"already", std::move(already)}};
    }

    // Suite-wide objects live behind static pointers. The static `call` and `connect` can then use
    // them, including from the threads in ConnectsAtOnceLeaveOneKeyringItem.
    static FakeTracker* fake_;
    static test::TempDir* clips_dir_;
    static TestClips* clips_;
    test::TempHome home_;
    std::string service_;
};
FakeTracker* JiraCommands::fake_ = nullptr;
test::TempDir* JiraCommands::clips_dir_ = nullptr;
TestClips* JiraCommands::clips_ = nullptr;

TEST_F(JiraCommands, ConnectKeepsTheTokenInTheKeyringOnly) {
    auto status = connect("site-token");
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ((*status)["connected"], true);
    EXPECT_EQ((*status)["auth"], "token");
    EXPECT_EQ((*status)["host"], "127.0.0.1:" + std::to_string(fake_->port()));
    EXPECT_EQ((*status)["name"], "Tess Tester");
    EXPECT_EQ((*status)["email"], kEmail);

    const std::string account = kEmail + " at " + site();
    // The secret is a small JSON object recording the kind of credential along with the token.
    EXPECT_EQ(keyring_item(account), R"({"kind":"token","token":"site-token"})");
    const Settings saved = settings_snapshot();
    ASSERT_TRUE(saved.jira);
    // A site token talks to the site directly, so the API base is the site URL with a trailing
    // slash.
    EXPECT_EQ(saved.jira->api, site() + "/");
    const std::string file = test::read_file(settings_file(config_dir()));
    // The settings file must never contain the token itself.
    EXPECT_EQ(file.find("site-token"), std::string::npos);

    // A scoped token for the same site and e-mail goes through the gateway and
    // keeps the remembered project.
    update_settings([](Settings& s) { s.jira->project = ProjectChoice{"ABC", "Acme Web"}; });
    ASSERT_TRUE(connect("scoped-token"));
    const Settings scoped = settings_snapshot();
    // A scoped token switches the API base to the gateway path "/ex/jira/<cloudId>", with the
    // cloud id taken from the fake's state.
    EXPECT_EQ(scoped.jira->api,
              site() + "/ex/jira/" + fake_->state()["cloudId"].get<std::string>());
    EXPECT_EQ(scoped.jira->project, (ProjectChoice{"ABC", "Acme Web"}));
    EXPECT_EQ(keyring_item(account), R"({"kind":"token","token":"scoped-token"})");
    auto projects = call("jira_projects", {{"query", ""}});
    ASSERT_TRUE(projects) << projects.error();
    // The fake offers two projects, listed through the gateway base.
    EXPECT_EQ(projects->size(), 2u);

    // A refused token changes nothing.
    auto refused = connect("wrong");
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("Jira didn't accept that email and token."), std::string::npos);
    // The failed connect left the earlier scoped token in place.
    EXPECT_EQ(keyring_item(account), R"({"kind":"token","token":"scoped-token"})");

    auto gone = call("jira_disconnect", json::object());
    ASSERT_TRUE(gone);
    EXPECT_EQ((*gone)["connected"], false);
    EXPECT_FALSE(keyring_item(account));
    EXPECT_FALSE(settings_snapshot().jira);
    auto not_connected = call("jira_projects", {{"query", ""}});
    ASSERT_FALSE(not_connected);
    // Once disconnected, commands that need Jira refuse with this sentence.
    EXPECT_EQ(not_connected.error(), "Jira isn't connected. Connect it in Settings first.");
}

TEST_F(JiraCommands, ConnectsAtOnceLeaveOneKeyringItem) {
    json accounts = fake_->state()["accounts"];
    for (const char* email : {"a@example.com", "b@example.com", "c@example.com"}) {
        // Adds three accounts sharing one token, so all three connects succeed.
        accounts.push_back({{"email", email}, {"token", "site-token"}, {"scoped", false}});
    }
    fake_->state_set({{"accounts", accounts}});
    std::vector<std::thread> connecting;
    for (const char* email : {"a@example.com", "b@example.com", "c@example.com"}) {
        // The connects run at the same time. Whichever one's settings remain, only its keyring
        // item may exist.
        connecting.emplace_back([email] { EXPECT_TRUE(connect("site-token", email)); });
    }
    for (auto& t : connecting) {
        t.join();
    }
    const Settings saved = settings_snapshot();
    ASSERT_TRUE(saved.jira);
    int items = 0;
    for (const char* email : {"a@example.com", "b@example.com", "c@example.com"}) {
        const bool present = keyring_item(std::string(email) + " at " + site()).has_value();
        items += present ? 1 : 0;
        // An item must exist exactly for the e-mail the settings kept.
        EXPECT_EQ(present, saved.jira->email == email) << email;
    }
    EXPECT_EQ(items, 1);
}

TEST_F(JiraCommands, FindAndSuggest) {
    ASSERT_TRUE(connect("site-token"));
    // A key is found inside free text and in any case: "abc-12" is looked up as ABC-12.
    auto found = call("jira_find", {{"typed", "see abc-12 please"}});
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->dump(),
              R"({"id":"10012","key":"ABC-12","summary":"Crash on save","status":"To Do"})");
    auto missing = call("jira_find", {{"typed", "ABC-999"}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(
        missing.error(),
        "Jira can't find ABC-999. It may not exist, or this account may not be able to see it.");
    const std::size_t before = fake_->requests().size();
    auto not_a_key = call("jira_find", {{"typed", "crash"}});
    ASSERT_FALSE(not_a_key);
    // "crash" holds no key, so the command fails without sending any request to the fake.
    EXPECT_EQ(fake_->requests().size(), before);

    update_settings([](Settings& s) {
        s.jira->recent = {{"ABC-12", "10012"}, {"ABC-7", "10007"}};
    });
    auto suggested = call("jira_suggest", {{"typed", ""}});
    ASSERT_TRUE(suggested) << suggested.error();
    // Issues come back in the order of the JQL's "ORDER BY updated DESC" and not in the recent
    // list's order: ABC-7 comes first.
    EXPECT_EQ(suggested->dump(),
              R"([{"key":"ABC-7","summary":"Login button misaligned","status":"Done"},)"
              R"({"key":"ABC-12","summary":"Crash on save","status":"To Do"}])");
    const auto search = fake_->requests("POST", "/search/jql$").back()["json"];
    // The JQL lists the recent keys in stored order. reconcileIssues carries their ids as numbers.
    EXPECT_EQ(search["jql"], "key in (ABC-12, ABC-7) ORDER BY updated DESC");
    EXPECT_EQ(search["reconcileIssues"], json({10012, 10007}));
}

TEST_F(JiraCommands, SendsANewTicketWithItsRequiredFieldsAndTheClip) {
    // Issue type 10002 requires four fields: summary, a select, a number and labels. Attachments
    // are enabled with an upload limit of 100 << 20 = 104857600 bytes.
    fake_->state_set(
        {{"fields",
          {{"10002",
            {{{"fieldId", "summary"},
              {"name", "Summary"},
              {"required", true},
              {"schema", {{"type", "string"}}}},
             {{"fieldId", "customfield_10020"},
              {"name", "Severity"},
              {"required", true},
              {"schema",
               {{"type", "option"},
                {"custom", "com.atlassian.jira.plugin.system.customfieldtypes:select"}}},
              {"allowedValues",
               {{{"id", "1"}, {"value", "Major"}}, {{"id", "2"}, {"value", "Minor"}}}}},
             {{"fieldId", "customfield_10021"},
              {"name", "Build"},
              {"required", true},
              {"schema", {{"type", "number"}}}},
             {{"fieldId", "labels"},
              {"name", "Labels"},
              {"required", true},
              {"schema", {{"type", "array"}, {"items", "string"}, {"system", "labels"}}}}}}}},
         {"attachmentMeta", {{"enabled", true}, {"uploadLimit", 100 << 20}}}});
    ASSERT_TRUE(connect("site-token"));
    show_clip();
    auto fields = call("jira_required_fields", {{"projectKey", "ABC"}, {"issueTypeId", "10002"}});
    ASSERT_TRUE(fields) << fields.error();
    EXPECT_EQ((*fields)["notesGoInAComment"], true);
    // Three of the four required fields are asked for. Summary is left out, as the title fills it
    // (see the issue's summary below).
    EXPECT_EQ((*fields)["fields"].size(), 3u);

    // Answers arrive as strings. The select is given by option id "1", which is sent as
    // {"id":"1"}. The number "4,2" is stored as 4.2, and "ui, crash" becomes the labels
    // ["ui","crash"].
    const json target = {
        {"kind", "new"},
        {"project", "ABC"},
        {"projectName", "Acme Web"},
        {"issueType", "10002"},
        {"fields",
         {{"customfield_10020", "1"}, {"customfield_10021", "4,2"}, {"labels", "ui, crash"}}}};
    auto outcome = call("jira_send", {{"request", send_request(target)}});
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ((*outcome)["key"], "ABC-13");
    EXPECT_EQ((*outcome)["url"], site() + "/browse/ABC-13");
    EXPECT_EQ((*outcome)["created"], true);
    // Both the video and the system details were attached, and the notes went into a comment.
    EXPECT_EQ((*outcome)["attached"], json({"video", "details"}));
    EXPECT_EQ((*outcome)["commented"], true);
    EXPECT_EQ((*outcome)["problem"], nullptr);

    const json issue = fake_->state()["issues"].back();
    EXPECT_EQ(issue["summary"], "Save button crashes");
    EXPECT_EQ(issue["fields"]["customfield_10020"], json({{"id", "1"}}));
    EXPECT_EQ(issue["fields"]["customfield_10021"], 4.2);
    EXPECT_EQ(issue["fields"]["labels"], json({"ui", "crash"}));
    ASSERT_EQ(issue["attachments"].size(), 2u);
    // The video is uploaded under the clip's stem with ".mp4" and is more than 1000 bytes.
    EXPECT_EQ(issue["attachments"][0]["filename"], clips_->fragmented.stem().string() + ".mp4");
    EXPECT_EQ(issue["attachments"][0]["mimeType"], "video/mp4");
    EXPECT_GT(issue["attachments"][0]["size"].get<int>(), 1000);
    EXPECT_EQ(issue["attachments"][1]["filename"],
              clips_->fragmented.stem().string() + " system.json");
    ASSERT_EQ(issue["comments"].size(), 1u);
    EXPECT_NE(issue["comments"][0]["text"].get<std::string>().find("It crashed."),
              std::string::npos);

    // A successful send remembers the project and issue type, and puts the new key with its id at
    // the front of the recent list.
    const Settings saved = settings_snapshot();
    EXPECT_EQ(saved.jira->project, (ProjectChoice{"ABC", "Acme Web"}));
    EXPECT_EQ(saved.jira->issue_type, "10002");
    EXPECT_EQ(saved.jira->recent.front(), (Recent{"ABC-13", issue["id"].get<std::string>()}));
    auto remembered =
        call("jira_required_fields", {{"projectKey", "ABC"}, {"issueTypeId", "10002"}});
    ASSERT_TRUE(remembered);
    // The answer given for Severity comes back as the remembered default for the same project and
    // issue type.
    EXPECT_EQ((*remembered)["answers"]["customfield_10020"], "1");

    // A required field left out stops the send before any ticket is made.
    const std::size_t issues = fake_->state()["issues"].size();
    json partial = target;
    partial["fields"].erase("customfield_10020");
    auto refused = call("jira_send", {{"request", send_request(partial)}});
    ASSERT_FALSE(refused);
    // The check names the field by its display name. The fake's issue count shows nothing was
    // created.
    EXPECT_EQ(refused.error(), "Choose a value for Severity.");
    EXPECT_EQ(fake_->state()["issues"].size(), issues);
}

TEST_F(JiraCommands, ACreateWithAnUnknownOutcomeIsNeverSentTwice) {
    ASSERT_TRUE(connect("site-token"));
    show_clip();
    // The fake carries out the create (`run`) but drops the connection instead of answering
    // (`drop`).
    fake_->cue(
        {{"method", "POST"}, {"path", "^/rest/api/3/issue$"}, {"run", true}, {"drop", true}});
    const json target = {
        {"kind", "new"}, {"project", "ABC"}, {"projectName", "Acme Web"}, {"issueType", "10001"}};
    auto outcome =
        call("jira_send", {{"request", send_request(target, json::array({"video"}), false)}});
    ASSERT_FALSE(outcome);
    // The error text around the parentheses is fixed; the detail inside them can vary.
    EXPECT_TRUE(outcome.error().starts_with("Jira didn't say whether the ticket was made ("))
        << outcome.error();
    EXPECT_TRUE(outcome.error().ends_with("). Look in ABC before sending again."))
        << outcome.error();
    // Only one create request reached the fake, although the ticket does exist there.
    EXPECT_EQ(fake_->requests("POST", "^/rest/api/3/issue$").size(), 1u);
    EXPECT_EQ(fake_->state()["issues"].back()["summary"], "Save button crashes");
}

TEST_F(JiraCommands, AnEarlierTryLeavesOnlyTheComment) {
    ASSERT_TRUE(connect("site-token"));
    show_clip();
    // The issue is given as a browse URL, from which the key ABC-12 is taken.
    const json target = {
        {"kind", "existing"}, {"key", site() + "/browse/ABC-12"}, {"comment", true}};
    // `already` says the video was sent before, and it lists "x" and a second "video" too. No
    // attachment is uploaded and no attachment metadata is fetched. The outcome lists the two
    // "video" entries and drops "x".
    auto outcome =
        call("jira_send",
             {{"request", send_request(target, json::array({"video", "x", "video"}), false)}});
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ((*outcome)["key"], "ABC-12");
    EXPECT_EQ((*outcome)["created"], false);
    EXPECT_EQ((*outcome)["attached"], json({"video", "video"}));
    EXPECT_EQ((*outcome)["commented"], true);
    EXPECT_TRUE(fake_->requests("POST", "/attachments$").empty());
    EXPECT_TRUE(fake_->requests("GET", "/attachment/meta$").empty());
    const json issue = fake_->state()["issues"][0];
    ASSERT_EQ(issue["comments"].size(), 1u);
    // The comment body is a nested rich-text document whose first text run carries a "strong"
    // (bold) mark.
    EXPECT_EQ(issue["comments"][0]["body"]["content"][0]["content"][0]["marks"][0]["type"],
              "strong");
}

} // namespace
} // namespace vantrel::app
