// The sign-in's configuration, addresses and token requests; the requests go
// to the fake Atlassian sign-in of tests/fakes/trackers, which checks them
// against the endpoints' description.
#include "libs/jira/oauth.h"

#include "tests/fakes/trackers/fake_tracker.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace vantrel::jira {
namespace {

using nlohmann::json;
using test::FakeTracker;

// Environment variables override the build. A config exists only with a client id and a way to
// exchange: either a non-blank secret for the direct way or a relay. A set but blank id or relay
// counts as none and hides the built-in one. The id and secret are kept untrimmed. A relay on
// plain http is accepted only on loopback.
TEST(OAuthConfig, FromTheEnvironmentOverTheBuild) {
    const OAuthBuild with_id{{}, "built-in-id", ""};
    const OAuthBuild with_relay{{}, "built-in-id", "https://relay.example/oauth/"};
    struct Case {
        const char* what;
        OAuthBuild build;
        std::optional<std::string> id, secret, proxy;
        // "" when there is no configuration.
        std::string client_id;
        std::optional<std::string> want_secret;
        std::string want_relay;
    };
    const Case cases[] = {
        {"nothing built in", {}, {}, {}, {}, "", {}, ""},
        {"an id but no way to exchange", with_id, {}, {}, {}, "", {}, ""},
        {"the built-in relay",
         with_relay,
         {},
         {},
         {},
         "built-in-id",
         {},
         "https://relay.example/oauth/"},
        {"a blank id is no id", with_relay, "  ", {}, {}, "", {}, ""},
        {"the secret picks the direct way", with_id, " id ", "s3cret ", {}, " id ", "s3cret ", ""},
        {"a blank secret is none",
         with_relay,
         {},
         " ",
         {},
         "built-in-id",
         {},
         "https://relay.example/oauth/"},
        {"a relay on plain http elsewhere", with_id, {}, {}, "http://relay.example/", "", {}, ""},
        {"a relay on the loopback",
         with_id,
         {},
         {},
         "http://127.0.0.1:9/r",
         "built-in-id",
         {},
         "http://127.0.0.1:9/r"},
        {"a blank relay hides the built-in one", with_relay, {}, {}, " ", "", {}, ""},
        {"a relay that is no address", with_id, {}, {}, "relay", "", {}, ""},
    };
    for (const auto& c : cases) {
        // The three variables for this case are applied through ScopedEnv for this iteration only.
        test::ScopedEnv env({{"VANTREL_JIRA_CLIENT_ID", c.id},
                             {"VANTREL_JIRA_CLIENT_SECRET", c.secret},
                             {"VANTREL_OAUTH_PROXY", c.proxy}});
        const auto config = oauth_config(c.build);
        // An empty client_id in the table means no configuration is expected.
        if (c.client_id.empty()) {
            EXPECT_FALSE(config) << c.what;
            continue;
        }
        ASSERT_TRUE(config) << c.what;
        EXPECT_EQ(config->client_id, c.client_id) << c.what;
        EXPECT_EQ(config->client_secret, c.want_secret) << c.what;
        // An absent relay compares as "" so the table can use one string column.
        EXPECT_EQ(config->relay ? config->relay->text() : "", c.want_relay) << c.what;
    }
}

// Only a plain decimal from 1 to 65535 overrides the port. Worked through: "65536" is past the
// range, "0" is not a usable port, and a sign, leading space or trailing letter spoils the number,
// so each keeps kRedirectPort.
TEST(OAuthBuild, TheRedirectPortIsTheRegisteredOneUnlessATestNamesAnother) {
    // This is a test build, which reads VANTREL_JIRA_REDIRECT_PORT; anything
    // that is not a port keeps the registered one.
    const std::pair<std::optional<std::string>, std::uint16_t> cases[] = {
        {std::nullopt, kRedirectPort},
        {"", kRedirectPort},
        {"23456", 23456},
        {"65535", 65535},
        {"65536", kRedirectPort},
        {"0", kRedirectPort},
        {"-1", kRedirectPort},
        {" 2345", kRedirectPort},
        {"23456x", kRedirectPort},
    };
    // Pinned so the registered port stays the one in the callback address used by the sign-in
    // tests below.
    EXPECT_EQ(kRedirectPort, 47893);
    for (const auto& [value, port] : cases) {
        test::ScopedEnv env({{"VANTREL_JIRA_REDIRECT_PORT", value}});
        EXPECT_EQ(oauth_build().redirect_port, port) << value.value_or("(unset)");
    }
}

// Checks the consent page query in its fixed order. Values are form-encoded: ":" becomes %3A, "/"
// becomes %2F, and spaces between scopes become "+". The token and accessible-resources addresses
// derive from the sign-in base and the API base.
TEST(OAuthAddresses, ConsentPageAndPathSegments) {
    const SignInAddresses atlassian{"https://auth.atlassian.com", "https://api.atlassian.com",
                                    "api.atlassian.com"};
    EXPECT_EQ(authorize_address(atlassian, "abc", "http://127.0.0.1:47893/callback",
                                "0123456789abcdef0123456789abcdef"),
              "https://auth.atlassian.com/authorize?audience=api.atlassian.com&client_id=abc&"
              "scope=read%3Ajira-work+write%3Ajira-work+read%3Ajira-user+offline_access&"
              "redirect_uri=http%3A%2F%2F127.0.0.1%3A47893%2Fcallback&"
              "state=0123456789abcdef0123456789abcdef&response_type=code&prompt=consent");
    EXPECT_EQ(atlassian.token(), "https://auth.atlassian.com/oauth/token");
    EXPECT_EQ(atlassian.accessible_resources(),
              "https://api.atlassian.com/oauth/token/accessible-resources");

    // One "/" joins the segment whether or not the relay path ends in a slash, and a query stays
    // after the new path.
    const std::pair<const char*, const char*> segments[] = {
        {"https://relay.example/oauth/", "https://relay.example/oauth/token"},
        {"https://relay.example", "https://relay.example/token"},
        {"https://relay.example/oauth?v=2", "https://relay.example/oauth/token?v=2"},
    };
    for (const auto& [relay, want] : segments) {
        EXPECT_EQ(push_path_segment(*http::Url::parse(relay), "token"), want);
    }
    // In a path segment, a space becomes %20 rather than "+", and a slash is escaped so it can't
    // add a segment.
    EXPECT_EQ(push_path_segment(*http::Url::parse("https://relay.example/"), "a b/c"),
              "https://relay.example/a%20b%2Fc");

    // A state is 32 lowercase hex characters, and two calls give different values.
    auto state = random_state();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->size(), 32u);
    EXPECT_EQ(state->find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(*state, *random_state());
}

// read_tokens requires access_token as a string. refresh_token is optional, and expires_in
// defaults to 0. A duplicate key, a wrong type, a negative or quoted expiry, a top-level array,
// HTML or empty text is refused. read_sites needs an array of objects with id, url and name;
// scopes is optional but must be a list.
TEST(TokenAnswers, ReadStrictly) {
    auto full = read_tokens(R"({"access_token":"a","refresh_token":"r","expires_in":3600,)"
                            R"("scope":"read:jira-work","token_type":"Bearer"})");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->access_token, "a");
    EXPECT_EQ(full->refresh_token, "r");
    EXPECT_EQ(full->expires_in, 3600u);
    auto bare = read_tokens(R"({"access_token":"a"})");
    ASSERT_TRUE(bare);
    EXPECT_FALSE(bare->refresh_token);
    EXPECT_EQ(bare->expires_in, 0u);
    for (const char* refused :
         {R"({"access_token":"a","access_token":"b"})", R"({"refresh_token":"r"})",
          R"({"access_token":1})", R"({"access_token":"a","expires_in":-1})",
          R"({"access_token":"a","expires_in":"60"})", R"([{"access_token":"a"}])", "<html>", ""}) {
        EXPECT_FALSE(read_tokens(refused)) << refused;
    }
    auto sites = read_sites(R"([{"id":"1","url":"https://a","name":"a","scopes":["x"]},)"
                            R"({"id":"2","url":"https://b","name":"b"}])");
    ASSERT_TRUE(sites);
    ASSERT_EQ(sites->size(), 2u);
    EXPECT_EQ((*sites)[0].scopes, std::vector<std::string>{"x"});
    EXPECT_TRUE((*sites)[1].scopes.empty());
    for (const char* refused : {R"({"id":"1"})", R"([{"id":"1","url":"u"}])",
                                R"([{"id":"1","url":"u","name":"n","scopes":"x"}])",
                                R"([{"id":"1","id":"2","url":"u","name":"n"}])"}) {
        EXPECT_FALSE(read_sites(refused)) << refused;
    }
}

// Same sharing pattern as a single tracker per suite, plus a sign-in code seeded before each test.
class FakeAtlassianSignIn : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { fake_ = new FakeTracker("jira"); }
    static void TearDownTestSuite() {
        delete fake_;
        fake_ = nullptr;
    }
    void SetUp() override {
        fake_->reset();
        // Seeding comes after reset; otherwise the reset would wipe code-1, tied here to the
        // callback address and kOAuthScope.
        fake_->state_set(
            {{"codes",
              {{"code-1",
                {{"redirectUri", "http://127.0.0.1:47893/callback"}, {"scope", kOAuthScope}}}}}});
    }
    void TearDown() override { EXPECT_EQ(fake_->violations(), json::array()); }

