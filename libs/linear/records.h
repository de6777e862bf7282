#pragma once
// Everything the program says to Linear and reads back: the eight GraphQL
// documents, the records their answers' data decode into, and the operations
// built on them (the viewer, teams, one issue, suggestions, a new issue, a
// comment). Members a record does not name are ignored; a required member
// that is missing, null or of another type fails the whole answer.

#include "libs/linear/client.h"

#include <nlohmann/json.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::linear {

/// The fields every document that lists issues selects.
inline constexpr std::string_view kIssueFields = "id identifier title url state { name }";

inline constexpr std::string_view kViewerQuery = "query { viewer { id name email } }";
inline constexpr std::string_view kTeamsQuery =
    "query { teams(first: 100) { nodes { id key name } } }";
/// IssueQuery, TeamIssuesQuery and SearchIssuesQuery: a head, kIssueFields, a tail.
std::string issue_query();
std::string team_issues_query();
std::string search_issues_query();
inline constexpr std::string_view kIssueCreateMutation =
    "mutation($input: IssueCreateInput!) { issueCreate(input: $input) { success issue { id "
    "identifier url } } }";
inline constexpr std::string_view kCommentCreateMutation =
    "mutation($input: CommentCreateInput!) { commentCreate(input: $input) { success comment { id "
    "url } } }";
inline constexpr std::string_view kFileUploadMutation =
    "mutation($contentType: String!, $filename: String!, $size: Int!) { fileUpload(contentType: "
    "$contentType, filename: $filename, size: $size) { success uploadFile { uploadUrl assetUrl "
    "headers { key value } } } }";

/// Issues one suggestion request asks for.
inline constexpr int kSuggestionCount = 8;

/// One issue as the find and suggest commands give it to the pages.
struct IssueInfo {
    std::string id;
    std::string identifier;
    std::string title;
    std::string url;
    std::string state; ///< the state's name, "" when it had none
    bool operator==(const IssueInfo&) const = default;
};

struct User {
    std::string id;
    std::string name;
    std::optional<std::string> email;
};

struct Team {
    std::string id;
    std::string key;
    std::string name;
    bool operator==(const Team&) const = default;
};

struct Created {
    std::string id;
    std::string identifier;
    std::string url;
};

struct Header {
    std::string key;
    std::string value;
};

/// The upload slot that fileUpload hands out.
struct File {
    std::string upload_url;
    std::string asset_url;
    std::vector<Header> headers;
};

/// A mutation's payload: whether it worked and the object it made, if any.
template <typename T> struct Made {
    bool success = false;
    std::optional<T> object;
};

/// One issue from Linear's issue object; none when a required member fails.
std::optional<IssueInfo> deserialize_issue_info(const nlohmann::ordered_json& value);
/// One issue for the pages: id, identifier, title, url, state, in this order.
nlohmann::ordered_json serialize_issue_info(const IssueInfo& issue);
/// One team for the pages: id, key, name, in this order.
nlohmann::ordered_json serialize_team(const Team& team);

/// Decoders of each document's data member.
std::optional<User> decode_viewer(const nlohmann::ordered_json& data);
std::optional<std::vector<Team>> decode_teams(const nlohmann::ordered_json& data);
/// Present but empty when "issue" is null or missing.
std::optional<std::optional<IssueInfo>> decode_issue(const nlohmann::ordered_json& data);
std::optional<std::vector<IssueInfo>> decode_team_issues(const nlohmann::ordered_json& data);
std::optional<std::vector<IssueInfo>> decode_search_issues(const nlohmann::ordered_json& data);
std::optional<Made<Created>> decode_issue_create(const nlohmann::ordered_json& data);
/// The comment's url, when it came.
std::optional<Made<std::optional<std::string>>>
decode_comment_create(const nlohmann::ordered_json& data);
std::optional<Made<File>> decode_file_upload(const nlohmann::ordered_json& data);

/// The key's user.
std::expected<User, LinearError> fetch_viewer(const LinearClient& client);
/// The first 100 teams the key can see, in Linear's order.
std::expected<std::vector<Team>, LinearError> fetch_teams(const LinearClient& client);
/// One issue by its identifier (or id); NotFound when Linear has none.
std::expected<IssueInfo, LinearError> lookup_linear_issue(const LinearClient& client,
                                                          std::string_view identifier);
/// The team's 8 most recently updated issues.
std::expected<std::vector<IssueInfo>, LinearError> fetch_team_issues(const LinearClient& client,
                                                                     std::string_view team_id);
/// Up to 8 issues of the team that match the (already lower-cased) term.
std::expected<std::vector<IssueInfo>, LinearError>
search_issues(const LinearClient& client, std::string_view term, std::string_view team_id);
/// Creates an issue; Rejected "it did not create the issue" when Linear says
/// it did not.
std::expected<Created, LinearError> create_issue(const LinearClient& client,
                                                 std::string_view team_id, std::string_view title,
                                                 std::string_view description);
/// Comments on the issue of that id; gives the comment's address. Rejected "it
/// did not add the comment" when Linear says it did not.
std::expected<std::string, LinearError>
create_comment(const LinearClient& client, std::string_view issue_id, std::string_view body);

} // namespace vantrel::linear
