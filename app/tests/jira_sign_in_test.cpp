// The Atlassian sign-in end to end against the fake Atlassian sign-in and
// Jira of tests/fakes/trackers: a stand-in browser follows the consent
// page's redirect to the program's listener on 127.0.0.1; the credential goes
// to a keyring held in memory. Then the renewal of the saved sign-in.

#include "app/jira.h"
#include "app/jira_commands.h"
#include "app/paths.h"
#include "app/registry.h"
#include "app/settings.h"
#include "control_desktop.h"
#include "libs/http/client.h"
#include "libs/jira/redirect_listener.h"
#include "memory_keyring.h"
#include "tests/fakes/trackers/fake_tracker.h"
#include "tests/support/ports.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <future>
#include <thread>

namespace vantrel::app {
namespace {

using namespace std::chrono_literals;
using control_test::call;
using nlohmann::json;

// The user's browser: it loads the consent page, which the fake answers with
// a redirect at once, and follows that redirect to the listener.
class StubBrowser : public DesktopOpener {
  public:
    // Follow loads the consent page and follows its redirect; WrongStateFirst first sends the
    // listener the same redirect with its state replaced, then the real one; Stay only records the
    // address and loads nothing, so the sign-in is left waiting for the browser.
    enum class Mode { Follow, WrongStateFirst, Stay };
    // One page the listener answered. A failed request is kept as the default value, status 0 with
    // an empty body, so waiters still count it.
    struct Page {
        std::uint16_t status = 0;
        std::string body;
    };

    // Records the address and reads the mode under the lock, so a later reset cannot change how
    // this address is handled. Unless the mode is Stay, the address is followed on a detached
    // thread, so open returns at once and the sign-in can go on to wait for the redirect.
    std::expected<void, std::string> open(std::string_view target) override {
        std::string address(target);
        Mode how;
        {
            std::lock_guard lock(mu_);
            opened_.push_back(address);
            how = mode;
        }
        cv_.notify_all();
        if (how != Mode::Stay) {
            std::thread([this, address, how] { follow(address, how); }).detach();
        }
        return {};
    }
    std::expected<void, std::string> show_in_file_manager(std::string_view) override {
        return std::unexpected(std::string("not in these tests"));
    }

    // Waits until `count` addresses were opened; all of them.
    std::vector<std::string> wait_opened(std::size_t count) {
        std::unique_lock lock(mu_);
        cv_.wait_for(lock, 60s, [&] { return opened_.size() >= count; });
        return opened_;
    }
    // Waits until the browser has shown `count` pages; all of them.
    std::vector<Page> wait_pages(std::size_t count) {
        std::unique_lock lock(mu_);
        cv_.wait_for(lock, 60s, [&] { return pages_.size() >= count; });
        return pages_;
    }
    void reset(Mode m) {
        std::lock_guard lock(mu_);
        mode = m;
        opened_.clear();
        pages_.clear();
    }

  private:
    // A failed request or any answer other than 302 ends the visit without recording a page, so a
    // waiter for that page only returns at its timeout.
    void follow(const std::string& address, Mode how) {
        auto client = http::Client::make();
        auto consent = client->send({.method = http::Method::Get, .url = address});
        if (!consent || consent->status != 302) {
            return;
        }
        const std::string location = consent->header("Location").value_or("");
        if (how == Mode::WrongStateFirst) {
            std::string wrong = location;
            // Overwrites the 32 characters after "state=" with '0', so the listener receives a
            // state that belongs to no sign-in before it receives the real redirect.
            const auto at = wrong.find("state=");
            wrong.replace(at + 6, 32, std::string(32, '0'));
            visit(*client, wrong);
        }
        visit(*client, location);
    }
    // Every visit adds one page, including failed ones, so the count of pages equals the count of
    // visits.
    void visit(const http::Client& client, const std::string& address) {
        auto page = client.send({.method = http::Method::Get, .url = address});
        {
            std::lock_guard lock(mu_);
            pages_.push_back(page ? Page{page->status, http::body_text(*page)} : Page{});
        }
        cv_.notify_all();
    }

