/*
 * Exercises FakeTracker against the tracker fake through a real HTTP client, with a fresh fake per
 * test via Fixture. The tests check that requests outside the fake's API description get 400 and
 * are logged as violations. They check that cues replace answers once each: status and headers,
 * raw bytes, stalls, dropped connections, held answers released by name and bodies held after the
 * head. They also check that a cue can let the handler change state before the answer is lost.
 * Asynchronous sends with a cancel flag or short limit, plus eventually polling the fake's logs,
 * make sure a stalled or held request has reached the fake before the test acts on it.
 */
#include "tests/fakes/trackers/fake_tracker.h"

#include "libs/http/client.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>

namespace vantrel::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::string kBasic =
    "Basic dGVzdGVyQGV4YW1wbGUuY29tOnNpdGUtdG9rZW4="; // tester@example.com:site-token

// Each test builds its own Fixture, so a new fake process starts and stops per test and no cues,
// logs or state carry over.
struct Fixture {
    FakeTracker jira{"jira"};
    http::Client client = *http::Client::make();
    // Owns the body bytes of the last send, because the request only holds a view into them; each
    // send with a body replaces it.
    std::string text;

    // Sends with the fixed Basic credentials and a JSON Accept header; default limits, no cancel
    // flag and no body unless given.
    std::expected<http::Response, http::Error>
    send(http::Method method, const std::string& path,
         std::optional<std::string> body = std::nullopt, http::Limits limits = {},
         std::shared_ptr<const std::atomic<bool>> cancel = nullptr) {
        http::Request r{.method = method, .url = jira.url(path)};
        r.headers = {{"Authorization", kBasic}, {"Accept", "application/json"}};
        r.limits = limits;
        r.cancel = std::move(cancel);
        if (body) {
            text = *body;
            r.body = http::Body{
                "application/json",
                http::BytesView{{reinterpret_cast<const std::uint8_t*>(text.data()), text.size()},
                                nullptr}};
        }
        return client.send(r);
    }
};

// One valid search must pass and return the seeded issue; each wrong case must then get 400 and
// add exactly one violation, in order, with a non-empty problem list.
TEST(FakeTracker, ChecksEveryRequestAgainstTheApiDescription) {
    Fixture f;
    auto ok = f.send(
        http::Method::Post, "/rest/api/3/search/jql",
        R"({"jql":"key in (ABC-12) ORDER BY updated DESC","fields":["summary","status"],"maxResults":8})");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200);
    EXPECT_EQ(json::parse(ok->body)["issues"][0]["key"], "ABC-12");

    struct Case {
        const char* what;
        http::Method method;
        std::string path;
        std::optional<std::string> body;
    };
    // The last case sends the same API under the gateway's prefixed path form, to show that form
    // is checked too.
    const Case wrong[] = {
        {"a body member of the wrong type", http::Method::Post, "/rest/api/3/search/jql",
         R"({"jql":1})"},
        {"a body that is not JSON", http::Method::Post, "/rest/api/3/issue", "<html>"},
        {"no body where one is required", http::Method::Post, "/rest/api/3/issue", std::nullopt},
        {"a query value of the wrong type", http::Method::Get,
         "/rest/api/3/project/search?startAt=many", std::nullopt},
        {"an operation the description lacks", http::Method::Delete, "/rest/api/3/issue/ABC-12",
         std::nullopt},
        {"the gateway, wrong body", http::Method::Post,
         "/ex/jira/5f0c1b9e-7a55-4c1e-9b7e-6a3c2f1d0e01/rest/api/3/search/jql",
         R"({"maxResults":"8"})"},
    };
    for (const auto& k : wrong) {
        auto answer = f.send(k.method, k.path, k.body);
        ASSERT_TRUE(answer) << k.what;
        EXPECT_EQ(answer->status, 400) << k.what;
    }
    const json violations = f.jira.violations();
    // One violation per wrong case also shows the valid search made none.
    ASSERT_EQ(violations.size(), std::size(wrong));
    for (std::size_t i = 0; i < std::size(wrong); ++i) {
        EXPECT_FALSE(violations[i]["problems"].empty()) << wrong[i].what;
    }
    // Every request is logged, valid or not: 1 + 6 = 7.
    EXPECT_EQ(f.jira.requests().size(), 1 + std::size(wrong));
    // reset clears both logs, shown by the two empty arrays that follow.
    f.jira.reset();
    EXPECT_EQ(f.jira.requests(), json::array());
    EXPECT_EQ(f.jira.violations(), json::array());
}

