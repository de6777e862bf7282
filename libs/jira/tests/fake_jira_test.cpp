// The client against the fake Jira Cloud of tests/fakes/trackers, which
// checks every request against Jira's published API description.
#include "libs/jira/client.h"
#include "libs/jira/connect.h"
#include "libs/jira/find.h"

#include "tests/fakes/trackers/fake_tracker.h"

#include <gtest/gtest.h>

namespace vantrel::jira {
namespace {

using test::FakeTracker;

// Fixture that shares one FakeTracker across every test in the suite: it is built once, reset
// before each test and checked after each one. A test may pass all its own assertions and still
// fail if the tracker recorded a request that broke the API description.
class FakeJira : public ::testing::Test {
  protected:
    // Static, so the one instance lives from the suite's first test to its last and is reached
    // through fake_.
    static void SetUpTestSuite() { fake_ = new FakeTracker("jira"); }
    // Deleting and then nulling fake_ keeps a later use from reaching freed memory through a stale
    // pointer.
    static void TearDownTestSuite() {
        delete fake_;
        fake_ = nullptr;
    }
    // Without this reset, requests and cues left by an earlier test would change the counts that
    // tests read through requests().
    void SetUp() override { fake_->reset(); }
    // violations() must be an empty JSON array, so any request the tracker judged nonconforming
    // fails the test here.
    void TearDown() override { EXPECT_EQ(fake_->violations(), nlohmann::json::array()); }

    FakeTracker& jira() { return *fake_; }
    // The gateway is pointed at the tracker's own url with the domain suffix "atlassian.net". The
    // gateway fallback of prove_jira_token therefore reaches the same server as the site.
    Atlassian atlassian() const { return {fake_->url(), "atlassian.net"}; }
    // The client is rooted at the tracker's "/" and signs in with Basic credentials. The default
    // token "site-token" is the one the site accepts; other tests pass "scoped-token" or "wrong"
    // to reach other paths. The result of make is dereferenced without a check, so these arguments
    // must succeed.
    JiraClient client(std::string token = "site-token") {
        return *JiraClient::make(*http::Url::parse(fake_->url("/")),
                                 BasicAuth{"tester@example.com", token});
    }
    // Read from the tracker's state to build the expected gateway base, "/ex/jira/" followed by
    // this id.
    std::string cloud_id() { return jira().state()["cloudId"]; }

    static FakeTracker* fake_;
};
FakeTracker* FakeJira::fake_ = nullptr;

// Walks through prove_jira_token's branches. A site token is accepted at /myself. A scoped token
// is refused by the site and then accepted through the gateway after a tenant lookup. A wrong
// token, or a 401 with no tenant info, ends as Unauthorized. A 404 HTML answer yields the
// not-a-Jira-Cloud sentence.
TEST_F(FakeJira, TokenProvenOnTheSiteOrThroughTheGateway) {
    const auto origin = *http::Url::parse(jira().url("/"));
    auto site = prove_jira_token(origin, "tester@example.com", "site-token", atlassian());
    ASSERT_TRUE(site) << error_message(site.error());
    EXPECT_EQ(site->user.display_name, "Tess Tester");
    EXPECT_EQ(site->client.base().text(), jira().url("/"));
    // The filter takes a method and a path pattern. Exactly one /myself call shows the site token
    // was accepted without a retry.
    const auto sent = jira().requests("GET", "/myself$");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["headers"]["authorization"],
              "Basic dGVzdGVyQGV4YW1wbGUuY29tOnNpdGUtdG9rZW4=");
    EXPECT_EQ(sent[0]["headers"]["user-agent"], "Vantrel/0.1.0");
    EXPECT_EQ(sent[0]["headers"]["accept"], "application/json");