    Mode mode = Mode::Follow;
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::string> opened_;
    std::vector<Page> pages_;
};

// Returns the text between the first "<h1>" and the next "</h1>", or "" when there is no "<h1>".
// For "<h1>Vantrel is connected</h1>", start is 0 and the length is 20 minus 4, which gives
// "Vantrel is connected".
std::string title(const StubBrowser::Page& page) {
    const auto start = page.body.find("<h1>");
    return start == std::string::npos
               ? ""
               : page.body.substr(start + 4, page.body.find("</h1>") - start - 4);
}

// The environment, tracker server, keyring, browser and registered commands that all tests in this
// file share.
struct World {
    test::TempHome home;
    test::FakeTracker jira{"jira"};
    std::shared_ptr<control_test::RecordingDesktop> desktop =
        std::make_shared<control_test::RecordingDesktop>();
    std::shared_ptr<MemoryKeyring> keyring = std::make_shared<MemoryKeyring>();
    std::shared_ptr<StubBrowser> browser = std::make_shared<StubBrowser>();
    // The sign-in listens on a port of this test's own, not the registered
    // one, which any connection of another test may hold for a while.
    std::uint16_t port = test::unclaimed_port();

    World() {
        // The redirect port and both Atlassian addresses point at this test's tracker server and
        // port; they are set before the services and commands are registered.
        home.set_env("VANTREL_JIRA_REDIRECT_PORT", std::to_string(port));
        home.set_env("VANTREL_ATLASSIAN_API_URL", jira.url());
        home.set_env("VANTREL_ATLASSIAN_AUTH_URL", jira.url());
        manage<Desktop>(desktop);
        manage<SecretStore>(keyring);
        manage<DesktopOpener>(browser);
        // Starts from empty settings, so no Jira account is saved before the first sign-in.
        register_settings(LoadedSettings{});
        register_jira_commands();
    }
};

// A function-local static, so the server, the port and the command registration are made once per
// process. That is why every SetUp resets what the tests share.
World& world() {
    static World w;
    return w;
}

// The two ways this copy may exchange codes and refresh tokens.
enum class Exchange { Direct, Relay };

// The client id is always set. The secret is set only for Direct; the token requests show that
// without it the exchange goes through the "/relay" path of VANTREL_OAUTH_PROXY.
void configure(Exchange how) {
    World& w = world();
    w.home.set_env("VANTREL_JIRA_CLIENT_ID", "test-client-id");
    w.home.set_env("VANTREL_JIRA_CLIENT_SECRET",
                   how == Exchange::Direct ? std::optional<std::string>("test-client-secret")
                                           : std::nullopt);
    w.home.set_env("VANTREL_OAUTH_PROXY", w.jira.url("/relay"));
}

// Gives an unexpected success as "(it worked: …)" with the result's JSON, so a comparison with an
// expected sentence fails readably instead of reading the error of a success.
std::string failure(const CommandResult& r) {
    return r ? "(it worked: " + r->dump() + ")" : r.error();
}

// The sign-in's port can be taken: nothing of a sign-in is left on it.
bool port_free() {
    // Succeeds only when the port can be bound; the socket it returns is dropped at once, so the
    // port is free again afterwards.
    return jira::listen_for_redirect(world().port).has_value();
}

class JiraSignIn : public ::testing::Test {
  protected:
    // Resets the shared world: tracker state, browser mode, Direct exchange and default skew. It
    // cancels any waiting sign-in and disconnects with their results ignored, and only then
    // empties the keyring and turns off its failure switches, so the keyring is empty whatever
    // those calls did.
    void SetUp() override {
        World& w = world();
        w.jira.reset();
        w.browser->reset(StubBrowser::Mode::Follow);
        configure(Exchange::Direct);
        w.home.set_env("VANTREL_JIRA_TOKEN_SKEW_SECONDS", std::nullopt);
        (void)call("jira_cancel_sign_in");
        (void)call("jira_disconnect");
        std::lock_guard lock(w.keyring->mu);
        w.keyring->items.clear();
        w.keyring->fail_read = w.keyring->fail_delete = w.keyring->fail_store = false;
    }
    // After every test the tracker server must report no protocol violations and the sign-in port
    // must be released.
    void TearDown() override {
        EXPECT_EQ(world().jira.violations(), json::array());
        EXPECT_TRUE(port_free());
    }

