// The documents as sent and the decoding of each answer's data member.

#include "libs/linear/records.h"

#include <gtest/gtest.h>

namespace vantrel::linear {
namespace {

using json = nlohmann::ordered_json;

// Each expected string is a head, then exactly kIssueFields, then a tail. The search document
// types $team as ID!, while the team document uses String!.
TEST(LinearRecords, ComposesIssueDocumentsAroundTheFields) {
    EXPECT_EQ(issue_query(),
              "query($id: String!) { issue(id: $id) { id identifier title url state { name } } }");
    EXPECT_EQ(team_issues_query(),
              "query($team: String!, $n: Int!) { team(id: $team) { issues(first: $n, orderBy: "
              "updatedAt) { nodes { id identifier title url state { name } } } } }");
    EXPECT_EQ(search_issues_query(),
              "query($term: String!, $team: ID!, $n: Int!) { searchIssues(term: $term, first: $n, "
              "filter: { team: { id: { eq: $team } } }) { nodes { id identifier title url state { "
              "name } } } }");
}

// A state of any shape is accepted. An object whose name is a string gives that name, and a plain
// string is taken as the name. Null, an empty object, a number, a non-string name or no state at
// all give "".
TEST(LinearRecords, ReadsIssuesWithAnyStateShape) {
    const auto base = json{{"id", "i"}, {"identifier", "ENG-1"}, {"title", "T"}, {"url", "u"}};
    struct Case {
        json state;
        const char* want;
    };
    const Case cases[] = {{json{{"name", "Todo"}}, "Todo"},
                          {"Done", "Done"},
                          {nullptr, ""},
                          {json::object(), ""},
                          {7, ""},
                          {json{{"name", 1}}, ""}};
    for (const auto& c : cases) {
        auto v = base;
        v["state"] = c.state;
        EXPECT_EQ(deserialize_issue_info(v)->state, c.want) << c.state.dump();
    }
    EXPECT_EQ(deserialize_issue_info(base)->state, "");
    // Each of the four required members fails the issue when it is missing and also when it is
    // null.
    for (const char* required : {"id", "identifier", "title", "url"}) {
        auto v = base;
        v.erase(required);
        EXPECT_FALSE(deserialize_issue_info(v)) << required;
        v[required] = nullptr;
        EXPECT_FALSE(deserialize_issue_info(v)) << required;
    }
    // The state is written even when it is "", in the order id, identifier, title, url, state.
    EXPECT_EQ(serialize_issue_info(*deserialize_issue_info(base)).dump(),
              R"({"id":"i","identifier":"ENG-1","title":"T","url":"u","state":""})");
}

// Seven good nodes and one without a url: the single bad node fails the whole list rather than
// being dropped.
TEST(LinearRecords, DecodesEachAnswerOrRefusesItWhole) {
    const json issue = {{"id", "i"}, {"identifier", "ENG-1"}, {"title", "T"}, {"url", "u"}};
    auto no_url = issue;
    no_url.erase("url");
    json eight = json::array();
    for (int i = 0; i < 7; ++i) {
        eight.push_back(issue);
    }
    eight.push_back(no_url);

    // A null name fails the viewer. A missing email gives nullopt, not a failure.
    EXPECT_FALSE(decode_viewer(json{{"viewer", {{"id", "u"}, {"name", nullptr}}}}));
    EXPECT_EQ(decode_viewer(json{{"viewer", {{"id", "u"}, {"name", "N"}}}})->email, std::nullopt);
    EXPECT_EQ(decode_viewer(json{{"viewer", {{"id", "u"}, {"name", "N"}, {"email", "e"}}}})->email,
              "e");
    // A null or missing "issue" is a present but empty result, while a data value that is itself
    // null fails.
    EXPECT_EQ(decode_issue(json{{"issue", nullptr}}),
              std::optional<std::optional<IssueInfo>>(std::optional<IssueInfo>()));
    EXPECT_EQ(decode_issue(json::object()),
              std::optional<std::optional<IssueInfo>>(std::optional<IssueInfo>()));
    EXPECT_FALSE(decode_issue(json(nullptr)));
    EXPECT_FALSE(decode_search_issues(json{{"searchIssues", {{"nodes", eight}}}}));
    EXPECT_EQ(
        decode_search_issues(json{{"searchIssues", {{"nodes", json::array({issue})}}}})->size(),
        1u);
    // Unlike a null issue, a null team fails the decode.
    EXPECT_FALSE(decode_team_issues(json{{"team", nullptr}}));
    EXPECT_EQ(
        decode_teams(json{{"teams", {{"nodes", {{{"id", "t"}, {"key", "ENG"}, {"name", "E"}}}}}}})
            ->front(),
        (Team{"t", "ENG", "E"}));

    // Missing headers decode as an empty list, but null headers fail the whole answer.
    const json slot = {{"uploadUrl", "https://s/u"}, {"assetUrl", "https://s/a"}};
    EXPECT_TRUE(decode_file_upload(json{{"fileUpload", {{"success", true}, {"uploadFile", slot}}}})
                    ->object->headers.empty());
    auto null_headers = slot;
    null_headers["headers"] = nullptr;
    EXPECT_FALSE(decode_file_upload(
        json{{"fileUpload", {{"success", true}, {"uploadFile", null_headers}}}}));
    // A missing success member fails the payload. Success with a null issue decodes as success
    // with no object.
    EXPECT_FALSE(decode_issue_create(json{{"issueCreate", {{"issue", nullptr}}}}));
    const auto made =
        decode_issue_create(json{{"issueCreate", {{"success", true}, {"issue", nullptr}}}});
    ASSERT_TRUE(made);
    EXPECT_TRUE(made->success);
    EXPECT_FALSE(made->object);
    // A comment without a url still gives an object, and that object is an empty optional.
    const auto comment = decode_comment_create(
        json{{"commentCreate", {{"success", true}, {"comment", {{"id", "c"}}}}}});
    ASSERT_TRUE(comment && comment->object);
    EXPECT_FALSE(*comment->object);
}

} // namespace
} // namespace vantrel::linear