    // A scoped token: refused by the site, taken by the gateway.
    auto scoped = prove_jira_token(origin, "tester@example.com", "scoped-token", atlassian());
    ASSERT_TRUE(scoped) << error_message(scoped.error());
    // The base moved to the gateway: the tracker url plus "/ex/jira/" plus the cloudId from state.
    EXPECT_EQ(scoped->client.base().text(), jira().url("/ex/jira/" + cloud_id()));
    // The tenant lookup is made exactly once and carries no authorization header, so the token is
    // not sent to it.
    const auto tenant = jira().requests("GET", "^/_edge/tenant_info$");
    ASSERT_EQ(tenant.size(), 1u);
    EXPECT_FALSE(tenant[0]["headers"].contains("authorization"));

    // A refused token, and a site without tenant information after a 401.
    auto refused = prove_jira_token(origin, "tester@example.com", "wrong", atlassian());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ErrorKind::Unauthorized);
    // With tenant info switched off, the scoped token has no gateway to fall back to, so the
    // site's 401 is what comes back.
    jira().state_set({{"tenantInfo", false}});
    auto no_tenant = prove_jira_token(origin, "tester@example.com", "scoped-token", atlassian());
    ASSERT_FALSE(no_tenant);
    EXPECT_EQ(no_tenant.error().kind, ErrorKind::Unauthorized);

    // Not a Jira Cloud site.
    jira().cue({{"path", "/myself$"}, {"status", 404}, {"body", "<html>Not found</html>"}});
    auto server = prove_jira_token(origin, "tester@example.com", "site-token", atlassian());
    ASSERT_FALSE(server);
    EXPECT_EQ(error_message(server.error()),
              "That address doesn't answer like a Jira Cloud site. Vantrel works with Jira Cloud "
              "(an address like "
              "https://acme.atlassian.net), not with Jira Server or Data Center yet.");
}

TEST(JiraSite, TypedSitesBecomeOrigins) {
    const Atlassian atlassian{"https://api.atlassian.com", "atlassian.net"};
    struct Case {
        std::string typed;
        std::string result; // origin text, or the sentence
    };
    const Case cases[] = {
        {" acme ", "https://acme.atlassian.net/"},
        {"localhost", "https://localhost.atlassian.net/"},
        {"ACME.atlassian.net/browse/ABC-1?x=1", "https://acme.atlassian.net/"},
        {"https://acme.atlassian.net/jira/software/projects/ABC/boards/1",
         "https://acme.atlassian.net/"},
        {"localhost:8080", "https://localhost:8080/"},
        {"http://localhost:8080/", "http://localhost:8080/"},
        {"http://127.0.0.1:9/x", "http://127.0.0.1:9/"},
        {"", "Enter your Jira site, like https://acme.atlassian.net."},
        {"http://acme.atlassian.net",
         "Jira sites use https. Vantrel only sends your token over a secure connection."},
        {"https://intranet",
         "That doesn't look like a Jira site address, like https://acme.atlassian.net."},
        {"ac me.atlassian.net", "That doesn't look like a web address."},
    };
    for (const auto& k : cases) {
        auto got = normalize_jira_site(k.typed, atlassian);
        // Both branches yield a string, so one comparison covers a normalized origin and an error
        // sentence alike.
        EXPECT_EQ(got ? got->text() : got.error(), k.result) << k.typed;
    }
}