    static std::string cloud_id() { return world().jira.state()["cloudId"]; }
    // Three sites: site-a with both Jira scopes and an address ending in "//", site-c with only a
    // Confluence scope, and site-b with only write:jira-work.
    static json several_sites() {
        const std::string url = world().jira.url();
        return json::array(
            {{{"id", "site-a"},
              {"name", "Alpha"},
              {"url", url + "//"},
              {"scopes", {"read:jira-work", "write:jira-work"}}},
             {{"id", "site-c"},
              {"name", "Confluence only"},
              {"url", url},
              {"scopes", {"read:confluence-content.all"}}},
             {{"id", "site-b"}, {"name", "Beta"}, {"url", url}, {"scopes", {"write:jira-work"}}}});
    }
    // The keyring item of the saved sign-in, as JSON.
    static json saved_credential(const std::string& cloud) {
        // The item is keyed "oauth " plus the cloud id; a missing item gives null JSON, so
        // is_object() tells whether one was saved.
        auto items = world().keyring->snapshot();
        auto it = items.find("oauth " + cloud);
        return it == items.end() ? json() : json::parse(it->second);
    }
};

// TEST_F runs SetUp once, so each pass of the loop calls it again before choosing its exchange;
// the first pass therefore resets twice.
TEST_F(JiraSignIn, OneSiteIsConnectedAndTheSignInStaysInTheKeyringOnly) {
    for (Exchange how : {Exchange::Direct, Exchange::Relay}) {
        SCOPED_TRACE(how == Exchange::Direct ? "direct" : "relay");
        SetUp();
        configure(how);
        World& w = world();
        EXPECT_EQ((*call("jira_status"))["oauthAvailable"], true);
        // An earlier OAuth account with a project: after sign-in the status keeps its project,
        // while the name and the addresses come from the new sign-in.
        update_settings([](Settings& s) {
            JiraAccount kept;
            kept.auth = JiraAuth::Oauth;
            kept.site = "https://old.example";
            kept.api = "https://old.example/";
            kept.cloud_id = "5f0c1b9e-7a55-4c1e-9b7e-6a3c2f1d0e01";
            kept.email = "tester@example.com";
            kept.name = "Tess";
            kept.project = ProjectChoice{"ABC", "Acme Web"};
            s.jira = kept;
        });

        // Stderr is captured during the sign-in so the log can be checked for the waiting message
        // and for any secret.
        testing::internal::CaptureStderr();
        auto answer = call("jira_sign_in");
        const std::string log = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(answer) << answer.error();
        // An empty list of sites means the single usable site was chosen without asking the user.
        EXPECT_EQ((*answer)["sites"], json::array());
        const auto& status = (*answer)["status"];
        EXPECT_EQ(status["connected"], true);
        EXPECT_EQ(status["auth"], "oauth");
        EXPECT_EQ(status["name"], "Tess Tester");
        EXPECT_EQ(status["project"], json({{"key", "ABC"}, {"name", "Acme Web"}}));

        // What the browser was given and what it saw.
        const auto opened = w.browser->wait_opened(1);
        ASSERT_EQ(opened.size(), 1u);
        const auto authorize = w.jira.requests("GET", "^/authorize$");
        ASSERT_EQ(authorize.size(), 1u);
        const std::string query = authorize[0]["query"];
        EXPECT_TRUE(query.starts_with("audience=api.atlassian.com&client_id=test-client-id&scope="
                                      "read%3Ajira-work+write%3Ajira-work+read%3Ajira-user+"
                                      "offline_access&redirect_uri=http%3A%2F%2F127.0.0.1%3A" +
                                      std::to_string(w.port) + "%2Fcallback&state="))
            << query;
        EXPECT_TRUE(query.ends_with("&response_type=code&prompt=consent")) << query;
        // The browser's only page is the success page, and the desktop's last shown window is
        // "main".
        const auto pages = w.browser->wait_pages(1);
        ASSERT_EQ(pages.size(), 1u);
        EXPECT_EQ(pages[0].status, 200);
        EXPECT_EQ(title(pages[0]), "Vantrel is connected");
        EXPECT_EQ(w.desktop->shown.back(), "main");
        // Exactly one token exchange: /oauth/token for Direct, /relay/token for Relay.
        EXPECT_EQ(
            w.jira.requests("POST", how == Exchange::Direct ? "^/oauth/token$" : "^/relay/token$")
                .size(),
            1u);

        // The tokens are in the keyring and nowhere else.
        const json saved = saved_credential(cloud_id());
        ASSERT_TRUE(saved.is_object());
        EXPECT_EQ(saved["kind"], "oauth");
        const std::string access = saved["access"];
        const std::string refresh = saved["refresh"];
        const Settings settings = settings_snapshot();
        ASSERT_TRUE(settings.jira);
        // The API address is the gateway path /ex/jira/<cloudId> on the server, while the site is
        // the server's own address.
        EXPECT_EQ(settings.jira->api, w.jira.url("/ex/jira/" + cloud_id()));
        EXPECT_EQ(settings.jira->site, w.jira.url());
        const std::string file = test::read_file(settings_file(config_dir()));
        // Neither token nor the client secret appears in settings.json, the captured log or the
        // returned status.
        for (const std::string& secret : {access, refresh, std::string("test-client-secret")}) {
            EXPECT_EQ(file.find(secret), std::string::npos);
            EXPECT_EQ(log.find(secret), std::string::npos);
            EXPECT_EQ(status.dump().find(secret), std::string::npos);
        }
        EXPECT_NE(log.find("[vantrel] jira: waiting for the browser"), std::string::npos);

        // Jira is then reached through the gateway with the access token.
        auto projects = call("jira_projects", {{"query", ""}});
        ASSERT_TRUE(projects) << projects.error();
        // The first project search carries the saved access token as a Bearer header.
        EXPECT_EQ(w.jira.requests("GET", "/project/search$")[0]["headers"]["authorization"],
                  "Bearer " + access);
        // Each ticket type goes back whole, in its record's order; sub-task
        // types are left out.
        auto types = call("jira_issue_types", {{"projectKey", "ABC"}});
        ASSERT_TRUE(types) << types.error();
        // Comparing the dump checks the order of the types and of their fields, as well as their
        // values.
        EXPECT_EQ(types->dump(), R"([{"id":"10001","name":"Task","subtask":false},)"
                                 R"({"id":"10002","name":"Bug","subtask":false}])");
        // No renewal happened, because with the skew unset the new token counts as fresh.
        EXPECT_EQ(w.jira.state()["renewals"], 0);
    }
}

TEST_F(JiraSignIn, SeveralSitesWaitForTheUsersChoice) {
    World& w = world();
    // With several sites the sign-in stops before saving anything and returns the choices.
    w.jira.state_set({{"sites", several_sites()}});
    auto answer = call("jira_sign_in");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["status"]["connected"], false);
    const std::string url = w.jira.url();
    // site-c is missing because it has no Jira scope, and site-a keeps its address as listed,
    // trailing "//" included.
    EXPECT_EQ((*answer)["sites"],
              json::parse(R"([{"id":"site-a","name":"Alpha","url":")" + url +
                          R"(//"},{"id":"site-b","name":"Beta","url":")" + url + R"("}])"));
    EXPECT_TRUE(w.keyring->snapshot().empty());

    // A wrong id uses the choice up.
    EXPECT_EQ(failure(call("jira_choose_site", {{"id", "site-c"}})),
              "That site wasn't in the list.");
    // The refused id used up the waiting choice, so even a listed id now finds none.
    EXPECT_EQ(failure(call("jira_choose_site", {{"id", "site-a"}})),
              "There is no sign-in waiting for a choice.");

    // Cancel drops a waiting choice.
    ASSERT_TRUE(call("jira_sign_in"));
    // Cancelling a waiting choice answers null.
    EXPECT_EQ(*call("jira_cancel_sign_in"), json(nullptr));
    EXPECT_EQ(failure(call("jira_choose_site", {{"id", "site-a"}})),
              "There is no sign-in waiting for a choice.");

    ASSERT_TRUE(call("jira_sign_in"));
    auto chosen = call("jira_choose_site", {{"id", "site-a"}});
    ASSERT_TRUE(chosen) << chosen.error();
    EXPECT_EQ((*chosen)["connected"], true);
    const Settings settings = settings_snapshot();
    EXPECT_EQ(settings.jira->cloud_id, "site-a");
    // The saved site is the server address without the "//" that site-a listed.
    EXPECT_EQ(settings.jira->site, url);
    EXPECT_TRUE(saved_credential("site-a").is_object());
    // A successful choice also ends the waiting choice.
    EXPECT_EQ(failure(call("jira_choose_site", {{"id", "site-a"}})),
              "There is no sign-in waiting for a choice.");
}

