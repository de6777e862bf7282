// The text form of the Jira credential, and the account texts.

#include "app/keyring.h"

#include <gtest/gtest.h>

namespace vantrel::app {
namespace {

// The token case checks that a quote and a newline are escaped as \" and \n while é is written as
// it is; the loop checks that reading the written text gives back an equal Stored, even with
// expires_at at UINT64_MAX, the largest value the field can hold.
TEST(StoredJson, WritesCompactTaggedJson) {
    EXPECT_EQ(stored_to_json(Stored{Stored::Token{"ATATT3x\"é\n"}}),
              "{\"kind\":\"token\",\"token\":\"ATATT3x\\\"é\\n\"}");
    EXPECT_EQ(stored_to_json(Stored{Stored::Oauth{"acc", "ref", 1797257556}}),
              R"({"kind":"oauth","access":"acc","refresh":"ref","expires_at":1797257556})");
    for (const Stored& s :
         {Stored{Stored::Token{"t"}}, Stored{Stored::Oauth{"a", "r", UINT64_MAX}}}) {
        EXPECT_EQ(stored_from_json(stored_to_json(s)), s);
    }
}

TEST(StoredJson, ReadsRecordsAndTakesAnythingElseAsAToken) {
    struct Case {
        const char* text;
        Stored expected; // a Token holding the text when the text is no record
    };
    auto token_of = [](const char* text) { return Stored{Stored::Token{text}}; };
    // Each of these must come back as a Token holding the whole text unchanged. That includes
    // empty and blank text, an expires_at that is negative, quoted, fractional or 2^64, a missing
    // field, an unknown kind, a repeated key, trailing text, an array, and a record without kind.
    const char* const not_records[] = {
        "ATATT3xFfGF0bare-token",
        "",
        "  ",
        R"({"kind":"oauth","access":"a","refresh":"r","expires_at":-1})",
        R"({"kind":"oauth","access":"a","refresh":"r","expires_at":"12"})",
        R"({"kind":"oauth","access":"a","refresh":"r","expires_at":1.5})",
        R"({"kind":"oauth","access":"a","refresh":"r","expires_at":18446744073709551616})",
        R"({"kind":"oauth","access":"a","expires_at":1})",
        R"({"kind":"token"})",
        R"({"kind":"password","token":"t"})",
        R"({"kind":"token","token":"t","token":"u"})",
        R"({"kind":"token","token":"t"} x)",
        R"(["token","t"])",
        R"({"token":"t"})",
    };
    for (const char* text : not_records) {
        EXPECT_EQ(stored_from_json(text), token_of(text)) << text;
    }
    // Records are still read with whitespace around them, with keys in any order and with unknown
    // keys such as extra or x among them.
    const Case records[] = {
        {" {\"token\":\"t\",\"extra\":[1],\"kind\":\"token\"}\n", Stored{Stored::Token{"t"}}},
        {R"({"expires_at":0,"refresh":"r","x":null,"access":"a","kind":"oauth"})",
         Stored{Stored::Oauth{"a", "r", 0}}},
    };
    for (const auto& c : records) {
        EXPECT_EQ(stored_from_json(c.text), c.expected) << c.text;
    }
}

// The Jira account text changes with auth. Before auth is set it joins the email and the site with
// " at "; with JiraAuth::Oauth it is "oauth " and the cloud id. So switching auth names a
// different keyring item.
TEST(StoredJson, AccountTexts) {
    JiraAccount jira;
    jira.email = "qa@acme.test";
    jira.site = "https://acme.atlassian.net";
    jira.cloud_id = "c-1";
    EXPECT_EQ(jira_secret_account(jira), "qa@acme.test at https://acme.atlassian.net");
    jira.auth = JiraAuth::Oauth;
    EXPECT_EQ(jira_secret_account(jira), "oauth c-1");
    EXPECT_EQ(github_secret_account("octo"), "github octo");
    EXPECT_EQ(linear_secret_account("u-1"), "linear u-1");
}

} // namespace
} // namespace vantrel::app
