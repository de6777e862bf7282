/*
 * Builds each request the program sends to GitHub's API and turns the JSON answers into records.
 * Each operation makes its address with build_api_url (through issue_url for paths under a
 * repository), makes a request with github_request or json_post, and hands both to decode. decode
 * sends the request with send_and_decode and passes any error on unchanged, then runs a reader
 * over the body; a body the reader rejects becomes BadAnswer with kUnexpectedAnswer. Readers are
 * strict: a missing or wrongly typed required member rejects the whole record, and one bad item
 * rejects a whole list. upload_github_video does its own decoding, because its answer must also
 * carry a link into the client's web origin.
 */
#include "libs/github/records.h"

#include "libs/base/utf8.h"

namespace vantrel::github {
namespace {

using Json = nlohmann::ordered_json;

// Gives a pointer into `json`, or null when the key is absent. The pointer is valid only while
// `json` lives and is unchanged.
const Json* member(const Json& json, const char* key) {
    auto it = json.find(key);
    return it == json.end() ? nullptr : &*it;
}

// Gives none both for an absent member and for one of another type, so a null or numeric "title"
// fails the record instead of being converted.
std::optional<std::string> text_member(const Json& json, const char* key) {
    const Json* m = member(json, key);
    if (m == nullptr || !m->is_string()) {
        return std::nullopt;
    }
    return m->get<std::string>();
}

// Only JSON numbers held as unsigned count. nlohmann stores a non-negative integer literal that
// way, so 42 passes, while -1 and 42.0 give none.
std::optional<std::uint64_t> count_member(const Json& json, const char* key) {
    const Json* m = member(json, key);
    if (m == nullptr || !m->is_number_unsigned()) {
        return std::nullopt;
    }
    return m->get<std::uint64_t>();
}

// Every reader rejection maps to this single BadAnswer, so callers can't tell which member was
// wrong.
template <class T> std::expected<T, GithubError> unexpected_answer() {
    return std::unexpected(failure::BadAnswer{kUnexpectedAnswer});
}

// `read` takes the parsed body and gives an optional record. A failed exchange keeps its own
// GithubError (status, network or parse), and only a readable body of the wrong shape becomes
// BadAnswer. The record is moved out because `record` is discarded afterwards.
template <class T, class Read>
std::expected<T, GithubError> decode(const GithubClient& client, const http::Request& request,
                                     Read read) {
    auto json = send_and_decode(client, request);
    if (!json) {
        return std::unexpected(std::move(json.error()));
    }
    std::optional<T> record = read(*json);
    if (!record) {
        return unexpected_answer<T>();
    }
    return std::move(*record);
}

// Paths under one repository: `more` is appended after "repos", owner and name. For example, owner
// "acme", name "web" and more {"issues", "1"} become repos/acme/web/issues/1 under the API base.
// build_api_url escapes each segment, so a "/" inside a name can't add a path level.
std::string issue_url(const GithubClient& client, std::string_view owner, std::string_view name,
                      std::vector<std::string> more,
                      const std::vector<std::pair<std::string, std::string>>& query = {}) {
    std::vector<std::string> segments{"repos", std::string(owner), std::string(name)};
    segments.insert(segments.end(), more.begin(), more.end());
    return build_api_url(client.api_base(), segments, query);
}

// The body is the compact dump of `body`, sent as application/json. The request otherwise carries
// what github_request gives every GitHub request.
http::Request json_post(const GithubClient& client, std::string url, const Json& body) {
    auto request = github_request(client, http::Method::Post, std::move(url));
    request.body = http::Body{"application/json", http::owned_bytes(body.dump())};
    return request;
}

} // namespace

// ordered_json keeps insertion order, so the keys come out in the order assigned here. is_pr is
// written as "isPr" and the record's url as "url".
Json summary_json(const GithubIssueSummary& s) {
    Json json = Json::object();
    json["number"] = s.number;
    json["title"] = s.title;
    json["state"] = s.state;
    json["isPr"] = s.is_pr;
    json["url"] = s.url;
    return json;
}

// Drops updated_at; html_url becomes the summary's url.
GithubIssueSummary summarize(const RawIssue& issue) {
    return {issue.number, issue.title, issue.state, issue.is_pr, issue.html_url};
}

// "login" must be a string. "name" may be absent, null or a string, and any other type rejects the
// user. For example, {"login":"a","name":null} gives User{"a", none}, while {"login":"a","name":5}
// gives none.
std::optional<User> read_user(const Json& json) {
    if (!json.is_object()) {
        return std::nullopt;
    }
    auto login = text_member(json, "login");
    const Json* name = member(json, "name");
    if (!login || (name != nullptr && !name->is_string() && !name->is_null())) {
        return std::nullopt;
    }
    User user{std::move(*login), std::nullopt};
    if (name != nullptr && name->is_string()) {
        user.name = name->get<std::string>();
    }
    return user;
}

// All three members are required. "private" must be a JSON boolean, so 0 or "false" rejects the
// repository.
std::optional<Repo> read_repo(const Json& json) {
    if (!json.is_object()) {
        return std::nullopt;
    }
    auto id = count_member(json, "id");
    auto full_name = text_member(json, "full_name");
    const Json* is_private = member(json, "private");
    if (!id || !full_name || is_private == nullptr || !is_private->is_boolean()) {
        return std::nullopt;
    }
    return Repo{*id, std::move(*full_name), is_private->get<bool>()};
}

// number, title, state and html_url are required. "updated_at" may be absent, which gives an empty
// string, but if it is present it must be a string; a null updated_at rejects the issue.
std::optional<RawIssue> read_issue(const Json& json) {
    if (!json.is_object()) {
        return std::nullopt;
    }
    auto number = count_member(json, "number");
    auto title = text_member(json, "title");
    auto state = text_member(json, "state");
    auto html_url = text_member(json, "html_url");
    const Json* updated = member(json, "updated_at");
    if (!number || !title || !state || !html_url || (updated != nullptr && !updated->is_string())) {
        return std::nullopt;
    }
    // Any present, non-null "pull_request" value marks a pull request; only its presence is read.
    const Json* pr = member(json, "pull_request");
    return RawIssue{*number,
                    std::move(*title),
                    std::move(*state),
                    std::move(*html_url),
                    pr != nullptr && !pr->is_null(),
                    updated != nullptr ? updated->get<std::string>() : std::string()};
}

// GET on the "user" path, read as the token's account.
std::expected<User, GithubError> get_github_user(const GithubClient& client) {
    return decode<User>(
        client,
        github_request(client, http::Method::Get, build_api_url(client.api_base(), {"user"}, {})),
        read_user);
}

// Only the first page of up to 100 is asked for; further repositories are not fetched.
std::expected<std::vector<Repo>, GithubError> list_github_repos(const GithubClient& client) {
    const std::string url =
        build_api_url(client.api_base(), {"user", "repos"},
                      {{"per_page", "100"},
                       {"sort", "pushed"},
                       {"affiliation", "owner,collaborator,organization_member"}});
    // The answer must be a JSON array. An empty array gives an empty list, and any item read_repo
    // rejects fails the whole list.
    return decode<std::vector<Repo>>(client, github_request(client, http::Method::Get, url),
                                     [](const Json& json) -> std::optional<std::vector<Repo>> {
                                         if (!json.is_array()) {
                                             return std::nullopt;
                                         }
                                         std::vector<Repo> repos;
                                         for (const auto& item : json) {
                                             auto repo = read_repo(item);
                                             if (!repo) {
                                                 return std::nullopt;
                                             }
                                             repos.push_back(std::move(*repo));
                                         }
                                         return repos;
                                     });
}

// An empty `more` gives repos/owner/name.
std::expected<Repo, GithubError> get_github_repo(const GithubClient& client, std::string_view owner,
                                                 std::string_view name) {
    return decode<Repo>(
        client, github_request(client, http::Method::Get, issue_url(client, owner, name, {})),
        read_repo);
}

// Reads the full RawIssue and then drops updated_at through summarize; a failure keeps its
// GithubError.
std::expected<GithubIssueSummary, GithubError> get_github_issue(const GithubClient& client,
                                                                std::string_view owner,
                                                                std::string_view name,
                                                                std::uint64_t number) {
    auto issue = decode<RawIssue>(
        client,
        github_request(client, http::Method::Get,
                       issue_url(client, owner, name, {"issues", std::to_string(number)})),
        read_issue);
    if (!issue) {
        return std::unexpected(std::move(issue.error()));
    }
    return summarize(*issue);
}

// The query is trimmed before it becomes "q"; build_api_url escapes it.
std::expected<std::vector<RawIssue>, GithubError> search_github_issues(const GithubClient& client,
                                                                       std::string_view query) {
    const std::string url = build_api_url(client.api_base(), {"search", "issues"},
                                          {{"q", std::string(base::trim(query))},
                                           {"sort", "updated"},
                                           {"order", "desc"},
                                           {"per_page", "8"}});
    // Only the "items" array of the search answer is read; its other members are ignored. A
    // non-object answer or a missing or non-array "items" gives BadAnswer.
    return decode<std::vector<RawIssue>>(
        client, github_request(client, http::Method::Get, url),
        [](const Json& json) -> std::optional<std::vector<RawIssue>> {
            const Json* items = json.is_object() ? member(json, "items") : nullptr;
            if (items == nullptr || !items->is_array()) {
                return std::nullopt;
            }
            std::vector<RawIssue> found;
            for (const auto& item : *items) {
                auto issue = read_issue(item);
                if (!issue) {
                    return std::nullopt;
                }
                found.push_back(std::move(*issue));
            }
            return found;
        });
}

// title and body go into the JSON body as strings. The answer must be an object with a string
// html_url and an unsigned number.
std::expected<Created, GithubError>
create_github_issue(const GithubClient& client, std::string_view owner, std::string_view name,
                    std::string_view title, std::string_view body) {
    Json json = Json::object();
    json["title"] = title;
    json["body"] = body;
    return decode<Created>(client,
                           json_post(client, issue_url(client, owner, name, {"issues"}), json),
                           [](const Json& answer) -> std::optional<Created> {
                               if (!answer.is_object()) {
                                   return std::nullopt;
                               }
                               auto url = text_member(answer, "html_url");
                               auto number = count_member(answer, "number");
                               if (!url || !number) {
                                   return std::nullopt;
                               }
                               return Created{std::move(*url), *number};
                           });
}

// POST to repos/owner/name/issues/<number>/comments with a JSON {"body": ...}.
std::expected<std::string, GithubError>
comment_on_github_issue(const GithubClient& client, std::string_view owner, std::string_view name,
                        std::uint64_t number, std::string_view body) {
    Json json = Json::object();
    json["body"] = body;
    return decode<std::string>(
        client,
        json_post(client,
                  issue_url(client, owner, name, {"issues", std::to_string(number), "comments"}),
                  json),
        [](const Json& answer) {
            // Only the comment's html_url is kept; an answer that isn't an object, or has no
            // string html_url, gives BadAnswer.
            return answer.is_object() ? text_member(answer, "html_url") : std::nullopt;
        });
}

// Goes to the client's upload base rather than its API base. The request carries the raw video as
// application/octet-stream, with its name, type and repository id in the query.
std::expected<std::string, GithubError> upload_github_video(const GithubClient& client,
                                                            std::uint64_t repository_id,
                                                            std::string_view file_name,
                                                            http::Content video) {
    const std::string url = build_api_url(client.upload_base(), {"user-attachments", "assets"},
                                          {{"content_type", "video/mp4"},
                                           {"name", std::string(file_name)},
                                           {"repository_id", std::to_string(repository_id)}});
    auto request = github_request(client, http::Method::Post, url);
    // Replaces the client's total time limit for this request only, since a large upload can
    // outlast it.
    request.limits.total = kUploadTime;
    request.body = http::Body{"application/octet-stream", std::move(video)};
    auto json = send_and_decode(client, request);
    if (!json) {
        return std::unexpected(std::move(json.error()));
    }
    // The trailing "/" means a link on a host whose name merely begins with the origin's text
    // (origin followed by ".x") is refused, as is the bare origin.
    const std::string prefix = client.web_origin() + "/";
    auto link = json->is_object() ? text_member(*json, "url") : std::nullopt;
    // A missing link and a link outside the web origin both give BadAnswer with kNoVideoLink, not
    // kUnexpectedAnswer.
    if (!link || !link->starts_with(prefix)) {
        return std::unexpected(failure::BadAnswer{kNoVideoLink});
    }
    return std::move(*link);
}

} // namespace vantrel::github