// Each case resets, arranges one failure and expects its sentence; then neither settings nor
// keyring may hold anything and the port must be free.
TEST_F(JiraSignIn, AFailedSignInSavesNothing) {
    World& w = world();
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::string sentence;
        // The title of the browser's page; "" when no browser was opened.
        std::string page;
    };
    // Keeps the sign-in port bound for the last case; it is reset after every case.
    std::optional<jira::RedirectSocket> held;
    const Case cases[] = {
        {"access refused in the browser",
         [&] {
             // The tracker refuses consent, so the listener's page reports the failed connection.
             w.jira.state_set({{"oauth",
                                {{"clientId", "test-client-id"},
                                 {"clientSecret", "test-client-secret"},
                                 {"expiresIn", 3600},
                                 {"deny", true}}}});
         },
         "Atlassian didn't give Vantrel access, so it isn't connected.",
         "Vantrel was not connected"},
        {"the code refused",
         [&] {
             // Cues one 403 answer for the token POST. The browser page still says connected,
             // because the listener answered before the exchange failed.
             w.jira.cue({{"method", "POST"},
                         {"path", "^/oauth/token$"},
                         {"status", 403},
                         {"body",
                          {{"error", "invalid_grant"},
                           {"error_description", "Invalid authorization code"}}}});
         },
         "The Atlassian sign-in didn't go through (Invalid authorization code). Try connecting "
         "again in Settings.",
         "Vantrel is connected"},
        {"no refresh token",
         [&] {
             w.jira.state_set({{"oauth",
                                {{"clientId", "test-client-id"},
                                 {"clientSecret", "test-client-secret"},
                                 {"expiresIn", 3600},
                                 {"noRefreshToken", true}}}});
         },
         "Atlassian didn't let Vantrel stay signed in (no refresh token). Try connecting again.",
         "Vantrel is connected"},
        {"no Jira site",
         [&] {
             // Only site-c is left, which has no Jira scope.
             w.jira.state_set({{"sites", json::array({several_sites()[1]})}});
         },
         "That Atlassian account has no Jira site Vantrel can use. Make sure you signed in with "
         "the account that has your Jira, and that you approved Jira access.",
         "Vantrel is connected"},
        {"the sites unreadable",
         [&] {
             // The list of sites comes back as text that is not JSON.
             w.jira.cue({{"path", "accessible-resources$"}, {"status", 200}, {"body", "<html>"}});
         },
         "That didn't look like Jira's answer (the list of sites wasn't what Atlassian sends). "
         "Is the site address right?",
         "Vantrel is connected"},
        {"the port already held",
         [&] { held.emplace(std::move(*jira::listen_for_redirect(w.port))); },
         "Vantrel couldn't listen for Atlassian's reply on port " + std::to_string(w.port) +
             " (Address already in use). Is another sign-in already waiting?",
         ""},
    };
    for (const auto& c : cases) {
        SetUp();
        c.arrange();
        EXPECT_EQ(failure(call("jira_sign_in")), c.sentence) << c.what;
        // wait_opened(0) returns at once, so an empty list means the browser was never opened.
        if (c.page.empty()) {
            EXPECT_TRUE(w.browser->wait_opened(0).empty()) << c.what;
        } else {
            const auto pages = w.browser->wait_pages(1);
            // The last page is the one that counts; with none, the title compared is "".
            EXPECT_EQ(pages.empty() ? "" : title(pages.back()), c.page) << c.what;
        }
        EXPECT_FALSE(settings_snapshot().jira) << c.what;
        EXPECT_TRUE(w.keyring->snapshot().empty()) << c.what;
        // Releasing the held socket first lets the port check pass for the last case too.
        held.reset();
        EXPECT_TRUE(port_free()) << c.what;
    }
}

