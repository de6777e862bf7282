#pragma once
// The records read from GitHub's answers, the record the pages get for an
// issue or pull request, and every request the program sends to GitHub.

#include "libs/github/client.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::github {

/// The account a token belongs to.
struct User {
    std::string login;
    std::optional<std::string> name;
};

struct Repo {
    std::uint64_t id = 0;
    std::string full_name;
    bool is_private = false;
    bool operator==(const Repo&) const = default;
};

/// An issue or pull request as GitHub sends it.
struct RawIssue {
    std::uint64_t number = 0;
    std::string title;
    std::string state;
    std::string html_url;
    bool is_pr = false;
    std::string updated_at;
};

/// An issue or pull request as the pages get it.
struct GithubIssueSummary {
    std::uint64_t number = 0;
    std::string title;
    std::string state;
    bool is_pr = false;
    std::string url;
    bool operator==(const GithubIssueSummary&) const = default;
};

/// A newly created issue.
struct Created {
    std::string html_url;
    std::uint64_t number = 0;
};

/// Keys number, title, state, isPr, url, in this order.
nlohmann::ordered_json summary_json(const GithubIssueSummary& summary);
GithubIssueSummary summarize(const RawIssue& issue);

/// Readers of answer bodies; none for a value of another shape.
std::optional<User> read_user(const nlohmann::ordered_json& json);
std::optional<Repo> read_repo(const nlohmann::ordered_json& json);
std::optional<RawIssue> read_issue(const nlohmann::ordered_json& json);

/// The account of the client's token.
std::expected<User, GithubError> get_github_user(const GithubClient& client);
/// The token's repositories, most recently pushed first (one page of 100).
std::expected<std::vector<Repo>, GithubError> list_github_repos(const GithubClient& client);
std::expected<Repo, GithubError> get_github_repo(const GithubClient& client, std::string_view owner,
                                                 std::string_view name);
std::expected<GithubIssueSummary, GithubError> get_github_issue(const GithubClient& client,
                                                                std::string_view owner,
                                                                std::string_view name,
                                                                std::uint64_t number);
/// At most 8 issues matching a search query, most recently updated first.
std::expected<std::vector<RawIssue>, GithubError> search_github_issues(const GithubClient& client,
                                                                       std::string_view query);
std::expected<Created, GithubError>
create_github_issue(const GithubClient& client, std::string_view owner, std::string_view name,
                    std::string_view title, std::string_view body);
/// The new comment's web address.
std::expected<std::string, GithubError>
comment_on_github_issue(const GithubClient& client, std::string_view owner, std::string_view name,
                        std::uint64_t number, std::string_view body);

/// The upload's time limit.
inline constexpr std::chrono::seconds kUploadTime{900};
/// The reason of a BadAnswer for an upload answer without a link into GitHub.
inline constexpr const char* kNoVideoLink = "GitHub didn't send back a link to the video";

/// Uploads an MP4 video to the attachment service for the repository; gives
/// the video's link, which points into GitHub's web site. `video` states its
/// size; the request carries it as Content-Length.
std::expected<std::string, GithubError> upload_github_video(const GithubClient& client,
                                                            std::uint64_t repository_id,
                                                            std::string_view file_name,
                                                            http::Content video);

} // namespace vantrel::github
