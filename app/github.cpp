/*
 * Resolves GitHub repositories and issues from what the user types and registers the commands that
 * offer this to the pages. Typed text is read into a repository and a number: a plain number,
 * "owner/name#n", "#n" or a pasted web link. `github_find` fetches that one item, `github_repos`
 * filters the listed repositories, and `github_suggest` merges recent entries from the settings
 * with two searches run in parallel through a shared `Searches` record. Each client comes from
 * `github_client_for_requests` and carries the calling window's superseded flag as its cancel
 * flag.
 */
#include "app/github.h"

#include "app/github_auth.h"
#include "app/github_send.h"
#include "app/registry.h"
#include "app/runtime.h"
#include "libs/base/utf8.h"
#include "libs/github/repos.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

namespace vantrel::app {
namespace {

using github::GithubIssueSummary;

constexpr const char* kChooseRepo = "Choose a repository first.";
constexpr const char* kNotAnIssue =
    "That doesn't look like an issue or pull request. Use a number like 123, or paste its link.";

// A decimal number above zero that fits 64 bits, optionally after one "+".
std::optional<std::uint64_t> issue_number(std::string_view text) {
    // Zero is refused, so "0" and "#0" are no issue references.
    const auto n = base::unsigned_decimal(text);
    if (!n || *n == 0) {
        return std::nullopt;
    }
    return n;
}

// What a typed text names; `repo` empty when the page's repository applies.
struct Named {
    std::optional<github::RepoName> repo;
    std::uint64_t number = 0;
};

// The web origin under its "www." name as well: links are pasted in both forms.
std::optional<std::string_view> after_site(std::string_view text, const std::string& web) {
    const std::string plain = web + "/";
    if (text.starts_with(plain)) {
        return text.substr(plain.size());
    }
    const std::size_t scheme = web.find("://");
    if (scheme != std::string::npos) {
        const std::string www = web.substr(0, scheme + 3) + "www." + web.substr(scheme + 3) + "/";
        if (text.starts_with(www)) {
            return text.substr(www.size());
        }
    }
    return std::nullopt;
}

std::optional<Named> read_link(std::string_view rest) {
    // Query and fragment are cut and trailing slashes dropped, so "owner/name/issues/12/?x#y"
    // reads as "owner/name/issues/12".
    rest = rest.substr(0, rest.find_first_of("?#"));
    while (!rest.empty() && rest.back() == '/') {
        rest.remove_suffix(1);
    }
    std::vector<std::string_view> segments;
    // Empty segments are kept; "owner/name/pull/7/files" gives five segments, and only the first
    // four are read, so links to a pull request's tabs still resolve.
    for (std::size_t at = 0;;) {
        const std::size_t slash = rest.find('/', at);
        segments.push_back(rest.substr(at, slash - at));
        if (slash == std::string_view::npos) {
            break;
        }
        at = slash + 1;
    }
    // Owner, name, kind and number are needed; "issues" and "pull" links are both accepted.
    if (segments.size() < 4 || (segments[2] != "issues" && segments[2] != "pull")) {
        return std::nullopt;
    }
    auto repo = github::parse_repo(std::string(segments[0]) + "/" + std::string(segments[1]));
    auto number = issue_number(segments[3]);
    if (!repo || !number) {
        return std::nullopt;
    }
    return Named{std::move(repo), *number};
}

std::optional<Named> read_typed(std::string_view typed, const std::string& web) {
    if (auto rest = after_site(typed, web)) {
        return read_link(*rest);
    }
    // Links are tried first, so a link's own "#" fragment never reaches here; a hash whose tail is
    // no number fails at once instead of falling back to the plain-number form.
    if (const std::size_t hash = typed.find('#'); hash != std::string_view::npos) {
        auto number = issue_number(typed.substr(hash + 1));
        if (!number) {
            return std::nullopt;
        }
        const std::string_view before = typed.substr(0, hash);
        if (before.empty()) {
            return Named{std::nullopt, *number};
        }
        auto repo = github::parse_repo(before);
        if (!repo) {
            return std::nullopt;
        }
        return Named{std::move(repo), *number};
    }
    // A plain "12" or "+12" names an issue in the page's repository.
    if (auto number = issue_number(typed)) {
        return Named{std::nullopt, *number};
    }
    return std::nullopt;
}

// Colons become spaces so that typed words such as "label:bug" go into the search as plain words,
// not as qualifiers; the result is trimmed.
std::string replace_colons(std::string text) {
    std::replace(text.begin(), text.end(), ':', ' ');
    return std::string(base::trim(text));
}

// The two searches of one suggestion, at once on the blocking pool. A search
// waits only on the network, never on a pool, so one queued there waits only
// for others like it to end; on the pool of the outside waits it could wait
// for a thread that the calls waiting for it hold. The first search to fail
// (or throw) ends the wait and the other is dropped: it runs on to its own end
// and then writes only into this record, which its job keeps alive.
struct Searches : std::enable_shared_from_this<Searches> {
    using Found = std::expected<std::vector<github::RawIssue>, github::GithubError>;
    using Slot = std::optional<std::vector<github::RawIssue>> Searches::*;

