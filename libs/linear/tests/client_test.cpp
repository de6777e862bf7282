// The Linear client against the fake Linear: the key, every document with its
// variables checked against Linear's schema, and the answers that fail.

#include "libs/linear/client.h"
#include "libs/linear/records.h"
#include "tests/fakes/trackers/fake_tracker.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <regex>
#include <vector>

namespace vantrel::linear {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using K = LinearErrorKind;

// Every test's requests carry this key unless a test passes another. The header checks below
// compare against it unpadded.
constexpr const char* kGoodKey = "lin_api_good-key";

// Each test gets its own fake tracker. The endpoint is the fake's /graphql address.
struct Fixture {
    test::FakeTracker fake{"linear"};
    std::string endpoint = fake.url("/graphql");

    // The tests of the limit set their own.
    LinearClient client(std::string_view key = kGoodKey) {
        // A refused key or endpoint is reported here with its user sentence.
        auto made = linear_client_new(key, endpoint);
        EXPECT_TRUE(made) << (made ? "" : linear_error_text(made.error()));
        // Each request gets the limits of test::kHangGuardLimits, whose connect and total times
        // the stalled-body test reuses.
        return made->with_request_limits(test::kHangGuardLimits);
    }
};

// Whitespace-only keys get "Paste your Linear API key.", and CR, LF, DEL and other control bytes
// get the other refusal. A tab inside the key and non-ASCII UTF-8 bytes are accepted and kept
// exactly.
TEST(LinearClient, RefusesBlankKeysAndControlBytesBeforeAnyRequest) {
    struct Case {
        const char* key;
        std::optional<const char*> refusal;
    };
    const Case cases[] = {
        {"   ", "Paste your Linear API key."},
        {"\n\t ", "Paste your Linear API key."},
        {"lin_api_a\nb", "That doesn't look like a Linear API key."},
        {"lin_api_a\rb", "That doesn't look like a Linear API key."},
        {"lin_api_a\x7f", "That doesn't look like a Linear API key."},
        {"lin_api_a\x01", "That doesn't look like a Linear API key."},
        {"lin_api_a\tb", std::nullopt},
        {"lin_api_\xc3\xa9t\xc3\xa9", std::nullopt},
    };
    for (const auto& c : cases) {
        auto made = linear_client_new(c.key, "https://127.0.0.1:1/graphql");
        if (c.refusal) {
            ASSERT_FALSE(made) << c.key;
            EXPECT_EQ(made.error(), LinearError::message(*c.refusal));
        } else {
            ASSERT_TRUE(made) << c.key;
            EXPECT_EQ(made->key(), c.key);
        }
    }
    // Surrounding spaces and CR LF are trimmed before the key is stored.
    EXPECT_EQ(linear_client_new("  lin_api_x \r\n", "https://127.0.0.1:1/graphql")->key(),
              "lin_api_x");
}

TEST(LinearClient, SendsEveryDocumentAsLinearsSchemaDescribesIt) {
    Fixture f;
    // The key is padded with spaces and a newline. The authorization checks below expect the bare
    // kGoodKey, which shows the padding is trimmed before sending.
    const auto client = f.client(std::string("  ") + kGoodKey + "\n");

    const auto viewer = fetch_viewer(client);
    ASSERT_TRUE(viewer);
    EXPECT_EQ(viewer->id, "user-1");
    EXPECT_EQ(viewer->name, "Tess Tester");
    EXPECT_EQ(viewer->email, "tess@example.com");

    const auto teams = fetch_teams(client);
    ASSERT_TRUE(teams);
    EXPECT_EQ(*teams, (std::vector<Team>{{"team-eng", "ENG", "Engineering"},
                                         {"team-ops", "OPS", "Operations"}}));

    const auto issue = lookup_linear_issue(client, "ENG-42");
    ASSERT_TRUE(issue);
    EXPECT_EQ(issue->title, "Login button broken");
    EXPECT_EQ(issue->state, "Todo");
    // ENG-999 is unknown to the fake, so the lookup gives NotFound rather than an empty success.
    EXPECT_EQ(lookup_linear_issue(client, "ENG-999").error(), LinearError::of(K::NotFound));

    const auto recent = fetch_team_issues(client, "team-eng");
    ASSERT_TRUE(recent);
    ASSERT_EQ(recent->size(), 2u);
    EXPECT_EQ(recent->front().identifier, "ENG-7");

    const auto found = search_issues(client, "login", "team-eng");
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ(found->front().identifier, "ENG-42");

    const auto created = create_issue(client, "team-eng", "Title", "Body **md**");
    ASSERT_TRUE(created);
    EXPECT_EQ(created->identifier, "ENG-43");
    const auto comment = create_comment(client, "issue-42", "A comment");
    ASSERT_TRUE(comment);
    EXPECT_NE(comment->find("#comment-"), std::string::npos);

    const auto requests = f.fake.requests("POST", "^/graphql$");
    // Eight documents go out in order: viewer, teams, two lookups, team issues, search, issue
    // create and comment create. Index 5 is therefore the search.
    ASSERT_EQ(requests.size(), 8u);
    for (const auto& r : requests) {
        // The authorization header is the key itself, with no scheme word before it.
        EXPECT_EQ(r["headers"]["authorization"], kGoodKey);
        EXPECT_EQ(r["headers"]["user-agent"], "Vantrel/0.1.0");
        EXPECT_EQ(r["headers"]["content-type"], "application/json");
        // Variables are always sent as an object, even for the viewer query, which has none.
        EXPECT_TRUE(r["json"]["variables"].is_object());
    }
    EXPECT_EQ(requests[0]["json"], json({{"query", kViewerQuery}, {"variables", json::object()}}));
    // n is kSuggestionCount, 8. The term is sent as given.
    EXPECT_EQ(requests[5]["json"]["variables"],
              json({{"term", "login"}, {"team", "team-eng"}, {"n", 8}}));
    // An empty list means the fake found nothing in any document or its variables that breaks
    // Linear's schema.
    EXPECT_EQ(f.fake.violations(), json::array());
    const auto state = f.fake.state();
    // The markdown description reaches the stored issue unchanged.
    EXPECT_EQ(state["issues"].back()["description"], "Body **md**");
}

TEST(LinearClient, TurnsEveryFailedAnswerIntoOneError) {
    Fixture f;
    const auto client = f.client();
    // The padding is 10 characters short of kLinearAnswerChars, so the roughly 40-character JSON
    // after it pushes the body past what the client reads.
    const std::string big(kLinearAnswerChars - 10, ' ');
    struct Case {
        const char* what;
        std::string cue;
        LinearError want;
    };
    // In each case the fake's next POST answer is scripted, and one fetch_viewer consumes it. The
    // rate-limit cases show that only a Retry-After given in seconds sets the fourth field, and a
    // 502 keeps its status in the fifth.
    const Case cases[] = {
        {"GraphQL authentication error",
         R"({"status":400,"body":{"errors":[{"message":"Authentication required",
             "extensions":{"type":"authentication error","code":"AUTHENTICATION_ERROR"}}]}})",
         LinearError::of(K::Unauthorized)},
        {"rate limit with seconds",
         R"({"status":400,"headers":{"Retry-After":"30"},
             "body":{"errors":[{"message":"x","extensions":{"code":"RATELIMITED"}}]}})",
         {K::RateLimited, {}, {}, 30}},
        {"rate limit with a date",
         R"({"status":429,"headers":{"Retry-After":"Wed, 21 Oct 2026 07:28:00 GMT"},"body":""})",
         LinearError::of(K::RateLimited)},
        {"user error without extensions",
         R"({"status":200,"body":{"errors":[{"message":"Title is required"}],"data":null}})",
         LinearError::rejected({"Title is required"})},
        {"user error with extensions",
         R"({"status":200,"body":{"errors":[{"message":"Argument Validation Error",
             "extensions":{"type":"invalid input","userPresentableMessage":"Pick a team."}}]}})",
         LinearError::rejected({"Pick a team."})},
        {"401", R"({"status":401,"body":""})", LinearError::of(K::Unauthorized)},
        {"502",
         R"({"status":502,"body":"<html>bad gateway</html>"})",
         {K::Server, {}, {}, {}, 502}},
        {"a redirect", R"({"status":301,"headers":{"Location":"https://example.com/"},"body":""})",
         LinearError::bad_answer("it redirected the request (HTTP 301)")},
        {"a body that is not JSON", R"({"status":200,"body":"<html>ok</html>"})",
         LinearError::bad_answer("the answer wasn't what Linear sends")},
        {"a body with a member given twice",
         R"({"status":200,"body":"{\"data\":{\"viewer\":{\"id\":\"u\",\"name\":\"N\",\"name\":\"M\"}}}"})",
         LinearError::bad_answer("the answer wasn't what Linear sends")},
        {"data null", R"({"status":200,"body":{"data":null}})",
         LinearError::bad_answer("the answer wasn't what Linear sends")},
        {"an answer longer than what is read",
         json({{"status", 200}, {"body", big + R"({"data":{"viewer":{"id":"u","name":"N"}}})"}})
             .dump(),
         LinearError::bad_answer("the answer wasn't what Linear sends")},
        {"a dropped connection", R"({"drop":true})",
         LinearError::network("the connection broke off")},
        // The connection ends in the middle of the body: the status decides.
        {"a 401 whose body breaks off",
         R"({"raw":"HTTP/1.1 401 Unauthorized\r\nContent-Length: 60\r\n\r\n{\"errors\":["})",
         LinearError::of(K::Unauthorized)},
        {"a 200 whose body breaks off",
         R"({"raw":"HTTP/1.1 200 OK\r\nContent-Length: 80\r\n\r\n{\"data\":{\"viewer\":{\"id\":\"u\",\"name\":\"N\"}}}"})",
         LinearError::bad_answer("the answer wasn't what Linear sends")},
    };
    // Each cue is consumed by exactly one request, so the cases run in order against the same
    // client.
    for (const auto& c : cases) {
        auto cue = json::parse(c.cue);
        cue["method"] = "POST";
        cue["path"] = "^/graphql$";
        f.fake.cue(cue);
        const auto got = fetch_viewer(client);
        ASSERT_FALSE(got) << c.what;
        EXPECT_EQ(got.error(), c.want) << c.what << ": " << linear_error_text(got.error());
    }

    // No fake listens on port 1 here, and the expected result is a connect failure, not an answer
    // error.
    const auto refused = linear_client_new(kGoodKey, "https://127.0.0.1:1/graphql");
    EXPECT_EQ(fetch_viewer(*refused).error(), LinearError::network("the connection failed"));
}

