/*
 * Table tests of is_secure_url and parse_ticket_key; each case names the input and the expected
 * result.
 */
#include "libs/jira/keys.h"

#include <gtest/gtest.h>

namespace vantrel::jira {
namespace {

TEST(JiraKeys, SecureUrl) {
    struct Case {
        const char* text;
        bool secure;
    };
    const Case cases[] = {
        {"https://anything.example:444/x", true},
        {"http://localhost:8080/", true},
        {"http://LOCALHOST", true},
        {"http://127.0.0.1", true},
        {"http://[::1]:3000", true},
        {"http://127.0.0.2", false},
        {"http://192.168.1.4", false},
        {"http://example.com", false},
        {"ftp://localhost", false},
    };
    for (const auto& c : cases) {
        auto url = http::Url::parse(c.text);
        ASSERT_TRUE(url) << c.text;
        EXPECT_EQ(is_secure_url(*url), c.secure) << c.text;
    }
}

// A key is found anywhere in the text and uppercased. Its project part starts with a letter, has
// at least two characters and may hold underscores. The number may have leading zeros, but a
// letter after it spoils the key. In addresses, a key in the path wins over a selectedIssue query
// value, which is used only when the path has none.
TEST(JiraKeys, ParseTicketKey) {
    struct Case {
        const char* text;
        const char* key; // nullptr: none
    };
    const Case cases[] = {
        {"abc-12", "ABC-12"},
        {"  ABC-12 \n", "ABC-12"},
        {"fix ABC-12 today", "ABC-12"},
        {"ABC_DEF-7", "ABC_DEF-7"},
        {"AB-007", "AB-007"},
        {"A-1", nullptr},
        {"1AB-2", nullptr},
        {"AB-", nullptr},
        {"AB-12a", nullptr},
        {"MY-PROJ-12", nullptr},
        {"plain words", nullptr},
        {"https://x.atlassian.net/browse/ABC-9?selectedIssue=XYZ-1", "ABC-9"},
        {"https://x.atlassian.net/jira/boards/1?a=b&selectedIssue=xyz-1", "XYZ-1"},
        {"https://x.atlassian.net/browse?selectedIssue=XYZ-2", "XYZ-2"},
        {"https://x.atlassian.net/ABC-4/browse", "ABC-4"},
        {"https://x.atlassian.net/jira/browse", nullptr},
        {"https://x.atlassian.net/issues/KEY-5/details", "KEY-5"},
        {"https://x.atlassian.net/browse/nope/ABC-3", "ABC-3"},
    };
    for (const auto& c : cases) {
        auto got = parse_ticket_key(c.text);
        if (c.key == nullptr) {
            // The message shows the key that was wrongly found.
            EXPECT_FALSE(got) << c.text << " gave " << got.value_or("");
        } else {
            EXPECT_EQ(got, std::optional<std::string>(c.key)) << c.text;
        }
    }
}

} // namespace
} // namespace vantrel::jira
