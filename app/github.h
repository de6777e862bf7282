#pragma once
// What the review page's GitHub panel asks while the tester picks where a clip
// goes: the repositories to choose from, one issue or pull request found by
// number or link, and suggestions as the tester types (recent ones first).

#include "app/settings.h"
#include "libs/github/records.h"

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::app {

// Each request of these ends early once `cancel` is set (a newer search took
// the call's place).

/// The token's repositories whose name contains `query` (any letter case);
/// when none does and `query` is "owner/name", that repository when GitHub
/// knows it.
std::expected<std::vector<github::Repo>, std::string>
github_repos(const std::string& query, std::shared_ptr<const std::atomic<bool>> cancel = nullptr);

/// The issue or pull request that `typed` names: a number ("12", "+12",
/// "#12"), "owner/name#12", or a link to an issue or pull request.
std::expected<github::GithubIssueSummary, std::string>
github_find(const std::string& repo, const std::string& typed,
            std::shared_ptr<const std::atomic<bool>> cancel = nullptr);

/// The recent entries of `repo` matching `needle` (lower-cased), newest first.
std::vector<github::GithubIssueSummary>
github_recent_suggestions(const std::vector<GithubRecent>& recent, const std::string& repo,
                          const std::string& needle, const std::string& web_origin);

/// One search of GitHub's issues and pull requests: github::search_github_issues,
/// or in a test, a search that fails its own way.
using GithubIssueSearch =
    std::function<std::expected<std::vector<github::RawIssue>, github::GithubError>(
        const github::GithubClient&, std::string_view query)>;

/// Recent matches, then GitHub's issues and pull requests matching `typed`:
/// two searches at once, with `search`.
std::expected<std::vector<github::GithubIssueSummary>, std::string>
github_suggest(const std::string& repo, const std::string& typed,
               std::shared_ptr<const std::atomic<bool>> cancel = nullptr,
               const GithubIssueSearch& search = github::search_github_issues);

/// Plugs in github_repos, github_find, github_suggest and github_send.
void register_github_commands();

} // namespace vantrel::app
