// The Atlassian sign-in in the real windows: from the review window's
// invitation to the settings' Jira tab, whose "Connect with Atlassian" opens
// the consent page through the real xdg-open in a stand-in browser registered
// as the desktop's handler of web addresses; it follows the fake sign-in's
// redirect back to the program, which connects the one Jira site.

#include "review_support.h"
#include "tests/fakes/trackers/fake_tracker.h"
#include "tests/support/ports.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

using namespace vantrel::test;
using nlohmann::json;

TEST(JiraSignInRoad, TheSettingsButtonSignsInThroughTheDesktopsBrowser) {
    FakeTracker jira("jira");
    const std::string service = "app.vantrel.test.jira-sign-in." + std::to_string(::getpid());
    // The stand-in browser: a desktop entry named the handler of http and
    // https in the program's data folder, and the log of what it showed.
    TempDir browser;
    const fs::path data = browser.path() / "data";
    const fs::path shown = browser.path() / "browser.log";
    fs::create_directories(data / "applications");
    std::string entry =
        read_file(fs::path(VANTREL_SOURCE_DIR) / "tests/fakes/stub-browser/stub-browser.desktop");
    entry.replace(entry.find("@STUB_BROWSER@"), 14,
                  "node " + std::string(VANTREL_SOURCE_DIR) +
                      "/tests/fakes/stub-browser/stub-browser.mjs");
    write_file(data / "applications/vantrel-stub-browser.desktop", entry);
    write_file(data / "applications/mimeapps.list",
               "[Default Applications]\n"
               "x-scheme-handler/http=vantrel-stub-browser.desktop\n"
               "x-scheme-handler/https=vantrel-stub-browser.desktop\n");
    ReviewedProgram p("Jira sign-in road",
                      {{"VANTREL_TEST_CA_FILE", FakeTracker::ca_file()},
                       {"VANTREL_ATLASSIAN_API_URL", jira.url()},
                       {"VANTREL_ATLASSIAN_AUTH_URL", jira.url()},
                       {"VANTREL_JIRA_REDIRECT_PORT", std::to_string(unclaimed_port())},
                       {"VANTREL_JIRA_CLIENT_ID", "test-client-id"},
                       {"VANTREL_JIRA_CLIENT_SECRET", "test-client-secret"},
                       {"VANTREL_KEYCHAIN_SERVICE", service},
                       {"XDG_DATA_HOME", data.string()},
                       {"NODE_EXTRA_CA_CERTS", FakeTracker::ca_file()},
                       {"VANTREL_STUB_BROWSER_LOG", shown.string()}},
                      true);
    ASSERT_FALSE(p.a11y.address().empty());
    ASSERT_TRUE(p.keys->ready());
    ASSERT_TRUE(p.recorded_a_while()) << p.app.log();
    ASSERT_TRUE(p.save_by_shortcut()) << p.app.log();

    ASSERT_TRUE(p.page_shows("Connect Jira to put this clip straight onto a ticket", 30s))
        << p.page();
    ASSERT_TRUE(p.press("Connect Jira…")) << p.page();
    ASSERT_TRUE(p.page_shows("Your browser opens so you can approve Vantrel.", 60s, "Vantrel"))
        << p.page_of("Vantrel") << p.app.log();
    ASSERT_TRUE(p.press("Connect with Atlassian", "Vantrel")) << p.page_of("Vantrel");
    const std::string host = jira.url().substr(std::string("https://").size());
    ASSERT_TRUE(p.page_shows("Connected to " + host + " as Tess Tester", 60s, "Vantrel"))
        << p.page_of("Vantrel") << p.app.log() << read_file(shown);
    EXPECT_TRUE(p.page_shows("signed in with Atlassian.", 60s, "Vantrel")) << p.page_of("Vantrel");

    // The browser was sent to the consent page and came back to the program.
    ASSERT_TRUE(wait_for([&] { return !read_file(shown).empty(); }, 30s));
    const json page = json::parse(read_file(shown).substr(0, read_file(shown).find('\n')));
    ASSERT_EQ(page["seen"].size(), 2u) << page;
    EXPECT_TRUE(page["seen"][0].get<std::string>().starts_with(jira.url("/authorize?")));
    EXPECT_EQ(page["status"], 200) << page;
    EXPECT_NE(page["body"].get<std::string>().find("Vantrel is connected"), std::string::npos);

    // The sign-in is in the keyring, and only there.
    const std::string item = output_of(
        "DBUS_SESSION_BUS_ADDRESS='" + p.bus.address() + "' secret-tool lookup service '" +
        service + "' account 'oauth " + jira.state()["cloudId"].get<std::string>() + "' 2>&1");
    const json credential = json::parse(item, nullptr, false);
    ASSERT_TRUE(credential.is_object()) << item;
    EXPECT_EQ(credential["kind"], "oauth");
    const std::string settings =
        read_file(p.home.dir / ".config/app.vantrel.desktop/settings.json");
    for (const char* secret : {"access", "refresh"}) {
        const std::string value = credential[secret];
        EXPECT_EQ(settings.find(value), std::string::npos) << secret;
        EXPECT_EQ(p.app.log().find(value), std::string::npos) << secret;
    }
    EXPECT_NE(p.app.log().find("[vantrel] jira: waiting for the browser"), std::string::npos);

    // The review window follows the connection.
    ASSERT_TRUE(p.page_shows("Signed in to " + host + " as Tess Tester.", 30s)) << p.page();
    EXPECT_EQ(jira.violations(), json::array());
}