// Maps a success to a "no error" message, so a case that wrongly succeeds compares unequal to its
// wanted error instead of crashing on .error().
template <typename T> LinearError error_of(const std::expected<T, LinearError>& got) {
    return got ? LinearError::message("no error") : got.error();
}

TEST(LinearClient, AnswerWhoseBodyStopsAfterItsHeadIsReadByItsStatus) {
    Fixture f;
    const auto client = f.client();
    // The fake's schema is loaded and a connection waits in the pool before
    // any limit runs.
    const auto warm = fetch_viewer(client);
    ASSERT_TRUE(warm) << linear_error_text(warm.error());

    // The fake sends each head at once and holds the body past the request's
    // limit. The body then counts as empty and the status decides: a success
    // has no data, and the GraphQL errors of a held body decide nothing. The
    // cases wait side by side, each picked out by its document.
    //
    // On a crowded machine the head itself can come after the limit: that
    // request ends without any answer ("it took too long"), which says nothing
    // about reading a head. Such a case is asked again with twice the limit;
    // the status must decide once a head comes in time.
    struct Case {
        // The status the fake sends in the head, before the body is held.
        std::uint16_t status;
        // A regex the fake matches against the request body. reached() applies the same regex to
        // count each case's requests.
        const char* document;
        json body;
        LinearError want;
        // Sends the case's request and reduces its result to an error through error_of.
        std::function<LinearError(const LinearClient&)> ask;
    };
    // If read, this body would give NotFound, since a "not found" message outranks the status. The
    // 401 and 500 cases therefore show that a held body's errors decide nothing.
    const json not_found = {{"errors", {{{"message", "Entity not found: Issue"}}}}};
    const Case cases[] = {
        {200,
         "viewer",
         {{"data", {{"viewer", {{"id", "u"}, {"name", "N"}}}}}},
         LinearError::bad_answer("the answer wasn't what Linear sends"),
         [](const LinearClient& c) { return error_of(fetch_viewer(c)); }},
        {401, "teams\\(", not_found, LinearError::of(K::Unauthorized),
         [](const LinearClient& c) { return error_of(fetch_teams(c)); }},
        {404, "issue\\(id", not_found, LinearError::of(K::NotFound),
         [](const LinearClient& c) { return error_of(lookup_linear_issue(c, "ENG-42")); }},
        {500,
         "searchIssues",
         not_found,
         {K::Server, {}, {}, {}, 500},
         [](const LinearClient& c) { return error_of(search_issues(c, "login", "team-eng")); }},
    };
    const LinearError no_answer = LinearError::network("it took too long to answer");
    // The limit doubles each round: 5, 10, 20, 40, 80 and 160 seconds. At 160 s a timeout is no
    // longer retried and is compared with the wanted error, so it fails.
    constexpr std::chrono::milliseconds kLastLimit = 160s;
    // Counts the requests whose query matches the case's regex. "teams\\(" matches "teams(first"
    // but not "team(id", and "issue\\(id" does not match "issues(first".
    const auto reached = [&f](const Case& c) {
        const std::regex document{c.document};
        std::size_t n = 0;
        for (const auto& r : f.fake.requests("POST", "^/graphql$")) {
            n += std::regex_search(r.at("json").at("query").get<std::string>(), document) ? 1 : 0;
        }
        return n;
    };
    std::vector<std::size_t> pending;
    std::vector<std::size_t> seen(std::size(cases));
    std::vector<bool> cue_waits(std::size(cases), false);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        pending.push_back(i);
        // The baseline after the warm-up, so later rounds measure only new requests.
        seen[i] = reached(cases[i]);
    }
    for (std::chrono::milliseconds limit = 5s; !pending.empty(); limit *= 2) {
        const auto held =
            client.with_request_limits({.connect = test::kHangGuardLimits.connect, .total = limit});
        std::vector<std::future<LinearError>> asked;
        for (const std::size_t i : pending) {
            const Case& c = cases[i];
            // A request that ran out of time before it reached the fake left
            // its cue for the next one.
            if (!cue_waits[i]) {
                f.fake.cue({{"method", "POST"},
                            {"path", "^/graphql$"},
                            {"body_match", c.document},
                            {"status", c.status},
                            {"body", c.body},
                            {"stall_body", true}});
                cue_waits[i] = true;
            }
            // All pending cases are asked at once, each on its own thread with its own copy of the
            // held client.
            asked.push_back(std::async(std::launch::async, c.ask, held));
        }
        std::vector<std::size_t> again;
        for (std::size_t k = 0; k < pending.size(); ++k) {
            const std::size_t i = pending[k];
            const Case& c = cases[i];
            // The futures are read in the same order as pending, so asked[k] belongs to
            // pending[k].
            const LinearError got = asked[k].get();
            const std::size_t now = reached(c);
            // Each request goes out once: never sent a second time unasked.
            EXPECT_LE(now - seen[i], 1u) << c.document;
            // A cue stays waiting only if the request never reached the fake (its count is
            // unchanged). Otherwise the cue was consumed and the next round must add another.
            cue_waits[i] = cue_waits[i] && now == seen[i];
            seen[i] = now;
            // A timeout means no head arrived in time, so the case is asked again with twice the
            // limit.
            if (got == no_answer && limit < kLastLimit) {
                again.push_back(i);
                continue;
            }
            EXPECT_EQ(got, c.want) << "HTTP " << c.status << " to the " << c.document
                                   << " document (head at once, body held past the "
                                   << limit.count() << " ms limit): " << linear_error_text(got);
        }
        pending = std::move(again);
    }
    // No request in any round broke the schema the fake checks.
    EXPECT_EQ(f.fake.violations(), json::array());
}

TEST(LinearClient, ARefusedKeyIsUnauthorizedAndNeverInTheErrorText) {
    Fixture f;
    const auto got = fetch_viewer(f.client("lin_api_revoked-secret"));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), LinearError::of(K::Unauthorized));
    // The error sentence must not contain any part of the key that was sent.
    EXPECT_EQ(linear_error_text(got.error()).find("revoked-secret"), std::string::npos);
}

} // namespace
} // namespace vantrel::linear
