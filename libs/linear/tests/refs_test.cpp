/*
 * Checks parse_linear_issue_ref against a table in which each case gives an input and either the
 * identifier expected back or nullptr when the input must be refused.
 */
#include "libs/linear/refs.h"

#include <gtest/gtest.h>

namespace vantrel::linear {
namespace {

TEST(LinearRefs, ParseIssueRef) {
    struct Case {
        const char* text;
        const char* id; // nullptr: none
    };
    // The table expects surrounding spaces trimmed and letters upper-cased, leading zeros kept but
    // an all-zero number refused, up to ten team letters and nine digits, and links accepted only
    // with https, the exact host, a team segment and an "issue" segment.
    const Case cases[] = {
        {"  eng-42  ", "ENG-42"},
        {"ENG-007", "ENG-007"},
        {"ENG-0", nullptr},
        {"ENG-000", nullptr},
        {"ENG-12-3", nullptr},
        {"ENG-", nullptr},
        {"-12", nullptr},
        {"1ENG-12", nullptr},
        {"E_NG-12", nullptr},
        {"ENG-+12", nullptr},
        {"ABCDEFGHIJ-1", "ABCDEFGHIJ-1"},
        {"ABCDEFGHIJK-1", nullptr},
        {"A-123456789", "A-123456789"},
        {"A-1234567890", nullptr},
        {"123", nullptr},
        {"#123", nullptr},
        {"https://linear.app/acme/issue/eng-42/login-button-broken?x=1#c", "ENG-42"},
        {"https://linear.app/acme/issue/ENG-42/", "ENG-42"},
        {"https://linear.app/acme/issues/ENG-42", nullptr},
        {"https://linear.app//issue/ENG-42", nullptr},
        {"https://linear.app/acme/issue", nullptr},
        {"http://linear.app/acme/issue/ENG-42", nullptr},
        {"linear.app/acme/issue/ENG-42", nullptr},
        {"https://LINEAR.app/acme/issue/ENG-42", nullptr},
    };
    for (const auto& c : cases) {
        auto got = parse_linear_issue_ref(c.text);
        if (c.id == nullptr) {
            // value_or("") puts any wrongly accepted identifier into the failure message.
            EXPECT_FALSE(got) << c.text << " gave " << got.value_or("");
        } else {
            EXPECT_EQ(got, std::optional<std::string>(c.id)) << c.text;
        }
    }
}

} // namespace
} // namespace vantrel::linear