    std::mutex mu;
    std::condition_variable changed;
    // Each is set when its search succeeds; `wait` needs both before it answers with results.
    std::optional<std::vector<github::RawIssue>> issues;
    std::optional<std::vector<github::RawIssue>> pulls;
    std::optional<github::GithubError> failed; // the first failure
    std::exception_ptr thrown;                 // or what a search threw first

    void start(const GithubIssueSearch& search, const github::GithubClient& client,
               std::string query, Slot slot) {
        // The job holds `self`, so the record outlives a `wait` that returned early; the record
        // must therefore already be owned by a `shared_ptr` before `start`, as `make_shared` in
        // `github_suggest` ensures.
        Runtime::global().blocking().post(
            [self = shared_from_this(), search, client, query = std::move(query), slot] {
                try {
                    self->keep(search(client, query), slot);
                } catch (...) {
                    self->keep_thrown(std::current_exception());
                }
            });
    }

    void keep(Found found, Slot slot) {
        {
            std::lock_guard lock(mu);
            if (found) {
                this->*slot = std::move(*found);
            } else if (!failed && !thrown) {
                failed = std::move(found.error());
            }
        }
        changed.notify_all();
    }

    void keep_thrown(std::exception_ptr e) {
        {
            std::lock_guard lock(mu);
            if (!failed && !thrown) {
                thrown = std::move(e);
            }
        }
        changed.notify_all();
    }

