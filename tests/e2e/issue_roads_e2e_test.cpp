// The GitHub and Linear roads in the real windows against the fake GitHub and
// the fake Linear: from the review window's "Connect GitHub…" to the settings'
// GitHub tab, connected there with a token; a saved clip sent as a new issue
// with the upload's progress showing, its link copied and opened, then onto an
// existing issue found by its number. Linear is connected next with a key on
// its own tab; the review window then offers the choice of tracker, and the
// same clip goes to Linear the same two ways. The fakes hold valid requests
// and the kept part's very bytes.

#include "review_support.h"
#include "tests/fakes/trackers/fake_tracker.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <regex>
#include <string>

using namespace vantrel::test;
using nlohmann::json;

namespace {

// The clipboard's text as another application pastes it.
std::string clipboard() {
    return output_of("timeout 30 /usr/bin/python3 -c 'import sys, gi\n"
                     "gi.require_version(\"Gtk\", \"3.0\")\n"
                     "from gi.repository import Gtk, Gdk\n"
                     "text = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).wait_for_text()\n"
                     "sys.stdout.write(text or \"\")'");
}

// What one tracker's road needs: its words in the windows, the secret, and
// the fake's route whose answer is held back so that the progress stays on
// screen.
struct Road {
    const char* tab;        // the settings tab's name
    const char* secret_box; // the secret's field
    const char* secret;
    const char* connect; // the settings button
    const char* connected;
    const char* existing_option;
    const char* lookup;
    const char* reference;
    const char* upload_method;
    const char* upload_path;
};

const Road kGithub{"GitHub",
                   "Personal access token",
                   "ghp-tess",
                   "Connect with the token",
                   "Connected as tess",
                   "Existing issue or PR",
                   "Issue or pull request",
                   "#12",
                   "POST",
                   "^/user-attachments/assets$"};
const Road kLinear{"Linear",
                   "Personal API key",
                   "lin_api_good-key",
                   "Connect with the key",
                   "Connected as Tess Tester",
                   "Existing issue",
                   "Issue",
                   "ENG-7",
                   "PUT",
                   "^/storage/"};

struct Roads : ::testing::Test {
    FakeTracker github{"github"};
    FakeTracker linear{"linear"};
    const std::string service = "app.vantrel.test.issue-roads." + std::to_string(::getpid());
    TempDir scratch{"vantrel-issue-roads"};
    const fs::path opened = scratch.path() / "opened.log";
    // The program trusts the fakes' certificate and talks to them, its
    // keyring items are the test's own, and it opens links with the fake
    // xdg-open.
    ReviewedProgram p{
        "Issue roads",
        {{"VANTREL_TEST_CA_FILE", FakeTracker::ca_file()},
         {"VANTREL_TEST_GITHUB_API", github.url()},
         {"VANTREL_TEST_GITHUB_UPLOADS", github.url()},
         {"VANTREL_TEST_GITHUB_WEB", github.url()},
         {"VANTREL_TEST_LINEAR_ENDPOINT", linear.url("/graphql")},
         {"VANTREL_TEST_LINEAR_WEB_ORIGIN", linear.url()},
         {"VANTREL_KEYCHAIN_SERVICE", service},
         {"PATH", std::string(VANTREL_SOURCE_DIR) + "/tests/fakes/bin:" + std::getenv("PATH")},
         {"VANTREL_FAKE_OPEN_LOG", opened.string()}},
        true};

    // Connects on the settings screen, which is open on the tracker's tab.
    void connect(const Road& road) {
        ASSERT_TRUE(p.page_shows(road.secret_box, 20s, "Vantrel"))
            << p.page_of("Vantrel") << p.app.log();
        ASSERT_TRUE(p.type_into(road.secret_box, road.secret, "Vantrel")) << p.page_of("Vantrel");
        ASSERT_TRUE(p.press(road.connect, "Vantrel")) << p.page_of("Vantrel");
        ASSERT_TRUE(p.page_shows(road.connected, 20s, "Vantrel"))
            << p.page_of("Vantrel") << p.app.log();
    }

    // Sends with the go button `go`; the fake holds the upload's answer back
    // until the page has read "Uploading… 100%" (the whole video sent), then
    // lets it go, and the page ends on `done`.
    void send(const Road& road, FakeTracker& fake, const std::string& go, const std::string& done) {
        fake.cue({{"method", road.upload_method}, {"path", road.upload_path}, {"hold", "upload"}});
        ASSERT_TRUE(p.page_shows("\n" + go + "\n", 20s)) << p.page() << p.app.log();
        ASSERT_TRUE(p.press(go)) << p.page();
        EXPECT_TRUE(p.page_shows("\nUploading… 100%\n", 60s))
            << "waited 60 s for the progress of the held upload\n"
            << p.page() << p.app.log();
        EXPECT_EQ(fake.release("upload"), 1) << "the upload was not waiting for its answer";
        ASSERT_TRUE(p.page_shows(done, 60s)) << p.page() << p.app.log();
    }

    // Onto the existing issue the tracker's reference finds.
    void send_to_existing(const Road& road, FakeTracker& fake) {
        ASSERT_TRUE(p.focus(road.existing_option)) << p.page();
        output_of("xdotool key space");
        ASSERT_TRUE(p.type_into(road.lookup, road.reference)) << p.page();
        send(road, fake, std::string("Upload to ") + road.reference,
             "✓ Comment added, with the video playing in it.");
    }

