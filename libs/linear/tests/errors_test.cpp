// How failed answers, GraphQL error lists and missing answers become
// LinearError values, and the user's sentence of each.

#include "libs/linear/errors.h"

#include <gtest/gtest.h>

namespace vantrel::linear {
namespace {

using K = LinearErrorKind;

// classify_linear_answer reads the status, the Retry-After seconds and the body. GraphQL error
// keywords in a message or in extensions decide the kind before the status does. For example,
// "Team not found" with a 500 gives NotFound, and "not found" with a 200 and data gives NotFound
// too.
TEST(LinearErrors, ClassifiesAnswersByGraphQLKeywordsBeforeStatus) {
    struct Case {
        const char* what;
        std::uint16_t status;
        std::optional<std::uint64_t> retry_after;
        const char* body;
        LinearError want;
    };
    // userPresentableMessage supplies text only: a keyword there decides nothing, and it replaces
    // the message in Forbidden and Rejected results. Errors with no keyword become Rejected with
    // every message in order, and errors without messages give an empty list. An empty errors
    // array leaves the decision to the status.
    const Case cases[] = {
        {"not found in a message wins over data",
         200,
         {},
         R"({"errors":[{"message":"Entity not found: Issue"}],"data":{"issue":{"id":"x"}}})",
         LinearError::of(K::NotFound)},
        {"ratelimit in the code, seconds kept",
         400,
         30,
         R"({"errors":[{"message":"slow","extensions":{"code":"RATELIMITED"}}]})",
         {K::RateLimited, {}, {}, 30}},
        {"a date Retry-After gives no seconds",
         400,
         {},
         R"({"errors":[{"message":"slow","extensions":{"code":"RATELIMITED"}}]})",
         {K::RateLimited}},
        {"authentication comes before rate limit", 401, 5,
         R"({"errors":[{"message":"rate limit","extensions":{"type":"authentication error"}}]})",
         LinearError::of(K::Unauthorized)},
        {"not found beats a 500",
         500,
         {},
         R"({"errors":[{"message":"Team not found"}]})",
         LinearError::of(K::NotFound)},
        {"forbidden takes userPresentableMessage",
         200,
         {},
         R"({"errors":[{"message":"m","extensions":{"code":"FORBIDDEN","userPresentableMessage":"Only admins"}}]})",
         {K::Forbidden, "Only admins"}},
        {"two errors without keywords are both rejected",
         400,
         {},
         R"({"errors":[{"message":"Title is too long"},{"message":"Team is archived"}]})",
         LinearError::rejected({"Title is too long", "Team is archived"})},
        {"errors without messages",
         400,
         {},
         R"({"errors":[{},{"extensions":{}}]})",
         LinearError::rejected({})},
        {"a keyword only in userPresentableMessage decides nothing",
         400,
         {},
         R"({"errors":[{"message":"x","extensions":{"userPresentableMessage":"not found"}}]})",
         LinearError::rejected({"not found"})},
        {"too large",
         400,
         {},
         R"({"errors":[{"message":"File size exceeds the limit"}]})",
         LinearError::of(K::TooLarge)},
        {"an empty errors array falls back to the status",
         503,
         {},
         R"({"errors":[]})",
         {K::Server, {}, {}, {}, 503}},
        {"403 without errors", 403, {}, "<Error/>", LinearError::of(K::Forbidden)},
        {"401", 401, {}, "", LinearError::of(K::Unauthorized)},
        {"404", 404, {}, "", LinearError::of(K::NotFound)},
        {"413", 413, {}, "", LinearError::of(K::TooLarge)},
        {"429 keeps the seconds", 429, 7, "", {K::RateLimited, {}, {}, 7}},
        {"302", 302, {}, "", LinearError::bad_answer("it redirected the request (HTTP 302)")},
        {"418", 418, {}, "", LinearError::bad_answer("HTTP 418")},
        {"errors followed by text are not JSON",
         400,
         {},
         R"({"errors":[{"message":"not found"}]} trailing)",
         LinearError::bad_answer("HTTP 400")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(classify_linear_answer(c.status, c.retry_after, c.body), c.want) << c.what;
    }
}

// Each variant gets one fixed sentence. Forbidden appends its detail after a colon. RateLimited
// names the seconds with no singular form ("1 seconds") or says "a minute" without them. Rejected
// joins its messages with single spaces, or gives a generic sentence when there are none. Server
// names its code, and network and bad-answer details sit in parentheses.
TEST(LinearErrors, GivesOneSentencePerVariant) {
    struct Case {
        LinearError error;
        const char* text;
    };
    const Case cases[] = {
        {LinearError::message("Paste your Linear API key."), "Paste your Linear API key."},
        {LinearError::network("the connection failed"),
         "Vantrel can't reach Linear (the connection failed). Check your connection."},
        {LinearError::of(K::Unauthorized), "Linear didn't accept that key. Check that it hasn't "
                                           "been revoked, and that you pasted all of it."},
        {{K::Forbidden, "Only admins"},
         "Linear says this key isn't allowed to do that: Only admins"},
        {LinearError::of(K::Forbidden), "Linear says this key isn't allowed to do that."},
        {LinearError::of(K::NotFound),
         "Linear can't find that. It may not exist, or this key may not be able to see it."},
        {LinearError::of(K::TooLarge), "Linear refused the video because it is too large."},
        {{K::RateLimited, {}, {}, 1},
         "Linear is asking Vantrel to slow down. Try again in 1 seconds."},
        {LinearError::of(K::RateLimited),
         "Linear is asking Vantrel to slow down. Try again in a minute."},
        {LinearError::rejected({"a", "b"}), "Linear refused it: a b"},
        {LinearError::rejected({}), "Linear refused the request."},
        {{K::Server, {}, {}, {}, 503},
         "Linear had a problem on its side (error 503). Try again in a moment."},
        {LinearError::bad_answer("HTTP 418"), "That didn't look like Linear's answer (HTTP 418)."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(linear_error_text(c.error), c.text);
    }
}

// Requests that got no answer map by transport kind: a timeout and a failed connect become network
// errors, and a receive failure becomes a bad answer.
TEST(LinearErrors, NamesRequestsThatGotNoAnswer) {
    using E = http::ErrorKind;
    EXPECT_EQ(linear_transport_error({E::Timeout, "t"}),
              LinearError::network("it took too long to answer"));
    EXPECT_EQ(linear_transport_error({E::Connect, "c"}),
              LinearError::network("the connection failed"));
    EXPECT_EQ(linear_transport_error({E::Receive, "r"}),
              LinearError::bad_answer("the answer could not be read"));
    // Any Other failure becomes "the connection broke off", whatever its detail says. The
    // following check shows that the errno text never reaches the user's sentence.
    EXPECT_EQ(linear_transport_error({E::Other, "connection reset"}),
              LinearError::network("the connection broke off"));
    EXPECT_EQ(linear_error_text(linear_transport_error(
                  {E::Other, "getpeername() failed with errno 107: Transport endpoint is not "
                             "connected"})),
              "Vantrel can't reach Linear (the connection broke off). Check your connection.");
    // A Refused request passes its own detail through as the network text.
    EXPECT_EQ(linear_transport_error({E::Refused, "the header X holds characters that cannot be "
                                                  "sent"}),
              LinearError::network("the header X holds characters that cannot be sent"));
}

} // namespace
} // namespace vantrel::linear