    // Both the sign-in base and the API base point at the tracker, with the audience given
    // separately.
    SignInAddresses addresses() const { return {fake_->url(), fake_->url(), "api.atlassian.com"}; }
    // The authorization_code grant body with the test client's credentials; the code parameter
    // lets a test send another code.
    json exchange_body(const std::string& code = "code-1") const {
        return {{"client_id", "test-client-id"},
                {"client_secret", "test-client-secret"},
                {"code", code},
                {"grant_type", "authorization_code"},
                {"redirect_uri", "http://127.0.0.1:47893/callback"}};
    }

    static FakeTracker* fake_;
};
FakeTracker* FakeAtlassianSignIn::fake_ = nullptr;

// Covers the whole lifecycle in order. A code exchange yields tokens, and the site list is read
// with the access token. Renewing rotates the refresh token. The spent code then fails with
// Atlassian's detail in the sentence, and the old refresh token ends the session. A fresh code is
// finally exchanged through a relay.
TEST_F(FakeAtlassianSignIn, CodeExchangeRenewalAndSites) {
    auto tokens = request_tokens(addresses().token(), exchange_body(), false);
    ASSERT_TRUE(tokens) << error_message(tokens.error());
    EXPECT_TRUE(tokens->refresh_token);
    EXPECT_EQ(tokens->expires_in, 3600u);
    const auto sent = fake_->requests("POST", "^/oauth/token$");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["headers"]["content-type"], "application/json");
    EXPECT_EQ(sent[0]["headers"]["accept"], "application/json");

    auto sites = accessible_sites(addresses(), tokens->access_token);
    ASSERT_TRUE(sites) << error_message(sites.error());
    ASSERT_EQ(sites->size(), 1u);
    EXPECT_EQ((*sites)[0].id, fake_->state()["cloudId"].get<std::string>());
    EXPECT_EQ(fake_->requests("GET", "accessible-resources$")[0]["headers"]["authorization"],
              "Bearer " + tokens->access_token);
    // An account with many sites: the whole list is read, however long.
    json many = json::array();
    // 200 sites, enough that the list must be read in full.
    for (int i = 0; i < 200; ++i) {
        const std::string n = std::to_string(i);
        many.push_back({{"id", "site-" + n},
                        {"name", "Site " + n},
                        {"url", "https://site-" + n + ".atlassian.net"},
                        {"scopes", {"read:jira-work", "write:jira-work", "read:jira-user"}},
                        {"avatarUrl", "https://example.invalid/a.png"}});
    }
    fake_->state_set({{"sites", many}});
    auto all = accessible_sites(addresses(), tokens->access_token);
    ASSERT_TRUE(all) << error_message(all.error());
    ASSERT_EQ(all->size(), 200u);
    EXPECT_EQ(all->back().id, "site-199");

    // true marks a renewal, which changes how a refused grant is reported; see the invalid_grant
    // cases below.
    auto renewed = request_tokens(addresses().token(),
                                  {{"client_id", "test-client-id"},
                                   {"client_secret", "test-client-secret"},
                                   {"grant_type", "refresh_token"},
                                   {"refresh_token", *tokens->refresh_token}},
                                  true);
    ASSERT_TRUE(renewed) << error_message(renewed.error());
    EXPECT_NE(renewed->access_token, tokens->access_token);
    // The used code and the rotated refresh token are spent.
    auto again = request_tokens(addresses().token(), exchange_body(), false);
    ASSERT_FALSE(again);
    EXPECT_EQ(error_message(again.error()),
              "The Atlassian sign-in didn't go through (Invalid authorization code). Try "
              "connecting again in Settings.");
    auto spent = request_tokens(addresses().token(),
                                {{"client_id", "test-client-id"},
                                 {"client_secret", "test-client-secret"},
                                 {"grant_type", "refresh_token"},
                                 {"refresh_token", *tokens->refresh_token}},
                                true);
    ASSERT_FALSE(spent);
    EXPECT_EQ(spent.error().kind, ErrorKind::SessionEnded);

    // Through the relay: only the code and the redirect address.
    fake_->state_set(
        {{"codes",
          {{"code-2",
            {{"redirectUri", "http://127.0.0.1:47893/callback"}, {"scope", kOAuthScope}}}}}});
    // The relay's token address is built the same way as in production code, giving /relay/token.
    // Its body carries no client credentials.
    auto relayed = request_tokens(
        push_path_segment(*http::Url::parse(fake_->url("/relay/")), "token"),
        {{"code", "code-2"}, {"redirect_uri", "http://127.0.0.1:47893/callback"}}, false);
    ASSERT_TRUE(relayed) << error_message(relayed.error());
}