// The listener answers a redirect with a wrong state with a 400 "Not this sign-in" page and keeps
// waiting, so the real redirect that follows still connects.
TEST_F(JiraSignIn, WaitsPastAnAnswerForAnotherSignIn) {
    World& w = world();
    w.browser->reset(StubBrowser::Mode::WrongStateFirst);
    auto answer = call("jira_sign_in");
    ASSERT_TRUE(answer) << answer.error();
    const auto pages = w.browser->wait_pages(2);
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].status, 400);
    EXPECT_EQ(title(pages[0]), "Not this sign-in");
    EXPECT_EQ(title(pages[1]), "Vantrel is connected");
}

// The browser loads nothing, so the first sign-in blocks and runs on its own thread; a second one
// is refused while it waits.
TEST_F(JiraSignIn, OneAtATimeAndCancelled) {
    World& w = world();
    w.browser->reset(StubBrowser::Mode::Stay);
    auto first = std::async(std::launch::async, [] { return call("jira_sign_in"); });
    ASSERT_EQ(w.browser->wait_opened(1).size(), 1u);
    EXPECT_EQ(failure(call("jira_sign_in")), "A sign-in is already waiting for the browser.");
    EXPECT_EQ(*call("jira_cancel_sign_in"), json(nullptr));
    // Cancelling ends the waiting sign-in within the wait, and the browser was opened only once.
    ASSERT_EQ(first.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(failure(first.get()), "Sign-in cancelled.");
    EXPECT_EQ(w.browser->wait_opened(1).size(), 1u);

    // Without a client identifier this copy cannot sign in at all.
    w.home.set_env("VANTREL_JIRA_CLIENT_ID", " ");
    // A client id of only a space counts as no client id.
    EXPECT_EQ((*call("jira_status"))["oauthAvailable"], false);
    EXPECT_EQ(failure(call("jira_sign_in")),
              "This copy of Vantrel isn't set up to sign in with Atlassian yet. You can use an "
              "API token instead.");
}

// Each renewal test starts signed in through a Direct exchange.
class JiraRenewal : public JiraSignIn {
  protected:
    void SetUp() override {
        JiraSignIn::SetUp();
        auto answer = call("jira_sign_in");
        ASSERT_TRUE(answer) << answer.error();
    }
    // A skew of 7200 seconds makes any token count as expiring, so every call renews; unset, the
    // default skew applies.
    static void expiring(bool yes) {
        // Any token counts as expiring when the skew is longer than its life.
        world().home.set_env("VANTREL_JIRA_TOKEN_SKEW_SECONDS",
                             yes ? std::optional<std::string>("7200") : std::nullopt);
    }
    // The number of successful renewals the tracker has counted.
    static int renewals() { return world().jira.state()["renewals"]; }
};

TEST_F(JiraRenewal, CallersWaitingTogetherShareOneRenewal) {
    for (Exchange how : {Exchange::Direct, Exchange::Relay}) {
        SCOPED_TRACE(how == Exchange::Direct ? "direct" : "relay");
        SetUp();
        configure(how);
        // The refresh token before renewal, used to check that the renewal sent it and that it was
        // replaced.
        const std::string old_refresh = saved_credential(cloud_id())["refresh"];
        expiring(true);
        // Renewed tokens live longer than the skew, so they are fresh.
        world().jira.state_set({{"oauth",
                                 {{"clientId", "test-client-id"},
                                  {"clientSecret", "test-client-secret"},
                                  {"expiresIn", 100000},
                                  {"refreshRotates", true}}}});
        // Four calls at once, all with an expiring token.
        std::vector<std::future<CommandResult>> calls;
        for (int i = 0; i < 4; ++i) {
            calls.push_back(std::async(std::launch::async, [] {
                return call("jira_projects", {{"query", ""}});
            }));
        }
        for (auto& c : calls) {
            auto r = c.get();
            EXPECT_TRUE(r) << failure(r);
        }
        // The four callers shared one renewal: all four searches used the renewed access token,
        // and the renewed refresh token differs because the tracker rotates it.
        EXPECT_EQ(renewals(), 1);
        const json saved = saved_credential(cloud_id());
        EXPECT_NE(saved["refresh"], old_refresh);
        const auto searches = world().jira.requests("GET", "/project/search$");
        ASSERT_EQ(searches.size(), 4u);
        for (const auto& s : searches) {
            EXPECT_EQ(s["headers"]["authorization"],
                      "Bearer " + saved["access"].get<std::string>());
        }
        // The renewal goes to /oauth/token for Direct and to /relay/refresh for Relay, and carries
        // the old refresh token.
        const auto renewal = world().jira.requests(
            "POST", how == Exchange::Direct ? "^/oauth/token$" : "^/relay/refresh$");
        ASSERT_FALSE(renewal.empty());
        EXPECT_EQ(renewal.back()["json"]["refresh_token"], old_refresh);

        // A fresh token is used as it is.
        expiring(false);
        // With the default skew the renewed token is fresh, so the count stays at 1.
        ASSERT_TRUE(call("jira_projects", {{"query", ""}}));
        EXPECT_EQ(renewals(), 1);
    }
}

// A 503 from the token endpoint fails the call with Jira's server sentence and leaves the keyring
// as it was; the next call renews, and only that successful renewal is counted.
TEST_F(JiraRenewal, ARefusedRenewalEndsTheSignInAndAFailedOneCanBeTriedAgain) {
    World& w = world();
    const json before = saved_credential(cloud_id());
    expiring(true);
    w.jira.cue({{"method", "POST"},
                {"path", "^/oauth/token$"},
                {"status", 503},
                {"body", {{"error", "down"}}}});
    EXPECT_EQ(failure(call("jira_projects", {{"query", ""}})),
              "Jira had a problem on its side (error 503). Try again in a moment.");
    EXPECT_EQ(saved_credential(cloud_id()), before);
    ASSERT_TRUE(call("jira_projects", {{"query", ""}}));
    EXPECT_EQ(renewals(), 1);

    // Atlassian forgets the refresh token: the sign-in has ended.
    w.jira.state_set({{"refreshTokens", json::object()}});
    const json kept = saved_credential(cloud_id());
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(failure(call("jira_projects", {{"query", ""}})),
                  "Atlassian has ended Vantrel's sign-in (it was removed, or unused for 90 "
                  "days). Connect again in Settings.");
    }
    EXPECT_EQ(saved_credential(cloud_id()), kept);
}

