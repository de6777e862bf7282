/*
 * Builds the GraphQL queries and mutations sent to Linear and decodes their data members into
 * records. Each public fetch or create function pairs a document and its variables with a decoder
 * and goes through post, a forward to graphql_post. A decoder's nullopt therefore becomes
 * BadAnswer. Decoding is all-or-nothing: a missing required member, or one bad element in a list,
 * fails the whole answer, while optional members that are missing or null stay empty. Mutation
 * payloads go through made, and the create functions then turn an unsuccessful payload into a
 * Rejected error.
 */
#include "libs/linear/records.h"

namespace vantrel::linear {
namespace {

using json = nlohmann::ordered_json;

// A required text member.
std::optional<std::string> text(const json& object, const char* name) {
    // A present member of another type, a numeric id for instance, fails like a missing one.
    const auto it = object.find(name);
    if (it == object.end() || !it->is_string()) {
        return std::nullopt;
    }
    return it->get<std::string>();
}

// An optional member: null when it is missing or null.
const json* optional_member(const json& object, const char* name) {
    // Null and missing are the same here; a present member of the wrong type is left for the
    // caller to refuse.
    const auto it = object.find(name);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

// The one member of a data object, which must itself be an object.
const json* data_member(const json& data, const char* name) {
    // Nullptr for a non-object data value as well as for a missing or non-object member, so
    // callers can chain lookups without checks in between.
    if (!data.is_object()) {
        return nullptr;
    }
    const auto it = data.find(name);
    return it != data.end() && it->is_object() ? &*it : nullptr;
}

// Reads connection.nodes with decode: a null connection or a missing or non-array nodes gives
// nullopt, an empty array gives an empty vector, and any one node that fails to decode fails the
// whole list.
template <typename T, typename Decode>
std::optional<std::vector<T>> nodes(const json* connection, Decode decode) {
    if (connection == nullptr) {
        return std::nullopt;
    }
    const auto it = connection->find("nodes");
    if (it == connection->end() || !it->is_array()) {
        return std::nullopt;
    }
    std::vector<T> out;
    for (const json& node : *it) {
        auto one = decode(node);
        if (!one) {
            return std::nullopt;
        }
        out.push_back(std::move(*one));
    }
    return out;
}

// id, key and name are all required strings; other members are ignored.
std::optional<Team> decode_team(const json& value) {
    if (!value.is_object()) {
        return std::nullopt;
    }
    auto id = text(value, "id");
    auto key = text(value, "key");
    auto name = text(value, "name");
    if (!id || !key || !name) {
        return std::nullopt;
    }
    return Team{std::move(*id), std::move(*key), std::move(*name)};
}

// success and the optional object of a mutation payload.
template <typename T, typename Decode>
std::optional<Made<T>> made(const json& data, const char* root, const char* member, Decode decode) {
    // Example: {"issueCreate":{"success":false,"issue":null}} decodes to success false with no
    // object; the caller, not made, decides that this is a refusal.
    const json* payload = data_member(data, root);
    if (payload == nullptr) {
        return std::nullopt;
    }
    const auto success = payload->find("success");
    // A missing or non-boolean success fails the payload instead of reading as false.
    if (success == payload->end() || !success->is_boolean()) {
        return std::nullopt;
    }
    Made<T> out{success->get<bool>(), std::nullopt};
    const auto object = payload->find(member);
    if (object != payload->end() && !object->is_null()) {
        // An object that is present but does not decode fails the whole payload, even when success
        // is true.
        out.object = decode(*object);
        if (!out.object) {
            return std::nullopt;
        }
    }
    return out;
}

// Every issue document puts kIssueFields between its head and tail, so the three issue queries
// share one field selection.
std::string issue_document(std::string_view head, std::string_view tail) {
    std::string out(head);
    out += kIssueFields;
    out += tail;
    return out;
}

template <typename R, typename Decode>
std::expected<R, LinearError> post(const LinearClient& client, std::string_view document,
                                   const json& variables, Decode decode) {
    return graphql_post<R>(client, document, variables, decode);
}

} // namespace

std::string issue_query() {
    // Example: the result is "query($id: String!) { issue(id: $id) { ", then kIssueFields, then "
    // } }".
    return issue_document("query($id: String!) { issue(id: $id) { ", " } }");
}
std::string team_issues_query() {
    // The four closing braces end nodes, issues, team and the query itself; $n is the page size,
    // filled from kSuggestionCount.
    return issue_document("query($team: String!, $n: Int!) { team(id: $team) { issues(first: $n, "
                          "orderBy: updatedAt) { nodes { ",
                          " } } } }");
}
std::string search_issues_query() {
    // The filter limits results to the team whose id equals $team; the tail closes nodes,
    // searchIssues and the query.
    return issue_document("query($term: String!, $team: ID!, $n: Int!) { searchIssues(term: "
                          "$term, first: $n, filter: { team: { id: { eq: $team } } }) { nodes { ",
                          " } } }");
}

std::optional<IssueInfo> deserialize_issue_info(const json& value) {
    if (!value.is_object()) {
        return std::nullopt;
    }
    auto id = text(value, "id");
    auto identifier = text(value, "identifier");
    auto title = text(value, "title");
    auto url = text(value, "url");
    if (!id || !identifier || !title || !url) {
        return std::nullopt;
    }
    std::string state;
    // state may be a plain string, the form serialize_issue_info writes, or an object with a
    // string name; missing, null or any other shape leaves it empty instead of failing.
    if (const auto it = value.find("state"); it != value.end()) {
        if (it->is_string()) {
            state = it->get<std::string>();
        } else if (it->is_object()) {
            state = text(*it, "name").value_or("");
        }
    }
    return IssueInfo{std::move(*id), std::move(*identifier), std::move(*title), std::move(*url),
                     std::move(state)};
}

// Writes state as a plain string, so deserialize_issue_info reads the object back to the same five
// values.
nlohmann::ordered_json serialize_issue_info(const IssueInfo& issue) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["id"] = issue.id;
    out["identifier"] = issue.identifier;
    out["title"] = issue.title;
    out["url"] = issue.url;
    out["state"] = issue.state;
    return out;
}

// Uses the member names decode_team requires, so the object decodes back to the same Team.
nlohmann::ordered_json serialize_team(const Team& team) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["id"] = team.id;
    out["key"] = team.key;
    out["name"] = team.name;
    return out;
}