    // Both results, or the first failure; what a search threw first is thrown
    // here.
    std::expected<std::pair<std::vector<github::RawIssue>, std::vector<github::RawIssue>>,
                  github::GithubError>
    wait() {
        std::unique_lock lock(mu);
        // The first failure or throw ends the wait even while the other search still runs; success
        // needs both slots filled.
        changed.wait(lock, [&] { return thrown || failed || (issues && pulls); });
        if (thrown) {
            std::rethrow_exception(thrown);
        }
        if (failed) {
            return std::unexpected(*failed);
        }
        return std::pair{std::move(*issues), std::move(*pulls)};
    }
};

} // namespace

std::expected<std::vector<github::Repo>, std::string>
github_repos(const std::string& query, std::shared_ptr<const std::atomic<bool>> cancel) {
    auto client = github_client_for_requests();
    if (!client) {
        // The client's error is already the user's sentence and is passed on as it is.
        return std::unexpected(client.error());
    }
    *client = client->with_cancel(std::move(cancel));
    auto repos = github::list_github_repos(*client);
    if (!repos) {
        return std::unexpected(github_error_message(repos.error()));
    }
    // An empty needle after trimming keeps every listed repository; matching is case-insensitive
    // on the full name.
    const std::string needle = base::lower_case(base::trim(query));
    std::vector<github::Repo> kept;
    for (auto& repo : *repos) {
        if (needle.empty() || base::lower_case(repo.full_name).find(needle) != std::string::npos) {
            kept.push_back(std::move(repo));
        }
    }
    // When the filter keeps nothing but the query parses as "owner/name", that repository is
    // fetched directly; a failed fetch is ignored and the answer stays empty.
    if (kept.empty()) {
        if (auto name = github::parse_repo(query)) {
            if (auto repo = github::get_github_repo(*client, name->owner, name->name)) {
                kept.push_back(std::move(*repo));
            }
        }
    }
    return kept;
}

std::expected<GithubIssueSummary, std::string>
github_find(const std::string& repo, const std::string& typed,
            std::shared_ptr<const std::atomic<bool>> cancel) {
    const std::string web = state<GithubState>()->bases().web;
    auto named = read_typed(base::trim(typed), web);
    if (!named) {
        return std::unexpected(std::string(kNotAnIssue));
    }
    // The page's repository applies only when the typed text named none; if that text does not
    // parse either, the answer asks to choose a repository.
    if (!named->repo) {
        named->repo = github::parse_repo(repo);
        if (!named->repo) {
            return std::unexpected(std::string(kChooseRepo));
        }
    }
    auto client = github_client_for_requests();
    if (!client) {
        return std::unexpected(client.error());
    }
    *client = client->with_cancel(std::move(cancel));
    const auto& [owner, name] = *named->repo;
    auto issue = github::get_github_issue(*client, owner, name, named->number);
    if (!issue) {
        // Not found gets its own sentence, for example "GitHub can't find #12 in owner/name. …";
        // every other failure goes through `github_error_message`.
        if (std::holds_alternative<github::failure::NotFound>(issue.error())) {
            return std::unexpected("GitHub can't find #" + std::to_string(named->number) + " in " +
                                   owner + "/" + name +
                                   ". It may not exist, or this token may not be able to see it.");
        }
        return std::unexpected(github_error_message(issue.error()));
    }
    return std::move(*issue);
}

std::vector<GithubIssueSummary> github_recent_suggestions(const std::vector<GithubRecent>& recent,
                                                          const std::string& repo,
                                                          const std::string& needle,
                                                          const std::string& web_origin) {
    // Leading '#' marks are dropped only for the number test: "#42" matches entry 42 by number,
    // while the title test uses the needle as given, already lowercased by the caller.
    std::string_view number_text = needle;
    while (number_text.starts_with('#')) {
        number_text.remove_prefix(1);
    }
    std::vector<GithubIssueSummary> out;
    for (const auto& entry : recent) {
        if (entry.repo != repo) {
            continue;
        }
        const bool matches = needle.empty() ||
                             base::lower_case(entry.title).find(needle) != std::string::npos ||
                             number_text == std::to_string(entry.number);
        if (matches) {
            // Recent entries carry an empty third field and a link built from the web origin,
            // repository and number.
            out.push_back(
                {entry.number, entry.title, "", entry.is_pr,
                 web_origin + "/" + entry.repo + "/issues/" + std::to_string(entry.number)});
        }
    }
    return out;
}

std::expected<std::vector<GithubIssueSummary>, std::string>
github_suggest(const std::string& repo, const std::string& typed,
               std::shared_ptr<const std::atomic<bool>> cancel, const GithubIssueSearch& search) {
    // Nothing is looked up, not even the recent entries, until the repository text parses.
    if (!github::parse_repo(repo)) {
        return std::unexpected(std::string(kChooseRepo));
    }
    const std::string needle = base::lower_case(base::trim(typed));
    std::vector<GithubIssueSummary> answer;
    // Recent entries come first in the answer, and only when the settings have a GitHub section.
    if (const auto section = settings_snapshot().github) {
        answer = github_recent_suggestions(section->recent, repo, needle,
                                           state<GithubState>()->bases().web);
    }
    auto client = github_client_for_requests();
    if (!client) {
        // A missing client fails the whole call, even when recent entries matched.
        return std::unexpected(client.error());
    }
    *client = client->with_cancel(std::move(cancel));
    const std::string words = replace_colons(needle);
    auto searches = std::make_shared<Searches>();
    // The same words go into an issue search and a pull-request search; typed "Crash: login"
    // becomes the query "repo:owner/name is:issue crash  login".
    searches->start(search, *client, "repo:" + repo + " is:issue " + words, &Searches::issues);
    searches->start(search, *client, "repo:" + repo + " is:pull-request " + words,
                    &Searches::pulls);
    auto found = searches->wait();
    if (!found) {
        // A failed search falls back to the recent entries when there are any, and is an error
        // only when there are none.
        if (answer.empty()) {
            return std::unexpected(github_error_message(found.error()));
        }
        return answer;
    }
    auto& [found_issues, found_pulls] = *found;
    std::vector<github::RawIssue> merged = std::move(found_issues);
    merged.insert(merged.end(), found_pulls.begin(), found_pulls.end());
    // Newest `updated_at` first; the stable sort keeps issues ahead of pull requests on equal
    // times.
    std::stable_sort(merged.begin(), merged.end(),
                     [](const auto& a, const auto& b) { return a.updated_at > b.updated_at; });
    // At most eight search results are kept before the duplicate check, so the answer holds the
    // recent entries plus up to eight more.
    if (merged.size() > 8) {
        merged.resize(8);
    }
    for (const auto& issue : merged) {
        // Numbers already among the recent entries are skipped, so those entries keep their place
        // at the top.
        const bool listed = std::any_of(answer.begin(), answer.end(),
                                        [&](const auto& s) { return s.number == issue.number; });
        if (!listed) {
            answer.push_back(github::summarize(issue));
        }
    }
    return answer;
}

void register_github_commands() {
    // The repository filter and the issue lookup search as the user types.
    register_command("github_repos", Search{"github repositories"},
                     [](const CallingWindow& from, std::string query) -> CommandResult {
                         auto repos = github_repos(query, from.superseded);
                         if (!repos) {
                             return std::unexpected(repos.error());
                         }
                         Answer list = Answer::array();
                         for (const auto& r : *repos) {
                             Answer entry = Answer::object();
                             entry["id"] = r.id;
                             entry["fullName"] = r.full_name;
                             entry["private"] = r.is_private;
                             list.push_back(std::move(entry));
                         }
                         return list;
                     });
    register_command(
        "github_find", Search{"github issue"},
        [](const CallingWindow& from, std::string repo, std::string typed) -> CommandResult {
            auto found = github_find(repo, typed, from.superseded);
            if (!found) {
                return std::unexpected(found.error());
            }
            return github::summary_json(*found);
        });
    register_command(
        "github_suggest", Search{"github issue"},
        [](const CallingWindow& from, std::string repo, std::string typed) -> CommandResult {
            auto found = github_suggest(repo, typed, from.superseded);
            if (!found) {
                return std::unexpected(found.error());
            }
            Answer list = Answer::array();
            for (const auto& s : *found) {
                list.push_back(github::summary_json(s));
            }
            return list;
        });
    // The send is no search: it runs with `Waits::Outside` and answers with the outcome as JSON.
    register_command("github_send", Waits::Outside, [](GithubSendRequest request) -> CommandResult {
        auto outcome = send_to_github(request);
        if (!outcome) {
            return std::unexpected(outcome.error());
        }
        return github_outcome_json(*outcome);
    });
    // The authentication commands are registered along with these, so one call sets up every
    // GitHub command.
    register_github_auth_commands();
}

} // namespace vantrel::app