TEST(FakeTracker, CuesGiveFailuresOnDemand) {
    Fixture f;
    // Three cues match the same path and are expected to be served in the given order, one per
    // GET; the fourth only matches a POST to the search path.
    f.jira.cue(json::array({
        {{"path", "/myself$"},
         {"status", 429},
         {"headers", {{"Retry-After", "30"}}},
         {"body", "slow"}},
        {{"path", "/myself$"}, {"raw", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n<html"}},
        {{"path", "/myself$"}, {"stall", true}},
        {{"method", "POST"}, {"path", "/search/jql$"}, {"drop", true}},
    }));
    auto limited = f.send(http::Method::Get, "/rest/api/3/myself");
    ASSERT_TRUE(limited);
    EXPECT_EQ(limited->status, 429);
    EXPECT_EQ(limited->header("Retry-After"), "30");
    EXPECT_EQ(limited->body, "slow");

    // The raw cue's bytes go out as written, so the client sees a 200 whose body is five bytes of
    // non-JSON.
    auto raw = f.send(http::Method::Get, "/rest/api/3/myself");
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->body, "<html");

    // The stall is judged once the fake has the request: a request whose own
    // limit ran out before it got there (a slow handshake on a busy machine)
    // would leave the cue to the next request. Until then no answer comes
    // and the connection stays open, so the request ends only when cancelled.
    auto stop = std::make_shared<std::atomic<bool>>(false);
    // Runs on its own thread because the stalled request never answers; the 120 s total only backs
    // up the cancel flag.
    auto held = std::async(std::launch::async, [&f, stop] {
        return f.send(http::Method::Get, "/rest/api/3/myself", std::nullopt, {.total = 120s}, stop);
    });
    // Three logged GETs to /myself means the stalled one has arrived, after the 429 and the raw
    // answer.
    ASSERT_TRUE(
        eventually([&] { return f.jira.requests("GET", "/myself$").size() == 3; }, 60s, 50ms))
        << "the stalled request never reached the fake";
    stop->store(true);
    // get() returns once cancellation has taken effect in the client.
    auto stalled = held.get();
    ASSERT_FALSE(stalled);
    EXPECT_EQ(stalled.error().kind, http::ErrorKind::Cancelled) << stalled.error().text;

    // The drop cue closes the connection without an answer, so the send fails.
    auto dropped =
        f.send(http::Method::Post, "/rest/api/3/search/jql", R"({"jql":"key = ABC-12"})");
    ASSERT_FALSE(dropped);
    // request_sent shows the request went out before the loss, and the log confirms the fake saw
    // it exactly once.
    EXPECT_TRUE(dropped.error().request_sent);
    EXPECT_EQ(f.jira.requests("POST", "/search/jql$").size(), 1u);

    // Each cue served once: the fake answers for itself again.
    auto again = f.send(http::Method::Get, "/rest/api/3/myself");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 200);
    EXPECT_EQ(json::parse(again->body)["displayName"], "Tess Tester");
}

TEST(FakeTracker, HeldAnswersWaitForTheirRelease) {
    Fixture f;
    // Two requests of one path, told apart by their query.
    f.jira.cue(json::array({
        {{"path", "/project/search$"}, {"query", "startAt=50"}, {"hold", "page two"}},
        {{"path", "/project/search$"}, {"query", "startAt=0"}, {"status", 503}},
    }));
    auto held = std::async(std::launch::async, [&] {
        return f.send(http::Method::Get, "/rest/api/3/project/search?startAt=50");
    });
    // Waiting until the fake lists the hold keeps the second request from overtaking the first.
    ASSERT_TRUE(eventually([&] { return !f.jira.held().empty(); }, 60s))
        << "waited for the request to be held";
    EXPECT_EQ(f.jira.held(), std::vector<std::string>{"page two"});
    // A second request is answered while the first is held, so a hold does not block the fake.
    auto other = f.send(http::Method::Get, "/rest/api/3/project/search?startAt=0");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->status, 503);
    // A zero wait that still times out shows the held request has no answer yet.
    EXPECT_EQ(held.wait_for(0s), std::future_status::timeout);

    // An unknown name frees nothing and returns 0; the right name frees the one waiting request.
    EXPECT_EQ(f.jira.release("page one"), 0);
    EXPECT_EQ(f.jira.release("page two"), 1);
    auto answer = held.get();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_TRUE(f.jira.held().empty());

    // A client that gives up is no longer listed.
    f.jira.cue({{"path", "/myself$"}, {"hold", "me"}});
    // A 500 ms total makes the client give up while held; the fake drops it from held once it
    // notices the closed connection, so releasing "me" finds none.
    auto gave_up = f.send(http::Method::Get, "/rest/api/3/myself", std::nullopt, {.total = 500ms});
    ASSERT_FALSE(gave_up);
    EXPECT_EQ(gave_up.error().kind, http::ErrorKind::Timeout);
    EXPECT_TRUE(eventually([&] { return f.jira.held().empty(); }, 60s))
        << "waited for the fake to see the connection closed";
    EXPECT_EQ(f.jira.release("me"), 0);
}