// Each failing token answer maps to an ErrorKind and, where given, a detail text. invalid_grant is
// an OAuth error when exchanging but SessionEnded when renewing. A 300-character description is
// cut to 200. A non-JSON body, a non-string error or a redirect is a bad answer naming the HTTP
// status. A dropped connection is a Network error.
TEST_F(FakeAtlassianSignIn, FailedAnswersBecomeTheirErrors) {
    const std::string long_detail(300, 'd');
    struct Case {
        json cue;
        bool renewing;
        ErrorKind kind;
        std::string text;
    };
    const Case cases[] = {
        {{{"status", 400}, {"body", {{"error", "invalid_grant"}}}},
         false,
         ErrorKind::OAuth,
         "invalid_grant"},
        {{{"status", 400}, {"body", {{"error", "invalid_grant"}}}},
         true,
         ErrorKind::SessionEnded,
         ""},
        {{{"status", 403}, {"body", {{"error", "e"}, {"error_description", long_detail}}}},
         false,
         ErrorKind::OAuth,
         std::string(200, 'd')},
        {{{"status", 400}, {"body", "not json"}},
         false,
         ErrorKind::BadAnswer,
         "HTTP 400 from the sign-in service"},
        {{{"status", 401}, {"body", {{"error", 7}}}},
         false,
         ErrorKind::BadAnswer,
         "HTTP 401 from the sign-in service"},
        {{{"status", 302}, {"headers", {{"Location", "https://elsewhere.example/"}}}, {"body", ""}},
         false,
         ErrorKind::BadAnswer,
         "HTTP 302 from the sign-in service"},
        {{{"status", 429}, {"headers", {{"Retry-After", "30"}}}, {"body", ""}},
         true,
         ErrorKind::RateLimited,
         ""},
        {{{"status", 503}, {"body", {{"error", "down"}}}}, true, ErrorKind::Server, ""},
        {{{"status", 200}, {"body", R"({"access_token":"a","access_token":"b"})"}},
         false,
         ErrorKind::BadAnswer,
         "the sign-in answer wasn't what Atlassian sends"},
        {{{"status", 200}, {"body", "<html>"}},
         false,
         ErrorKind::BadAnswer,
         "the sign-in answer wasn't what Atlassian sends"},
        {{{"drop", true}}, false, ErrorKind::Network, ""},
    };
    // Each cue pins a POST on the token path, so the exchange in this iteration meets that case's
    // failure.
    for (const auto& c : cases) {
        json cue = c.cue;
        cue["method"] = "POST";
        cue["path"] = "^/oauth/token$";
        fake_->cue(cue);
        auto answer = request_tokens(addresses().token(), exchange_body(), c.renewing);
        ASSERT_FALSE(answer) << cue.dump();
        EXPECT_EQ(answer.error().kind, c.kind) << cue.dump();
        if (!c.text.empty()) {
            EXPECT_EQ(answer.error().text, c.text) << cue.dump();
        }
        // retry_after stays empty in every case, including the 429 whose Retry-After is 30.
        EXPECT_FALSE(answer.error().retry_after) << cue.dump();
    }

    // Sites: a refused token, and an answer that is not a list of sites.
    fake_->cue({{"path", "accessible-resources$"}, {"status", 401}, {"body", ""}});
    auto refused = accessible_sites(addresses(), "nope");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ErrorKind::Unauthorized);
    fake_->cue({{"path", "accessible-resources$"}, {"status", 200}, {"body", {{"id", "x"}}}});
    auto odd = accessible_sites(addresses(), "nope");
    ASSERT_FALSE(odd);
    EXPECT_EQ(odd.error().text, "the list of sites wasn't what Atlassian sends");
}

} // namespace
} // namespace vantrel::jira