// id and name are required; email may be missing or null, but a present email that is not a string
// fails the viewer.
std::optional<User> decode_viewer(const json& data) {
    const json* viewer = data_member(data, "viewer");
    if (viewer == nullptr) {
        return std::nullopt;
    }
    auto id = text(*viewer, "id");
    auto name = text(*viewer, "name");
    if (!id || !name) {
        return std::nullopt;
    }
    User user{std::move(*id), std::move(*name), std::nullopt};
    if (const json* email = optional_member(*viewer, "email")) {
        if (!email->is_string()) {
            return std::nullopt;
        }
        user.email = email->get<std::string>();
    }
    return user;
}

std::optional<std::vector<Team>> decode_teams(const json& data) {
    return nodes<Team>(data_member(data, "teams"), decode_team);
}

// Three outcomes: nullopt for a malformed answer, which becomes BadAnswer, an empty inner optional
// when issue is missing or null, and the decoded issue otherwise.
std::optional<std::optional<IssueInfo>> decode_issue(const json& data) {
    if (!data.is_object()) {
        return std::nullopt;
    }
    const auto it = data.find("issue");
    if (it == data.end() || it->is_null()) {
        return std::optional<IssueInfo>();
    }
    auto issue = deserialize_issue_info(*it);
    if (!issue) {
        return std::nullopt;
    }
    return std::optional<IssueInfo>(std::move(*issue));
}

std::optional<std::vector<IssueInfo>> decode_team_issues(const json& data) {
    // Path data.team.issues.nodes; a missing team gives nullptr, which nodes turns into a failure.
    const json* team = data_member(data, "team");
    return nodes<IssueInfo>(team != nullptr ? data_member(*team, "issues") : nullptr,
                            deserialize_issue_info);
}

std::optional<std::vector<IssueInfo>> decode_search_issues(const json& data) {
    return nodes<IssueInfo>(data_member(data, "searchIssues"), deserialize_issue_info);
}

std::optional<Made<Created>> decode_issue_create(const json& data) {
    // A created issue needs string id, identifier and url; any one missing fails the payload.
    return made<Created>(data, "issueCreate", "issue", [](const json& v) -> std::optional<Created> {
        if (!v.is_object()) {
            return std::nullopt;
        }
        auto id = text(v, "id");
        auto identifier = text(v, "identifier");
        auto url = text(v, "url");
        if (!id || !identifier || !url) {
            return std::nullopt;
        }
        return Created{std::move(*id), std::move(*identifier), std::move(*url)};
    });
}