// Each cue makes /myself fail in a different way, and each is checked for the ErrorKind and
// sentence it produces. A numeric Retry-After is quoted in seconds, while a date form falls back
// to "a minute". A 200 with an HTML body, with a duplicated JSON key, or cut short of its
// Content-Length is a bad answer.
TEST_F(FakeJira, FailuresOnCueBecomeJiraErrors) {
    struct Case {
        nlohmann::json cue;
        ErrorKind kind;
        std::string sentence;
    };
    const Case cases[] = {
        {{{"status", 401}}, ErrorKind::Unauthorized, ""},
        {{{"status", 403}, {"body", {{"errorMessages", {"Nope"}}}}},
         ErrorKind::Forbidden,
         "Jira says you aren't allowed to do that: Nope"},
        {{{"status", 429}, {"headers", {{"Retry-After", "12"}}}},
         ErrorKind::RateLimited,
         "Jira is asking Vantrel to slow down. Try again in 12 seconds."},
        {{{"status", 429}, {"headers", {{"Retry-After", "Wed, 21 Oct 2026 07:28:00 GMT"}}}},
         ErrorKind::RateLimited,
         "Jira is asking Vantrel to slow down. Try again in a minute."},
        {{{"status", 502}},
         ErrorKind::Server,
         "Jira had a problem on its side (error 502). Try again in a moment."},
        {{{"status", 302}, {"headers", {{"Location", "https://example.invalid/login"}}}},
         ErrorKind::BadAnswer,
         "That didn't look like Jira's answer (it redirected the request (HTTP 302)). Is the site "
         "address right?"},
        {{{"status", 200},
          {"headers", {{"Content-Type", "text/html"}}},
          {"body", "<html>login</html>"}},
         ErrorKind::BadAnswer,
         "That didn't look like Jira's answer (the answer wasn't what Jira sends). Is the site "
         "address right?"},
        {{{"status", 200}, {"body", R"({"accountId":"a","displayName":"A","displayName":"B"})"}},
         ErrorKind::BadAnswer,
         "That didn't look like Jira's answer (the answer wasn't what Jira sends). Is the site "
         "address right?"},
        {{{"raw", "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{\"accountId\""}},
         ErrorKind::BadAnswer,
         "That didn't look like Jira's answer (the answer could not be read). Is the site address "
         "right?"},
    };
    for (const auto& k : cases) {
        nlohmann::json cue = k.cue;
        // The same path is added to every cue so each one targets the /myself call that myself()
        // makes.
        cue["path"] = "/myself$";
        jira().cue(cue);
        auto user = client().myself();
        ASSERT_FALSE(user) << k.cue.dump();
        EXPECT_EQ(user.error().kind, k.kind) << k.cue.dump();
        // An empty sentence, as in the 401 case, means only the error kind is checked.
        if (!k.sentence.empty()) {
            EXPECT_EQ(error_message(user.error()), k.sentence);
        }
    }
    // The redirect was answered, not followed.
    EXPECT_EQ(jira().requests().size(), std::size(cases));
}

// Paging of project search: 1,234 projects exist, pages hold 100, and the client stops at 500.
// Worked through: startAt goes 0, 100, 200, 300, 400, giving 5 requests and 500 projects even
// though more remain.
TEST_F(FakeJira, ProjectsComeInPagesUpTo500) {
    jira().state_set({{"extraProjects", 1232}}); // 1,234 with the two named ones
    auto projects = client().projects("");
    ASSERT_TRUE(projects) << error_message(projects.error());
    EXPECT_EQ(projects->size(), 500u);
    std::vector<std::string> starts;
    for (const auto& r : jira().requests("GET", "/project/search$")) {
        starts.push_back(r["query"]);
    }
    ASSERT_EQ(starts.size(), 5u);
    EXPECT_EQ(starts[0], "query=&orderBy=name&action=create&maxResults=100&startAt=0");
    EXPECT_EQ(starts[4], "query=&orderBy=name&action=create&maxResults=100&startAt=400");

    // A short page that is not the last asks on from what it has.
    jira().reset();
    // A single one-project page flagged isLast false: the client must ask again even though the
    // page is far below 100.
    jira().cue(
        {{"path", "/project/search$"},
         {"status", 200},
         {"body", {{"values", {{{"id", "1"}, {"key", "A"}, {"name", "A"}}}}, {"isLast", false}}}});
    // The search text is form-encoded into the query: the space becomes "+" and "&" becomes "%26".
    projects = client().projects("a b&c");
    ASSERT_TRUE(projects);
    const auto asked = jira().requests("GET", "/project/search$");
    // Two requests, and the second starts at 1. The next startAt is the count received so far, not
    // the page size, so a short page leaves no gap.
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1]["query"],
              "query=a+b%26c&orderBy=name&action=create&maxResults=100&startAt=1");

    auto types = client().issue_types("ABC");
    ASSERT_TRUE(types);
    ASSERT_EQ(types->size(), 2u);
    EXPECT_EQ(types->back().name, "Bug");
    // An unknown project key comes back as NotFound rather than an empty list.
    EXPECT_EQ(client().issue_types("NOPE").error().kind, ErrorKind::NotFound);
}

