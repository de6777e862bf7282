/*
 * Checks how failed Jira answers, transport failures and Retry-After values become the user's
 * sentences, and how strictly Jira's JSON records are read. Each error case runs through
 * classify_answer or transport_error and then error_message, so one case shows both the kind of
 * error chosen and its wording. The record checks follow the strict-reading rule: missing required
 * members, wrong types, repeated members and non-JSON bodies give no record.
 */
#include "libs/jira/errors.h"
#include "libs/jira/records.h"

#include <gtest/gtest.h>

namespace vantrel::jira {
namespace {

TEST(JiraErrors, FailedAnswersGiveTheirSentences) {
    struct Case {
        std::uint16_t status;
        std::optional<std::uint64_t> retry;
        std::string body;
        std::string sentence;
    };
    // The status picks the wording. 3xx and 405 read as not Jira, 429 uses the retry seconds when
    // given, 400-class refusals and 403 quote Jira's messages, and 503 names its code.
    const Case cases[] = {
        {302,
         {},
         "",
         "That didn't look like Jira's answer (it redirected the request (HTTP 302)). Is the site "
         "address right?"},
        {405, {}, "", "That didn't look like Jira's answer (HTTP 405). Is the site address right?"},
        {429, 30, "", "Jira is asking Vantrel to slow down. Try again in 30 seconds."},
        {429, {}, "", "Jira is asking Vantrel to slow down. Try again in a minute."},
        {400,
         {},
         R"({"errorMessages":["A"],"errors":{"summary":"B","customfield_1":"C"}})",
         "Jira refused it: A C B"},
        {400, {}, "<html>", "Jira refused the request."},
        {422,
         {},
         R"({"errorMessages":[1,"only text"],"errors":{"x":5}})",
         "Jira refused it: only text"},
        {403,
         {},
         R"({"errorMessages":["No create permission"]})",
         "Jira says you aren't allowed to do that: No create permission"},
        {403, {}, "", "Jira says you aren't allowed to do that."},
        {404,
         {},
         "",
         "Jira can't find that. It may not exist, or this account may not be able to see it."},
        {413, {}, "", "Jira refused the file because it is too large."},
        {503, {}, "", "Jira had a problem on its side (error 503). Try again in a moment."},
        // A repeated member makes the body unreadable: no messages.
        {400, {}, R"({"errorMessages":["A"],"errorMessages":["B"]})", "Jira refused the request."},
    };
    // In the 400 case the errorMessages come first and then the errors values, C before B although
    // summary comes first in the body. Non-string entries, as in the 422 case, are dropped.
    for (const auto& k : cases) {
        EXPECT_EQ(error_message(classify_answer(k.status, k.retry, k.body)), k.sentence)
            << k.status << k.body;
    }
    // A 502 marks the outcome as unknown; a 400 does not.
    EXPECT_TRUE(classify_answer(502, {}, "").outcome_unknown);
    EXPECT_FALSE(classify_answer(400, {}, "").outcome_unknown);
}

TEST(JiraErrors, RetryAfterIsWholeSecondsOnly) {
    struct Case {
        std::string value;
        std::optional<std::uint64_t> seconds;
    };
    // Only whole decimal seconds are read. Surrounding blanks and a leading + are allowed; HTTP
    // dates, fractions, a minus sign, empty text and control characters give none. The top is
    // exact: 2^64 − 1 is read, one more gives none.
    const Case cases[] = {{" 30 ", 30},
                          {"+7", 7},
                          {"\t0\t", 0},
                          {"Wed, 21 Oct 2026 07:28:00 GMT", {}},
                          {"1.5", {}},
                          {"-3", {}},
                          {"", {}},
                          {"18446744073709551615", 18446744073709551615ull},
                          {"18446744073709551616", {}},
                          {"3\x01", {}}};
    for (const auto& k : cases) {
        EXPECT_EQ(http::retry_after_seconds(k.value), k.seconds) << k.value;
    }
}

TEST(JiraErrors, TransportFailuresSayWhetherJiraMayHaveActed) {
    struct Case {
        http::Error error;
        std::string sentence;
        bool unknown;
    };
    // Timeouts and connect failures say Jira can't be reached, and a failed read says the answer
    // wasn't Jira's. Any Other error reads as a broken connection, whatever its text.
    const Case cases[] = {
        {{http::ErrorKind::Timeout, "x", true},
         "Vantrel can't reach Jira (it took too long to answer). Check your connection and the "
         "site address.",
         true},
        {{http::ErrorKind::Connect, "x", false},
         "Vantrel can't reach Jira (the connection failed). Check your connection and the site "
         "address.",
         false},
        {{http::ErrorKind::Receive, "x", true},
         "That didn't look like Jira's answer (the answer could not be read). Is the site address "
         "right?",
         true},
        {{http::ErrorKind::Other, "Server returned nothing", true},
         "Vantrel can't reach Jira (the connection broke off). Check your connection and the site "
         "address.",
         true},
        {{http::ErrorKind::Other,
          "getpeername() failed with errno 107: Transport endpoint is not connected", false},
         "Vantrel can't reach Jira (the connection broke off). Check your connection and the site "
         "address.",
         false},
    };
    // In every case here, outcome_unknown matches the transport error's own flag.
    for (const auto& k : cases) {
        const Error e = transport_error(k.error);
        EXPECT_EQ(error_message(e), k.sentence);
        EXPECT_EQ(e.outcome_unknown, k.unknown) << k.sentence;
    }
}

TEST(JiraRecords, ReadStrictlyWhatTheyName) {
    // Unnamed members such as extra are ignored.
    EXPECT_EQ(read_user(R"({"accountId":"a","displayName":"D","extra":[1]})")->display_name, "D");
    // displayName is required; without it the whole record is unreadable.
    EXPECT_FALSE(read_user(R"({"accountId":"a"})"));
    EXPECT_FALSE(read_user(R"({"accountId":"a","displayName":"D","displayName":"E"})"));
    EXPECT_FALSE(read_user("<!DOCTYPE html><html></html>"));
    EXPECT_FALSE(read_user(R"({"accountId":1,"displayName":"D"})"));

    // A null status reads as absent and a missing summary as empty, but fields itself is required.
    auto issue = read_issue(R"({"id":"1","key":"ABC-1","fields":{"status":null}})");
    ASSERT_TRUE(issue);
    EXPECT_EQ(issue->fields.summary, "");
    EXPECT_FALSE(issue->fields.status);
    EXPECT_FALSE(read_issue(R"({"id":"1","key":"ABC-1"})"));

    // Search results need only a key; id and fields may be missing.
    auto found = read_search(
        R"({"issues":[{"key":"A-1"},{"key":"A-2","fields":{"status":{"name":"Done"}}}]})");
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 2u);
    EXPECT_EQ((*found)[1].fields.status->name, "Done");
    // An answer without issues reads as no results, not as a failure.
    EXPECT_TRUE(read_search("{}")->empty());

    // results is accepted in place of fields, but giving both makes the page unreadable.
    EXPECT_EQ(read_field_page(R"({"results":[{"fieldId":"x"}]})")->size(), 1u);
    EXPECT_FALSE(read_field_page(R"({"fields":[],"results":[]})"));
    EXPECT_EQ(
        read_issue_types(R"({"createMetaIssueType":[{"id":"1","name":"Bug"}]})")->front().name,
        "Bug");
    // A project without a name is unreadable.
    EXPECT_FALSE(read_project_page(R"({"values":[{"id":"1","key":"A"}]})"));

    // enabled defaults to false, and uploadLimit must fit an unsigned 64-bit number, so -1 is
    // refused.
    EXPECT_FALSE(read_attachment_meta("{}")->enabled);
    EXPECT_EQ(read_attachment_meta(R"({"enabled":true,"uploadLimit":10485760})")->upload_limit,
              10485760u);
    EXPECT_FALSE(read_attachment_meta(R"({"enabled":true,"uploadLimit":-1})"));
    // A created record needs both id and key.
    EXPECT_FALSE(read_created(R"({"id":"1"})"));
}

} // namespace
} // namespace vantrel::jira