std::optional<Made<std::optional<std::string>>> decode_comment_create(const json& data) {
    return made<std::optional<std::string>>(
        data, "commentCreate", "comment",
        [](const json& v) -> std::optional<std::optional<std::string>> {
            if (!v.is_object()) {
                return std::nullopt;
            }
            // A comment whose url is missing or null still decodes, with an empty url; only a url
            // of another type fails.
            const auto url = v.find("url");
            if (url == v.end() || url->is_null()) {
                return std::optional<std::string>();
            }
            if (!url->is_string()) {
                return std::nullopt;
            }
            return std::optional<std::string>(url->get<std::string>());
        });
}

std::optional<Made<File>> decode_file_upload(const json& data) {
    return made<File>(data, "fileUpload", "uploadFile", [](const json& v) -> std::optional<File> {
        if (!v.is_object()) {
            return std::nullopt;
        }
        auto upload_url = text(v, "uploadUrl");
        auto asset_url = text(v, "assetUrl");
        if (!upload_url || !asset_url) {
            return std::nullopt;
        }
        File file{std::move(*upload_url), std::move(*asset_url), {}};
        // headers may be absent, leaving an empty list, but when present it must be an array of
        // objects each with string key and value; one bad entry fails the whole upload.
        if (const auto headers = v.find("headers"); headers != v.end()) {
            if (!headers->is_array()) {
                return std::nullopt;
            }
            for (const json& h : *headers) {
                if (!h.is_object()) {
                    return std::nullopt;
                }
                auto key = text(h, "key");
                auto value = text(h, "value");
                if (!key || !value) {
                    return std::nullopt;
                }
                file.headers.push_back({std::move(*key), std::move(*value)});
            }
        }
        return file;
    });
}

std::expected<User, LinearError> fetch_viewer(const LinearClient& client) {
    // The viewer query takes no variables, so an empty object is sent.
    return post<User>(client, kViewerQuery, json::object(), decode_viewer);
}

std::expected<std::vector<Team>, LinearError> fetch_teams(const LinearClient& client) {
    return post<std::vector<Team>>(client, kTeamsQuery, json::object(), decode_teams);
}

std::expected<IssueInfo, LinearError> lookup_linear_issue(const LinearClient& client,
                                                          std::string_view identifier) {
    // A null issue becomes NotFound here rather than BadAnswer, after the request itself
    // succeeded.
    auto found =
        post<std::optional<IssueInfo>>(client, issue_query(), {{"id", identifier}}, decode_issue);
    if (!found) {
        return std::unexpected(std::move(found.error()));
    }
    if (!*found) {
        return std::unexpected(LinearError::of(LinearErrorKind::NotFound));
    }
    return std::move(**found);
}

std::expected<std::vector<IssueInfo>, LinearError> fetch_team_issues(const LinearClient& client,
                                                                     std::string_view team_id) {
    // kSuggestionCount caps how many issues come back; the query orders them by updatedAt.
    return post<std::vector<IssueInfo>>(client, team_issues_query(),
                                        {{"team", team_id}, {"n", kSuggestionCount}},
                                        decode_team_issues);
}

std::expected<std::vector<IssueInfo>, LinearError>
search_issues(const LinearClient& client, std::string_view term, std::string_view team_id) {
    // term and team travel as variables, never spliced into the document text.
    return post<std::vector<IssueInfo>>(
        client, search_issues_query(), {{"term", term}, {"team", team_id}, {"n", kSuggestionCount}},
        decode_search_issues);
}

std::expected<Created, LinearError> create_issue(const LinearClient& client,
                                                 std::string_view team_id, std::string_view title,
                                                 std::string_view description) {
    const json variables = {
        {"input", {{"teamId", team_id}, {"title", title}, {"description", description}}}};
    auto made = post<Made<Created>>(client, kIssueCreateMutation, variables, decode_issue_create);
    if (!made) {
        return std::unexpected(std::move(made.error()));
    }
    // success false, or true with no issue object, is Rejected; linear_error_text then reads
    // "Linear refused it: it did not create the issue."
    if (!made->success || !made->object) {
        return std::unexpected(LinearError::rejected({"it did not create the issue"}));
    }
    return std::move(*made->object);
}

std::expected<std::string, LinearError>
create_comment(const LinearClient& client, std::string_view issue_id, std::string_view body) {
    const json variables = {{"input", {{"issueId", issue_id}, {"body", body}}}};
    auto made = post<Made<std::optional<std::string>>>(client, kCommentCreateMutation, variables,
                                                       decode_comment_create);
    if (!made) {
        return std::unexpected(std::move(made.error()));
    }
    // Three refusals: success false, no comment object, or a comment without a url; each reads
    // "Linear refused it: it did not add the comment."
    if (!made->success || !made->object || !*made->object) {
        return std::unexpected(LinearError::rejected({"it did not add the comment"}));
    }
    return std::move(**made->object);
}

} // namespace vantrel::linear