TEST(FakeTracker, CuesPickRequestsByTheirBodyAndCanHoldTheBody) {
    Fixture f;
    // body_match picks by a regular expression on the body: ABC-12 misses and gets the fake's
    // normal 200, ABC-99 matches and gets 503.
    f.jira.cue({{"method", "POST"},
                {"path", "/search/jql$"},
                {"body_match", "ABC-9[0-9]"},
                {"status", 503},
                {"body", "busy"}});
    auto other = f.send(http::Method::Post, "/rest/api/3/search/jql", R"({"jql":"key = ABC-12"})");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->status, 200);
    auto picked = f.send(http::Method::Post, "/rest/api/3/search/jql", R"({"jql":"key = ABC-99"})");
    ASSERT_TRUE(picked);
    EXPECT_EQ(picked->status, 503);

    // The head comes with the body's length, the body does not: once the head
    // has been in for a moment with nothing after it, the request is cancelled,
    // the connection still open.
    f.jira.cue({{"path", "/myself$"}, {"status", 200}, {"body", "12345"}, {"stall_body", true}});
    auto stop = std::make_shared<std::atomic<bool>>(false);
    http::Request r{.url = f.jira.url("/rest/api/3/myself")};
    r.headers = {{"Authorization", kBasic}};
    r.limits.total = 120s;
    r.cancel = stop;
    std::optional<std::chrono::steady_clock::time_point> head_at;
    http::Transfer last;
    // receive_total turns positive once the head with its length has come; 300 ms after that first
    // sighting, with the body still held, the callback sets the cancel flag.
    r.progress = [&](const http::Transfer& t) {
        last = t;
        if (t.receive_total > 0 && !head_at) {
            head_at = std::chrono::steady_clock::now();
        }
        if (head_at && std::chrono::steady_clock::now() - *head_at > 300ms) {
            stop->store(true);
        }
    };
    auto held = f.client.send(r);
    ASSERT_FALSE(held) << "the held body came: " << held->body;
    EXPECT_EQ(held.error().kind, http::ErrorKind::Cancelled) << held.error().text;
    // The announced length of 5 arrived, but not one body byte did.
    EXPECT_EQ(last.receive_total, 5u);
    EXPECT_EQ(last.received, 0u);
    EXPECT_EQ(f.jira.violations(), json::array());
}

TEST(FakeTracker, AHandlerCanActBeforeTheAnswerIsLost) {
    Fixture f;
    // run lets the fake's normal handler act on the request first, and drop then loses its answer;
    // the fake's state shows the issue was still made.
    f.jira.cue(
        {{"method", "POST"}, {"path", "^/rest/api/3/issue$"}, {"run", true}, {"drop", true}});
    auto lost = f.send(
        http::Method::Post, "/rest/api/3/issue",
        R"({"fields":{"project":{"key":"ABC"},"issuetype":{"id":"10001"},"summary":"Lost"}})");
    ASSERT_FALSE(lost);
    const json issues = f.jira.state()["issues"];
    EXPECT_EQ(issues.back()["summary"], "Lost");
    // The created issue gets the next key the fake hands out in project ABC.
    EXPECT_EQ(issues.back()["key"], "ABC-13");
}

} // namespace
} // namespace vantrel::test
