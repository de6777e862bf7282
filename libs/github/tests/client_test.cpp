/*
 * Tests the GitHub client against a fake tracker server: token handling and common headers,
 * address building, how statuses and transport failures become GithubError variants and their
 * texts, and answers whose body stops after the head. Each test cues the fake with a JSON
 * description of the answer for a path pattern; a request consumes the matching cue. The test then
 * checks the error, the user's sentence, and the requests and violations the fake recorded.
 */
#include "libs/github/client.h"
#include "libs/github/records.h"
#include "tests/fakes/trackers/fake_tracker.h"

#include <gtest/gtest.h>

#include <future>
#include <vector>

namespace vantrel::github {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// All three bases point at the same fake, so API, upload and web addresses are all served by it.
struct Fixture {
    test::FakeTracker github{"github"};
    Bases bases{github.url(), github.url(), github.url()};
    // The tests of a limit set their own.
    GithubClient client =
        github_client_new("ghp-tess", bases)->with_request_limits(test::kHangGuardLimits);

    // Builds the address straight from the fake, bypassing build_api_url, so a test controls the
    // exact path.
    http::Request get(const std::string& path) {
        return github_request(client, http::Method::Get, github.url(path));
    }
};

GithubError error_of(Fixture& f, const http::Request& request) {
    auto answer = send_and_decode(f.client, request);
    EXPECT_FALSE(answer);
    return answer ? GithubError{failure::Message{"no error"}} : answer.error();
}

// Surrounding spaces and CR LF are trimmed from the token, and the header names are compared in
// the lower case the fake records them in.
TEST(GithubClient, TokenIsTrimmedAndSentWithTheCommonHeaders) {
    Fixture f;
    auto padded = github_client_new("  ghp-tess\r\n", f.bases);
    ASSERT_TRUE(padded);
    auto user = get_github_user(padded->with_request_limits(test::kHangGuardLimits));
    ASSERT_TRUE(user) << github_error_text(user.error());
    EXPECT_EQ(user->login, "tess");
    EXPECT_EQ(user->name, "Tess Tester");
    const json sent = f.github.requests("GET", "^/user$")[0]["headers"];
    EXPECT_EQ(sent["authorization"], "Bearer ghp-tess");
    EXPECT_EQ(sent["accept"], "application/vnd.github+json");
    EXPECT_EQ(sent["x-github-api-version"], "2022-11-28");
    EXPECT_EQ(sent["user-agent"], "Vantrel/0.1.0");

    // A token that trims to nothing is refused when the client is made, before any request.
    for (const char* blank : {"", "   ", "\t\n"}) {
        auto none = github_client_new(blank, f.bases);
        ASSERT_FALSE(none);
        EXPECT_EQ(github_error_text(none.error()), "Paste your GitHub token.");
    }
    EXPECT_EQ(f.github.violations(), json::array());
}

// A token with control characters inside it still makes a client, but each request fails as
// Network before anything is sent: the fake's request list stays empty. The sentence names the
// Authorization header and never echoes the token.
TEST(GithubClient, TokenWithControlCharactersNeverReachesTheNetwork) {
    Fixture f;
    for (const char* token : {"ghp-a\r\nX-Evil: 1", "ghp\nb", "ghp\x01z", "ghp\x7f"}) {
        auto client = github_client_new(token, f.bases);
        ASSERT_TRUE(client);
        auto user = get_github_user(*client);
        ASSERT_FALSE(user);
        ASSERT_TRUE(std::holds_alternative<failure::Network>(user.error()));
        const std::string text = github_error_text(user.error());
        EXPECT_EQ(text.find(token), std::string::npos) << text;
        EXPECT_NE(text.find("Authorization"), std::string::npos) << text;
    }
    EXPECT_EQ(f.github.requests(), json::array());
}

// A base with or without a trailing slash gives the same address, and a base path such as /api/v3/
// is kept. Segments are percent-encoded, "." and ".." are dropped, and the tab in "x\ty" is
// removed. In the query, spaces become "+", while ":", "/" and "," are escaped and "*-._" stay as
// they are.
TEST(GithubClient, BuildsAddresses) {
    const auto root = *http::Url::parse("https://api.example.com");
    const auto slash = *http::Url::parse("https://api.example.com/");
    const auto deep = *http::Url::parse("https://127.0.0.1:8443/api/v3/");
    EXPECT_EQ(build_api_url(root, {"user", "repos"}, {}), "https://api.example.com/user/repos");
    EXPECT_EQ(build_api_url(slash, {"user", "repos"}, {}), "https://api.example.com/user/repos");
    EXPECT_EQ(build_api_url(deep, {"user"}, {}), "https://127.0.0.1:8443/api/v3/user");
    EXPECT_EQ(build_api_url(root, {"repos", "a b/c?d", ".", "..", "x\ty", "é#%"}, {}),
              "https://api.example.com/repos/a%20b%2Fc%3Fd/xy/%C3%A9%23%25");
    EXPECT_EQ(build_api_url(root, {"search", "issues"},
                            {{"q", "repo:o/n is:issue a b"},
                             {"affiliation", "owner,collaborator"},
                             {"k*-._", "é"}}),
              "https://api.example.com/search/issues?q=repo%3Ao%2Fn+is%3Aissue+a+b&"
              "affiliation=owner%2Ccollaborator&k*-._=%C3%A9");
}

TEST(GithubClient, StatusesBecomeTypedErrors) {
    Fixture f;
    // 25000 bytes of padding push the 422 body past the part that is read, so its "message" is
    // never seen and the result is Rejected with no messages.
    const std::string big(25000, 'x');
    struct Case {
        const char* what;
        json cue;
        GithubError want;
        std::string text;
    };
    // Notes on the table: the x-ratelimit-remaining value " 0\t" still counts as zero. A
    // Retry-After of "+7" gives 7 seconds, while the date form gives no seconds. A case with an
    // empty `text` checks only the variant.
    const Case cases[] = {
        {"401 whatever its body",
         {{"status", 401}, {"body", {{"message", "Rate limit, really"}}}},
         failure::Unauthorized{},
         "GitHub didn't accept that token. Check that it hasn't expired or been revoked."},
        {"403 with the rate-limit header and Retry-After",
         {{"status", 403},
          {"headers", {{"x-ratelimit-remaining", " 0\t"}, {"Retry-After", "60"}}},
          {"body", {{"message", "nope"}}}},
         failure::RateLimited{60},
         "GitHub is asking Vantrel to slow down. Try again in 60 seconds."},
        {"403 with the header, no Retry-After",
         {{"status", 403}, {"headers", {{"x-ratelimit-remaining", "0"}}}, {"body", ""}},
         failure::RateLimited{},
         "GitHub is asking Vantrel to slow down. Try again in a minute."},
        {"403 whose message names a rate limit",
         {{"status", 403}, {"body", {{"message", "API RATE LIMIT exceeded for user"}}}},
         failure::RateLimited{},
         ""},
        {"403 with another message",
         {{"status", 403}, {"body", {{"message", "Resource not accessible by integration"}}}},
         failure::Forbidden{"Resource not accessible by integration"},
         "GitHub says this token isn't allowed to do that: Resource not accessible by "
         "integration"},
        {"403 whose body is not JSON",
         {{"status", 403}, {"body", "<h1>no</h1>"}},
         failure::Forbidden{},
         "GitHub says this token isn't allowed to do that."},
        {"404",
         {{"status", 404}, {"body", {{"message", "Not Found"}}}},
         failure::NotFound{},
         "GitHub can't find that. It may not exist, or this token may not be able to see it."},
        {"410 is neither",
         {{"status", 410}, {"body", {{"message", "Issues are disabled"}}}},
         failure::BadAnswer{"HTTP 410"},
         "That didn't look like GitHub's answer (HTTP 410)."},
        {"413",
         {{"status", 413}, {"body", ""}},
         failure::TooLarge{},
         "GitHub refused the video because it is too large."},
        {"422 whose error says the file size exceeds",
         {{"status", 422},
          {"body", {{"message", "Validation Failed"}, {"errors", {{{"message", "File SIZE x"}}}}}}},
         failure::TooLarge{},
         ""},
        {"422 with a message and two errors",
         {{"status", 422},
          {"body",
           {{"message", "Validation Failed"},
            {"errors",
             {{{"code", "missing_field"}, {"message", "title is missing"}}, "body bad", 7}}}}},
         failure::Rejected{{"Validation Failed", "title is missing", "body bad"}},
         "GitHub refused it: Validation Failed title is missing body bad"},
        {"422 without any message",
         {{"status", 422}, {"body", {{"errors", json::array()}}}},
         failure::Rejected{},
         "GitHub refused the request."},
        {"422 longer than the counted part",
         {{"status", 422}, {"body", json{{"message", "too large"}, {"pad", big}}.dump()}},
         failure::Rejected{},
         ""},
        {"429 whatever its body",
         {{"status", 429}, {"headers", {{"Retry-After", "+7"}}}},
         failure::RateLimited{7},
         ""},
        {"429 with a date in Retry-After",
         {{"status", 429}, {"headers", {{"Retry-After", "Wed, 21 Oct 2026 07:28:00 GMT"}}}},
         failure::RateLimited{},
         ""},
        {"302 is not followed",
         {{"status", 302}, {"headers", {{"Location", "https://elsewhere.invalid/"}}}},
         failure::BadAnswer{"it redirected the request (HTTP 302)"},
         ""},
        {"409", {{"status", 409}}, failure::BadAnswer{"HTTP 409"}, ""},
        {"502",
         {{"status", 502}, {"body", "<html>bad gateway</html>"}},
         failure::Server{502},
         "GitHub had a problem on its side (error 502). Try again in a moment."},
        {"200 that is not JSON",
         {{"status", 200}, {"body", "<html>"}},
         failure::BadAnswer{kUnexpectedAnswer},
         "That didn't look like GitHub's answer (the answer wasn't what GitHub sends)."},
        {"200 with a member twice",
         {{"status", 200}, {"body", R"({"login":"a","login":"b"})"}},
         failure::BadAnswer{kUnexpectedAnswer},
         ""},
        // The connection ends in the middle of the body: the status decides.
        {"401 whose body breaks off",
         {{"raw", "HTTP/1.1 401 Unauthorized\r\nContent-Length: 40\r\n\r\n{\"mess"}},
         failure::Unauthorized{},
         ""},
        {"404 whose body breaks off",
         {{"raw", "HTTP/1.1 404 Not Found\r\nContent-Length: 40\r\n\r\n{\"mess"}},
         failure::NotFound{},
         ""},
        {"200 whose body breaks off",
         {{"raw", "HTTP/1.1 200 OK\r\nContent-Length: 40\r\n\r\n{\"login\":\"a\"}"}},
         failure::BadAnswer{kUnexpectedAnswer},
         ""},
    };
    // All cases share the /user path; each cue is consumed by the request right after it, before
    // the next case cues its own.
    for (const auto& c : cases) {
        json cue = c.cue;
        cue["path"] = "^/user$";
        f.github.cue(cue);
        const GithubError got = error_of(f, f.get("/user"));
        EXPECT_EQ(got, c.want) << c.what << ": " << github_error_text(got);
        if (!c.text.empty()) {
            EXPECT_EQ(github_error_text(got), c.text) << c.what;
        }
    }
}

// Covers, in turn, a stalled answer, a dropped connection and a refused connection, each mapped to
// a fixed Network reason.
TEST(GithubClient, FailuresWithoutAnAnswer) {
    Fixture f;
    // Each case has a path of its own: a request whose short limit runs out
    // before it reaches the fake leaves its cue unused, for no other case.
    f.github.cue(json::array(
        {{{"path", "^/user/repos$"}, {"stall", true}}, {{"path", "^/user$"}, {"drop", true}}}));
    auto stalled = f.get("/user/repos");
    // 700 ms replaces the hang guard's limit, so the stall ends quickly as "too long".
    stalled.limits.total = 700ms;
    EXPECT_EQ(error_of(f, stalled), GithubError(failure::Network{"it took too long to answer"}));

    // The transport's own words never reach the user.
    const GithubError dropped = error_of(f, f.get("/user"));
    EXPECT_EQ(dropped, GithubError(failure::Network{"the connection broke off"}))
        << github_error_text(dropped);

    // Nothing listens on a port just closed.
    Bases gone{"https://127.0.0.1:1", "https://127.0.0.1:1", "https://127.0.0.1:1"};
    // This client keeps the default limits; the connection is refused at once, so no guard is
    // needed.
    auto client = github_client_new("ghp-tess", gone);
    EXPECT_EQ(get_github_user(*client).error(),
              GithubError(failure::Network{"the connection failed"}));
}

TEST(GithubClient, AnswerWhoseBodyStopsAfterItsHeadIsReadByItsStatus) {
    Fixture f;
    // The fake's checker is ready and a connection waits in the pool before
    // any limit runs.
    const auto warm = get_github_user(f.client);
    ASSERT_TRUE(warm) << github_error_text(warm.error());

    // The fake sends each head at once and holds the body past the request's
    // limit. The body then counts as empty: a success without it is not what
    // GitHub sends, and any other status stands as it would with an empty body
    // (whatever the held body says). The cases wait side by side, each on a
    // path of its own.
    //
    // On a crowded machine the head itself can come after the limit: that
    // request ends without any answer ("it took too long"), which says nothing
    // about reading a head. Such a case is asked again with twice the limit;
    // the status must decide once a head comes in time.
    struct Case {
        std::uint16_t status;
        std::string path;
        json body;
        GithubError want;
    };
    // Statuses 200, 401, 404 and 500, each with a body the fake withholds. Only the 200 would need
    // its body, so it alone becomes BadAnswer.
    const Case cases[] = {
        {200, "/user", {{"login", "held"}}, failure::BadAnswer{kUnexpectedAnswer}},
        {401, "/user/repos", {{"message", "Bad credentials"}}, failure::Unauthorized{}},
        {404, "/repos/acme/web", {{"message", "Not Found"}}, failure::NotFound{}},
        {500, "/repos/acme/web/issues/1", {{"message", "oops"}}, failure::Server{500}},
    };
    const GithubError no_answer = failure::Network{"it took too long to answer"};
    // Limits double from 5 s: 5, 10, 20, 40, 80, 160. Only rounds below 160 s retry on no answer,
    // so at most six rounds run, and a sixth-round no-answer fails the comparison.
    constexpr std::chrono::milliseconds kLastLimit = 160s;
    // Counts the requests the fake has recorded on exactly this path.
    const auto reached = [&f](const Case& c) {
        return f.github.requests("GET", "^" + c.path + "$").size();
    };
    std::vector<std::size_t> pending;
    // `seen` holds each path's count before a round, so the round's growth can be measured.
    std::vector<std::size_t> seen(std::size(cases));
    // True while a cue has been given but not yet consumed by a request.
    std::vector<bool> cue_waits(std::size(cases), false);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        pending.push_back(i);
        seen[i] = reached(cases[i]);
    }
    // Each round sends only the cases still pending, with the round's limit.
    for (std::chrono::milliseconds limit = 5s; !pending.empty(); limit *= 2) {
        std::vector<std::future<std::expected<nlohmann::ordered_json, GithubError>>> sent;
        for (const std::size_t i : pending) {
            const Case& c = cases[i];
            // A request that ran out of time before it reached the fake left
            // its cue for the next one.
            if (!cue_waits[i]) {
                f.github.cue({{"path", "^" + c.path + "$"},
                              {"status", c.status},
                              {"body", c.body},
                              {"stall_body", true}});
                cue_waits[i] = true;
            }
            auto request = f.get(c.path);
            request.limits.total = limit;
            // All pending requests run at once, so their held bodies overlap in time instead of
            // adding up. The request is captured by copy because the local is gone before the
            // future is read.
            sent.push_back(std::async(
                std::launch::async, [&f, request] { return send_and_decode(f.client, request); }));
        }
        std::vector<std::size_t> again;
        for (std::size_t k = 0; k < pending.size(); ++k) {
            const std::size_t i = pending[k];
            const Case& c = cases[i];
            const auto got = sent[k].get();
            const std::size_t now = reached(c);
            // Each request goes out once: never sent a second time unasked.
            EXPECT_LE(now - seen[i], 1u) << c.path;
            // The cue is still waiting only if the request never reached the fake; otherwise the
            // next round must cue again.
            cue_waits[i] = cue_waits[i] && now == seen[i];
            seen[i] = now;
            // A success would mean the withheld body was read and used.
            ASSERT_FALSE(got) << c.status << ": the held body was read";
            if (got.error() == no_answer && limit < kLastLimit) {
                again.push_back(i);
                continue;
            }
            EXPECT_EQ(got.error(), c.want)
                << "HTTP " << c.status << " on " << c.path << " (head at once, body held past the "
                << limit.count() << " ms limit): " << github_error_text(got.error());
        }
        pending = std::move(again);
    }
}

// Forbidden with an empty message still takes the colon form; only an absent message gives the
// short sentence. A count of 1 is put into the fixed sentence as it is.
TEST(GithubClient, ErrorTextsOfEveryVariant) {
    EXPECT_EQ(github_error_text(failure::Message{"Just this."}), "Just this.");
    EXPECT_EQ(github_error_text(failure::Network{"the connection failed"}),
              "Vantrel can't reach GitHub (the connection failed). Check your connection.");
    EXPECT_EQ(github_error_text(failure::Forbidden{""}),
              "GitHub says this token isn't allowed to do that: ");
    EXPECT_EQ(github_error_text(failure::RateLimited{1}),
              "GitHub is asking Vantrel to slow down. Try again in 1 seconds.");
}

} // namespace
} // namespace vantrel::github