// The keyring refuses the renewed sign-in: the call still succeeds, and the log names the failure
// and the keyring's reason without any token text.
TEST_F(JiraRenewal, ARenewedSignInOutlivesAKeyringThatWouldNotTakeIt) {
    World& w = world();
    expiring(true);
    w.keyring->fail_store = true;
    const json before = saved_credential(cloud_id());
    testing::internal::CaptureStderr();
    auto first = call("jira_projects", {{"query", ""}});
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(first) << first.error();
    const auto logged =
        log.find("[vantrel] jira: could not keep the renewed Atlassian sign-in in the keyring: ");
    ASSERT_NE(logged, std::string::npos) << log;
    EXPECT_NE(log.find("locked", logged), std::string::npos) << log;
    EXPECT_EQ(log.find("refresh-"), std::string::npos);
    EXPECT_EQ(log.find("access-"), std::string::npos);
    // The keyring still holds the sign-in from before the renewal.
    EXPECT_EQ(saved_credential(cloud_id()), before);

    // The old refresh token is spent; the renewed one, kept in memory, is
    // used and stored at the next renewal.
    w.keyring->fail_store = false;
    // The skew still makes the token expiring, so this call renews again, with the renewed refresh
    // token kept in memory, and this time stores the result.
    ASSERT_TRUE(call("jira_projects", {{"query", ""}}));
    EXPECT_EQ(renewals(), 2);
    const auto renewal = w.jira.requests("POST", "^/oauth/token$");
    const json saved = saved_credential(cloud_id());
    EXPECT_NE(saved["refresh"], before["refresh"]);
    EXPECT_NE(renewal.back()["json"]["refresh_token"], before["refresh"]);
}

