// The clean-up that loading applies: bounds, hidden applications and the
// checks of the three tracker sections.

#include "app/settings.h"

#include "libs/base/utf8.h"
#include "libs/github/repos.h"
#include "libs/http/url.h"
#include "libs/jira/keys.h"
#include "libs/linear/refs.h"

#include <algorithm>
#include <unordered_set>

namespace vantrel::app {
namespace {

// True only when the text parses as a URL and the Jira library accepts that URL as secure; text
// that does not parse counts as not secure.
bool secure_address(const std::string& text) {
    auto url = http::Url::parse(text);
    return url && jira::is_secure_url(*url);
}

// An empty string is refused, so an empty Jira id never passes; only ASCII '0' to '9' count, so
// "12a" or "-3" fail.
bool all_digits(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Keeps the entries the predicate accepts in their stored order, then cuts to the first
// kMaxRecents. One Seen set is shared across the calls, so of two duplicates the earlier survives.
// Entries are moved out and the list is replaced whole.
template <typename T, typename Seen, typename Keep>
void filter_recents(std::vector<T>& list, Keep keep) {
    Seen seen;
    std::vector<T> kept;
    for (auto& entry : list) {
        if (keep(seen, entry)) {
            kept.push_back(std::move(entry));
        }
    }
    if (kept.size() > kMaxRecents) {
        kept.resize(kMaxRecents);
    }
    list = std::move(kept);
}

// Called only when the section holds a value. The member that proves identity depends on the auth
// kind: token sign-in needs an email, the other kind a cloud id. A bad address or a blank identity
// drops the whole section rather than repairing it.
void check_jira(std::optional<JiraAccount>& section) {
    JiraAccount& a = *section;
    const std::string& identity = a.auth == JiraAuth::Token ? a.email : a.cloud_id;
    if (!secure_address(a.site) || !secure_address(a.api) || base::is_blank(identity)) {
        section.reset();
        return;
    }
    // Trims from the front until at most kMaxJiraAnswers remain; with a limit of 3 and five keys,
    // the first two keys go.
    while (a.answers.size() > kMaxJiraAnswers) {
        a.answers.erase(a.answers.begin()); // the smallest key in byte order
    }
    filter_recents<Recent, JiraRecentsSeen>(a.recent, keep_jira_recent);
}

// A blank login drops the whole section. A repo choice with id 0, or a full name the GitHub
// library cannot parse, is cleared while the account stays.
void check_github(std::optional<GithubAccount>& section) {
    GithubAccount& a = *section;
    if (base::is_blank(a.login)) {
        section.reset();
        return;
    }
    if (a.repo && (a.repo->id == 0 || !github::parse_repo(a.repo->full_name))) {
        a.repo.reset();
    }
    filter_recents<GithubRecent, GithubRecentsSeen>(a.recent, keep_github_recent);
}

// A blank id drops the section. A team missing its id or key is cleared and the account is kept.
void check_linear(std::optional<LinearAccount>& section) {
    LinearAccount& a = *section;
    if (base::is_blank(a.id)) {
        section.reset();
        return;
    }
    if (a.team && (base::is_blank(a.team->id) || base::is_blank(a.team->key))) {
        a.team.reset();
    }
    filter_recents<LinearRecent, LinearRecentsSeen>(a.recent, keep_linear_recent);
}

} // namespace

// The key must parse as a Jira ticket key and equal its parsed form exactly, so a key that parses
// only after normalising is refused. The id must be all digits. insert().second is false for a key
// already seen, so only the first entry per key is kept.
bool keep_jira_recent(JiraRecentsSeen& seen, const Recent& entry) {
    const auto key = jira::parse_ticket_key(entry.key);
    if (!key || *key != entry.key || !all_digits(entry.id)) {
        return false;
    }
    return seen.insert(entry.key).second;
}

// Duplicates are judged on the pair of repository and number, so the same number in two
// repositories is kept twice.
bool keep_github_recent(GithubRecentsSeen& seen, const GithubRecent& entry) {
    if (!github::parse_repo(entry.repo) || entry.number == 0) {
        return false;
    }
    return seen.insert({entry.repo, entry.number}).second;
}

// The url must begin with the Linear web origin followed by a slash, so the bare origin alone
// fails.
bool keep_linear_recent(LinearRecentsSeen& seen, const LinearRecent& entry) {
    const auto identifier = linear::parse_linear_issue_ref(entry.identifier);
    if (!identifier || *identifier != entry.identifier || base::is_blank(entry.id)) {
        return false;
    }
    const std::string prefix = linear::linear_web_origin() + "/";
    if (!entry.url.starts_with(prefix)) {
        return false;
    }
    return seen.insert(entry.identifier).second;
}

// Bounds come first: a buffer or post-roll length not among the allowed values falls back to 60 or
// 30. Hidden applications lose blank and repeated ids (the first copy is kept) and are then cut to
// kMaxHiddenApps. Each present tracker section is then checked, and a check may empty it.
void clean_up_settings(Settings& s) {
    if (std::find(std::begin(kBufferLengths), std::end(kBufferLengths), s.buffer_seconds) ==
        std::end(kBufferLengths)) {
        s.buffer_seconds = 60;
    }
    if (std::find(std::begin(kPostRollLengths), std::end(kPostRollLengths), s.post_roll_seconds) ==
        std::end(kPostRollLengths)) {
        s.post_roll_seconds = 30;
    }
    std::unordered_set<std::string> ids;
    std::vector<HiddenApp> apps;
    for (auto& app : s.hidden_apps) {
        if (!base::is_blank(app.id) && ids.insert(app.id).second) {
            apps.push_back(std::move(app));
        }
    }
    if (apps.size() > kMaxHiddenApps) {
        apps.resize(kMaxHiddenApps);
    }
    s.hidden_apps = std::move(apps);
    if (s.jira) {
        check_jira(s.jira);
    }
    if (s.github) {
        check_github(s.github);
    }
    if (s.linear) {
        check_linear(s.linear);
    }
}

} // namespace vantrel::app