    // The link of the result is copied and opened.
    void copy_and_open(const std::string& link, const char* tracker) {
        ASSERT_TRUE(p.press("Copy link")) << p.page();
        EXPECT_TRUE(p.page_shows("\nLink copied\n", 20s)) << p.page();
        EXPECT_EQ(clipboard(), link);
        ASSERT_TRUE(p.press(std::string("Open in ") + tracker)) << p.page();
        EXPECT_TRUE(
            wait_for([&] { return read_file(opened).find(link) != std::string::npos; }, 20s))
            << read_file(opened) << p.app.log();
    }

    // The secrets appear nowhere in what the program wrote.
    void secrets_kept() const {
        const std::string settings =
            read_file(p.home.dir / ".config/app.vantrel.desktop/settings.json");
        for (const char* secret : {kGithub.secret, kLinear.secret}) {
            EXPECT_EQ(settings.find(secret), std::string::npos) << settings;
            EXPECT_EQ(p.app.log().find(secret), std::string::npos) << secret;
        }
    }
};

TEST_F(Roads, AClipGoesToGithubAndThenToLinearAsNewIssuesAndComments) {
    ASSERT_FALSE(p.a11y.address().empty());
    ASSERT_TRUE(p.keys->ready());
    ASSERT_TRUE(p.recorded_a_while()) << p.app.log();
    const auto saved = p.save_by_shortcut();
    ASSERT_TRUE(saved) << p.app.log();
    const std::string stem = saved->stem().string();

    // GitHub, from the review window's button.
    ASSERT_TRUE(p.page_shows("\nConnect GitHub…\n", 30s)) << p.page();
    ASSERT_TRUE(p.press("Connect GitHub…")) << p.page();
    connect(kGithub);
    ASSERT_TRUE(p.page_shows("\nSend to GitHub\n", 30s)) << p.page();
    ASSERT_TRUE(p.page_shows("Signed in as", 30s)) << p.page();

    // Keep 1 s to 5 s, keep that part as a video for the comparison, and
    // give the clip a title.
    ASSERT_FALSE(p.activate_review_window().empty());
    p.keep_one_to_five();
    ASSERT_TRUE(p.page_shows("0:01.0 / ", 30s)) << p.page();
    ASSERT_TRUE(p.press("Save video only")) << p.page();
    const fs::path kept = p.home.clips() / (stem + " (trimmed).mp4");
    ASSERT_TRUE(p.page_shows("Saved " + kept.filename().string(), 30s)) << p.page();
    const std::string kept_sha = sha256_of(kept);
    ASSERT_TRUE(p.type_into("Title", "Save button does nothing"));

    send(kGithub, github, "Create issue and upload",
         "✓ Issue created, with the video playing in it.");
    EXPECT_EQ(github.violations(), json::array());
    json uploads = github.state()["uploads"];
    ASSERT_EQ(uploads.size(), 1u) << uploads;
    EXPECT_EQ(uploads[0]["sha256"], kept_sha);
    EXPECT_EQ(uploads[0]["size"], fs::file_size(kept));
    const json made = find_in(github, "issues", "number", 16);
    ASSERT_TRUE(made.is_object()) << github.state();
    EXPECT_EQ(made["repo"], "acme/web");
    EXPECT_EQ(made["title"], "Save button does nothing");
    const json created = github.requests("POST", "^/repos/acme/web/issues$");
    ASSERT_EQ(created.size(), 1u);
    const std::string body = created[0]["json"]["body"];
    EXPECT_NE(body.find(github.url("/user-attachments/assets/")), std::string::npos) << body;
    copy_and_open(github.url("/acme/web/issues/16"), "GitHub");

    send_to_existing(kGithub, github);
    uploads = github.state()["uploads"];
    ASSERT_EQ(uploads.size(), 2u) << uploads;
    EXPECT_EQ(uploads[1]["sha256"], kept_sha);
    EXPECT_EQ(find_in(github, "issues", "number", 12)["comments"].size(), 1u);
    EXPECT_EQ(github.violations(), json::array());

    // Linear, on its own tab of the settings screen.
    ASSERT_TRUE(p.focus(kLinear.tab, "Vantrel")) << p.page_of("Vantrel");
    output_of("xdotool key Return");
    connect(kLinear);
    // Two trackers connected: the review window offers the choice.
    ASSERT_TRUE(p.focus("Linear")) << p.page();
    output_of("xdotool key space");
    ASSERT_TRUE(p.page_shows("\nSend to Linear\n", 30s)) << p.page();
    ASSERT_TRUE(p.page_shows("Signed in as", 30s)) << p.page();

    send(kLinear, linear, "Create issue and upload",
         "✓ Issue created, with the video playing in it.");
    EXPECT_EQ(linear.violations(), json::array());
    const json issue = find_in(linear, "issues", "identifier", "ENG-43");
    ASSERT_TRUE(issue.is_object()) << linear.state();
    EXPECT_EQ(issue["title"], "Save button does nothing");
    json files = linear.state()["files"];
    ASSERT_EQ(files.size(), 1u) << files;
    EXPECT_EQ(files.begin().value()["sha256"], kept_sha);
    copy_and_open(linear.url("/acme/issue/ENG-43/save-button-does-nothing"), "Linear");

    send_to_existing(kLinear, linear);
    EXPECT_EQ(find_in(linear, "issues", "identifier", "ENG-7")["comments"].size(), 1u);
    files = linear.state()["files"];
    ASSERT_EQ(files.size(), 2u) << files;
    for (const auto& [id, file] : files.items()) {
        EXPECT_EQ(file["sha256"], kept_sha) << id;
    }
    EXPECT_EQ(linear.violations(), json::array());
    secrets_kept();
}

} // namespace
