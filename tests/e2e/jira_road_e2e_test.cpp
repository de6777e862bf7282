// The Jira road in the real windows against the fake Jira Cloud: from the
// review window's invitation to the settings' Jira tab, connected there with
// an API token; a saved clip sent as a new ticket with its title, the upload's
// progress events showing in the review window, and the fake holding the
// ticket with the very bytes of the kept part; then the same clip onto an
// existing ticket found by its key, with a comment.

#include "review_support.h"
#include "tests/fakes/trackers/fake_tracker.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <regex>
#include <string>

using namespace vantrel::test;
using nlohmann::json;

TEST(JiraRoad, ConnectedWithATokenAClipBecomesATicketAndGoesOntoAnExistingOne) {
    FakeTracker jira("jira");
    const std::string service = "app.vantrel.test.jira-road." + std::to_string(::getpid());
    // The program trusts the fake's certificate, and its keyring items are
    // the test's own.
    ReviewedProgram p("Jira road",
                      {{"VANTREL_TEST_CA_FILE", FakeTracker::ca_file()},
                       {"VANTREL_ATLASSIAN_API_URL", jira.url()},
                       {"VANTREL_KEYCHAIN_SERVICE", service}},
                      true);
    ASSERT_FALSE(p.a11y.address().empty());
    ASSERT_TRUE(p.keys->ready());
    ASSERT_TRUE(p.recorded_a_while()) << p.app.log();
    const auto saved = p.save_by_shortcut();
    ASSERT_TRUE(saved) << p.app.log();
    const std::string stem = saved->stem().string();

    // Not connected: the review window invites, and its button opens the
    // settings on the Jira tab.
    ASSERT_TRUE(p.page_shows("Connect Jira to put this clip straight onto a ticket", 30s))
        << p.page();
    ASSERT_TRUE(p.press("Connect Jira…")) << p.page();
    ASSERT_TRUE(p.page_shows("Use an API token instead", 20s, "Vantrel"))
        << p.page_of("Vantrel") << p.app.log();
    ASSERT_TRUE(p.focus("Use an API token instead", "Vantrel")) << p.page_of("Vantrel");
    output_of("xdotool key Return");
    ASSERT_TRUE(p.page_shows("Connect with the token", 20s, "Vantrel")) << p.page_of("Vantrel");
    ASSERT_TRUE(p.type_into("Jira site", jira.url(), "Vantrel")) << p.page_of("Vantrel");
    ASSERT_TRUE(p.type_into("Email", "tester@example.com", "Vantrel"));
    ASSERT_TRUE(p.type_into("API token", "site-token", "Vantrel"));
    ASSERT_TRUE(p.press("Connect with the token", "Vantrel")) << p.page_of("Vantrel");
    ASSERT_TRUE(p.page_shows("Tess Tester", 20s, "Vantrel")) << p.page_of("Vantrel") << p.app.log();
    // The token is in the keyring, and only there.
    EXPECT_EQ(output_of("DBUS_SESSION_BUS_ADDRESS='" + p.bus.address() +
                        "' secret-tool lookup service '" + service +
                        "' account 'tester@example.com at " + jira.url() + "' 2>&1"),
              R"({"kind":"token","token":"site-token"})");
    const std::string settings =
        read_file(p.home.dir / ".config/app.vantrel.desktop/settings.json");
    EXPECT_EQ(settings.find("site-token"), std::string::npos) << settings;

    // The review window follows the connection: the form, with a project and
    // a ticket type chosen (the create below names them: Bug of the first
    // project).
    const std::string host = jira.url().substr(std::string("https://").size());
    ASSERT_TRUE(p.page_shows("Signed in to " + host + " as Tess Tester.", 30s)) << p.page();
    // The reason names the title only once a project and a ticket type are chosen.
    ASSERT_TRUE(p.page_shows("Give the clip a title. It becomes the ticket’s summary.", 20s))
        << p.page();

    // Keep 1 s to 5 s, keep that part as a video for the comparison, and
    // give the clip a title.
    ASSERT_FALSE(p.activate_review_window().empty());
    p.keep_one_to_five();
    ASSERT_TRUE(p.page_shows("0:01.0 / ", 30s)) << p.page();
    ASSERT_TRUE(p.press("Save video only")) << p.page();
    const fs::path kept = p.home.clips() / (stem + " (trimmed).mp4");
    ASSERT_TRUE(p.page_shows("Saved " + kept.filename().string(), 30s)) << p.page();
    ASSERT_TRUE(p.type_into("Title", "Save button does nothing"));

    // The page reads "Uploading… N%" only once a "jira-progress" event has
    // come (before, "Working…"). The fake holds each attachment's answer until
    // the test lets it go, so what the events brought stays on screen to be
    // read: the part of the whole that the video is, then all of it once the
    // details file's last slice is sent.
    jira.cue({{"method", "POST"}, {"path", "/attachments$"}, {"hold", "attachment"}, {"times", 2}});
    ASSERT_TRUE(p.page_shows("\nCreate ticket and upload\n", 30s)) << p.page();
    ASSERT_TRUE(p.press("Create ticket and upload")) << p.page();
    std::string page;
    const std::regex uploading(R"(\nUploading… (\d+)%\n)");
    std::smatch m;
    ASSERT_TRUE(wait_for([&] { return jira.held().size() == 1; }, 60s))
        << "waited 60 s for the video's attachment to reach the fake\n"
        << p.page() << p.app.log();
    ASSERT_TRUE(wait_for(
        [&] {
            page = p.page();
            return std::regex_search(page, m, uploading) && m[1] != "0";
        },
        60s))
        << "waited 60 s for the video's part of the progress\n"
        << page << p.app.log();
    EXPECT_EQ(jira.release("attachment"), 1);
    EXPECT_TRUE(p.page_shows("\nUploading… 100%\n", 60s))
        << "waited 60 s for the progress of the held details file\n"
        << p.page();
    ASSERT_TRUE(wait_for([&] { return jira.held().size() == 1; }, 60s))
        << "waited 60 s for the details file's attachment to reach the fake\n"
        << p.page() << p.app.log();
    EXPECT_EQ(jira.release("attachment"), 1);
    ASSERT_TRUE(p.page_shows("✓ Created ABC-13: video and system details attached.", 60s))
        << p.page() << p.app.log();
    EXPECT_TRUE(p.page_shows("Open in Jira", 30s)) << p.page();

    // The fake holds a valid create and the kept part's very bytes.
    EXPECT_EQ(jira.violations(), json::array());
    const json created = jira.requests("POST", "^/rest/api/3/issue$");
    ASSERT_EQ(created.size(), 1u) << created;
    EXPECT_EQ(created[0]["json"]["fields"]["summary"], "Save button does nothing");
    EXPECT_EQ(created[0]["json"]["fields"]["project"]["key"], "ABC");
    EXPECT_EQ(created[0]["json"]["fields"]["issuetype"]["id"], "10002");
    const json made = find_in(jira, "issues", "key", "ABC-13");
    ASSERT_TRUE(made.is_object()) << jira.state();
    ASSERT_EQ(made["attachments"].size(), 2u) << made;
    EXPECT_EQ(made["attachments"][0]["mimeType"], "video/mp4") << made;
    EXPECT_EQ(made["attachments"][0]["sha256"].get<std::string>(), sha256_of(kept)) << made;
    EXPECT_EQ(made["attachments"][0]["size"].get<std::uintmax_t>(), fs::file_size(kept)) << made;
    EXPECT_EQ(made["attachments"][1]["mimeType"], "application/json") << made;

    // Onto an existing ticket found by its key, with the title and notes as
    // a comment.
    ASSERT_TRUE(p.focus("Existing ticket")) << p.page();
    output_of("xdotool key space");
    ASSERT_TRUE(p.page_shows("Your recent tickets", 20s)) << p.page() << p.app.log();
    ASSERT_TRUE(p.type_into("Ticket", "abc-12"));
    ASSERT_TRUE(p.page_shows("\nUpload to ABC-12\n", 20s)) << p.page() << p.app.log();
    EXPECT_TRUE(p.page_shows("Crash on save", 30s)) << p.page();
    ASSERT_TRUE(p.press("Upload to ABC-12")) << p.page();
    ASSERT_TRUE(
        p.page_shows("✓ Added to ABC-12: video and system details attached, comment added.", 60s))
        << p.page() << p.app.log();
    const json existing = find_in(jira, "issues", "key", "ABC-12");
    ASSERT_EQ(existing["attachments"].size(), 2u) << existing;
    EXPECT_EQ(existing["attachments"][0]["sha256"].get<std::string>(), sha256_of(kept)) << existing;
    EXPECT_EQ(existing["comments"].size(), 1u) << existing;
    EXPECT_EQ(jira.violations(), json::array());
    // The token appears nowhere in what the program wrote.
    EXPECT_EQ(p.app.log().find("site-token"), std::string::npos);
}