// How typed text and recent tickets become the JQL sent to /search/jql. Each word becomes a
// summary prefix match, and the matches are joined by AND. Punctuation, quotes and backslashes
// split words and are dropped, so "X-1" becomes X and 1. Only the first six words are used. Blank
// text with recent tickets searches those keys. Text with no words and no recent tickets falls
// back to the user's own open issues.
TEST_F(FakeJira, SuggestionsSendTheJqlForms) {
    struct Case {
        std::string typed;
        std::vector<RecentTicket> recent;
        std::string jql;
        nlohmann::json reconcile; // null: absent
    };
    const Case cases[] = {
        {"crash on save!",
         {},
         R"(summary ~ "crash*" AND summary ~ "on*" AND summary ~ "save*" ORDER BY updated DESC)",
         nullptr},
        {R"(say "hi" \ OR key = X-1)",
         {{"ABC-12", "10012"}},
         R"(summary ~ "say*" AND summary ~ "hi*" AND summary ~ "OR*" AND summary ~ "key*" AND summary ~ "X*" AND summary ~ "1*" ORDER BY updated DESC)",
         {10012}},
        {"  ",
         {{"ABC-12", "10012"}, {"abc-7", "x"}, {"ABC-7", "10007"}},
         "key in (ABC-12, ABC-7) ORDER BY updated DESC",
         {10012, 10007}},
        {"-- . _",
         {},
         "(assignee = currentUser() OR reporter = currentUser()) AND statusCategory != Done ORDER "
         "BY updated DESC",
         nullptr},
        {"one two three four five six seven eight",
         {},
         R"(summary ~ "one*" AND summary ~ "two*" AND summary ~ "three*" AND summary ~ "four*" AND summary ~ "five*" AND summary ~ "six*" ORDER BY updated DESC)",
         nullptr},
    };
    // Each case resets first so exactly one POST is recorded for it.
    for (const auto& k : cases) {
        jira().reset();
        auto found = client().search(suggest_search_body(k.typed, k.recent));
        ASSERT_TRUE(found) << error_message(found.error());
        const auto sent = jira().requests("POST", "/search/jql$");
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0]["json"]["jql"], k.jql) << k.typed;
        EXPECT_EQ(sent[0]["json"]["maxResults"], 8);
        // value() with a null default turns an absent reconcileIssues into null, which matches the
        // table's nullptr. Recent ticket ids are sent as numbers.
        EXPECT_EQ(sent[0]["json"].value("reconcileIssues", nlohmann::json()), k.reconcile)
            << k.typed;
    }
    // A single 50-character word is cut to its first 40 characters.
    EXPECT_EQ(suggest_words(std::string(50, 'w')), std::vector<std::string>{std::string(40, 'w')});

    jira().reset();
    // The tracker's search answer for "crash" is parsed into one issue, with its key and nested
    // status name.
    auto found = client().search(suggest_search_body("crash", {}));
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ(found->front().key, "ABC-12");
    EXPECT_EQ(found->front().fields.status->name, "To Do");
}