// A 401 from Jira fails the call with its sentence. The next call renews, and the one after uses
// the renewed token without renewing again.
TEST_F(JiraRenewal, JiraRefusingTheTokenRenewsItOnTheNextCall) {
    World& w = world();
    w.jira.cue({{"path", "/project/search$"},
                {"status", 401},
                {"body", {{"errorMessages", {"Unauthorized"}}}}});
    EXPECT_EQ(failure(call("jira_projects", {{"query", ""}})),
              "Jira no longer accepts Vantrel's sign-in. Connect again in Settings.");
    ASSERT_TRUE(call("jira_projects", {{"query", ""}}));
    ASSERT_TRUE(call("jira_projects", {{"query", ""}}));
    EXPECT_EQ(renewals(), 1);
}

TEST_F(JiraRenewal, ARenewalFinishingAfterADisconnectKeepsNothing) {
    World& w = world();
    expiring(true);
    const std::size_t before = w.jira.requests("POST", "^/oauth/token$").size();
    // Atlassian renews the sign-in but answers late: the user disconnects
    // while the answer is on its way.
    w.jira.cue({{"method", "POST"}, {"path", "^/oauth/token$"}, {"delay_ms", 2000}});
    auto renewing = std::async(std::launch::async, [] {
        return call("jira_projects", {{"query", ""}});
    });
    // Waits until the tracker has received the token request, so the disconnect happens while the
    // renewal is in flight.
    ASSERT_TRUE(test::eventually(
        [&] { return w.jira.requests("POST", "^/oauth/token$").size() > before; }, 60s));
    ASSERT_TRUE(call("jira_disconnect"));
    // The late renewal saves nothing: the call fails as not connected, and the keyring and
    // settings stay empty.
    EXPECT_EQ(failure(renewing.get()), "Jira isn't connected. Connect it in Settings first.");
    EXPECT_TRUE(w.keyring->snapshot().empty());
    EXPECT_FALSE(settings_snapshot().jira);
}

// token_skew_seconds accepts only digits with an optional leading '+'. Unset, empty, negative,
// space-led, trailing-text and too-large values fall back to 120; UINT64_MAX itself is accepted.
// saturating_add caps at UINT64_MAX instead of wrapping.
TEST(JiraTokenSkew, OnlyAPlainUnsignedNumberCounts) {
    test::TempHome home;
    const std::pair<std::optional<std::string>, std::uint64_t> cases[] = {
        {std::nullopt, 120},
        {"", 120},
        {"-5", 120},
        {" 60", 120},
        {"60a", 120},
        {"60", 60},
        {"+60", 60},
        {"0", 0},
        {"18446744073709551616", 120},
        {"18446744073709551615", UINT64_MAX},
    };
    // Each case sets the variable in the temporary home and reads the skew again.
    for (const auto& [value, want] : cases) {
        home.set_env("VANTREL_JIRA_TOKEN_SKEW_SECONDS", value);
        EXPECT_EQ(token_skew_seconds(), want) << value.value_or("(unset)");
    }
    // UINT64_MAX minus 1 plus 5 would wrap to 3, but it saturates to UINT64_MAX.
    EXPECT_EQ(saturating_add(UINT64_MAX - 1, 5), UINT64_MAX);
    EXPECT_EQ(saturating_add(1, 2), 3u);
}

} // namespace
} // namespace vantrel::app