// Runs a create, an attachment and a comment in order on one client, then checks the tracker's
// stored issue. The attachment limit of 10485760 is 10 × 1,048,576 bytes. An empty required-field
// list with has_description true means only the description is offered beyond the fixed fields.
TEST_F(FakeJira, CreateAttachAndComment) {
    auto jira_client = client();
    auto meta = jira_client.attachment_meta();
    ASSERT_TRUE(meta);
    EXPECT_TRUE(meta->enabled);
    EXPECT_EQ(meta->upload_limit, 10485760u);

    auto required = jira_client.required_fields("ABC", "10001");
    ASSERT_TRUE(required);
    EXPECT_TRUE(required->fields.empty());
    EXPECT_TRUE(required->has_description);

    auto created = jira_client.create_issue({{"project", {{"key", "ABC"}}},
                                             {"issuetype", {{"id", "10001"}}},
                                             {"summary", "Crash when saving"}});
    ASSERT_TRUE(created) << error_message(created.error());
    EXPECT_EQ(created->key, "ABC-13");

    // A 300,000-byte body, well under the 10485760 limit read above.
    const std::vector<std::uint8_t> video(300000, 7);
    ASSERT_TRUE(jira_client.attach(created->key, "Vantrel 2026-12-15 at 02.00.00.mp4", "video/mp4",
                                   http::BytesView{video, nullptr}));
    ASSERT_TRUE(jira_client.add_comment(created->key,
                                        Json::parse(R"({"type":"doc","version":1,"content":[]})")));
    // The created issue is the last entry in the tracker's issues, with the attachment's name and
    // size and one comment recorded.
    const auto issue = jira().state()["issues"].back();
    EXPECT_EQ(issue["key"], "ABC-13");
    ASSERT_EQ(issue["attachments"].size(), 1u);
    EXPECT_EQ(issue["attachments"][0]["filename"], "Vantrel 2026-12-15 at 02.00.00.mp4");
    EXPECT_EQ(issue["attachments"][0]["size"], 300000);
    EXPECT_EQ(issue["comments"].size(), 1u);

    // Over the site's limit, the file is refused.
    jira().state_set({{"attachmentMeta", {{"enabled", true}, {"uploadLimit", 1000}}}});
    auto large =
        jira_client.attach(created->key, "a.mp4", "video/mp4", http::BytesView{video, nullptr});
    ASSERT_FALSE(large);
    EXPECT_EQ(large.error().kind, ErrorKind::TooLarge);
}

// A create that gets no clear answer must be flagged outcome_unknown, because the ticket may
// exist. Cases with "run" end in a dropped connection, a 503, or a 201 whose body is not JSON, and
// all are unknown. A 400 with field errors or a 401 is a clear refusal.
TEST_F(FakeJira, ACreateWithoutAClearAnswerMayHaveMadeTheTicket) {
    const Json fields = {
        {"project", {{"key", "ABC"}}}, {"issuetype", {{"id", "10001"}}}, {"summary", "Lost"}};
    struct Case {
        nlohmann::json cue;
        bool unknown;
    };
    const Case cases[] = {
        {{{"run", true}, {"drop", true}}, true},
        {{{"run", true}, {"status", 503}}, true},
        {{{"run", true}, {"status", 201}, {"body", "<html>"}}, true},
        {{{"status", 400}, {"body", {{"errors", {{"summary", "Summary is required."}}}}}}, false},
        {{{"status", 401}}, false},
    };
    // Reset per case so the count of one POST belongs to this case alone.
    for (const auto& k : cases) {
        jira().reset();
        nlohmann::json cue = k.cue;
        cue["method"] = "POST";
        // The pattern is anchored on both ends so only the create endpoint itself is cued.
        cue["path"] = "^/rest/api/3/issue$";
        jira().cue(cue);
        auto created = client().create_issue(fields);
        ASSERT_FALSE(created) << k.cue.dump();
        EXPECT_EQ(created.error().outcome_unknown, k.unknown) << k.cue.dump();
        // One request, never repeated by the transport.
        EXPECT_EQ(jira().requests("POST", "^/rest/api/3/issue$").size(), 1u) << k.cue.dump();
    }
}

} // namespace
} // namespace vantrel::jira
