/*
 * Serves the Linear commands. Each one gets a client from linear_client_for_requests, calls the
 * linear library, turns failures into user sentences with linear_error_message, and serializes the
 * results as JSON. Suggestions merge matching recent issues from the settings with Linear's own
 * results, each identifier kept once and recent issues first. The search commands pass the calling
 * window's superseded flag as the cancel signal, so a newer search ends an older request. Opening
 * and copying accept only addresses under Linear's web origin.
 */
#include "app/linear.h"

#include "app/commands.h"
#include "app/desktop.h"
#include "app/linear_auth.h"
#include "app/open_targets.h"
#include "app/registry.h"
#include "libs/base/utf8.h"
#include "libs/linear/refs.h"

#include <glib.h>

namespace vantrel::app {
namespace {

using nlohmann::ordered_json;

std::string lower_case(std::string_view text) {
    const std::string valid = base::utf8_lossy(text);
    // The text is first made valid UTF-8, because g_utf8_strdown expects valid input. g_autofree
    // frees the glib buffer after the return copies it into the std::string.
    g_autofree char* lower = g_utf8_strdown(valid.c_str(), static_cast<gssize>(valid.size()));
    return lower;
}

std::string upper_case(std::string_view text) {
    const std::string valid = base::utf8_lossy(text);
    g_autofree char* upper = g_utf8_strup(valid.c_str(), static_cast<gssize>(valid.size()));
    return upper;
}

ordered_json issues_json(const std::vector<linear::IssueInfo>& issues) {
    ordered_json out = ordered_json::array();
    for (const auto& issue : issues) {
        out.push_back(linear::serialize_issue_info(issue));
    }
    return out;
}

std::string not_found_text(const std::string& identifier) {
    return "Linear can't find " + identifier +
           ". It may not exist, or this key may not be able to see it.";
}

std::expected<ordered_json, std::string> linear_teams() {
    const auto client = linear_client_for_requests();
    if (!client) {
        return std::unexpected(client.error());
    }
    const auto teams = linear::fetch_teams(*client);
    if (!teams) {
        return std::unexpected(linear_error_message(teams.error()));
    }
    ordered_json out = ordered_json::array();
    for (const auto& team : *teams) {
        out.push_back(linear::serialize_team(team));
    }
    return out;
}

std::expected<ordered_json, std::string>
linear_find(const std::string& typed, std::shared_ptr<const std::atomic<bool>> cancel) {
    // Text that is not an identifier or issue link fails here, before any request is made.
    const auto identifier = linear::parse_linear_issue_ref(typed);
    if (!identifier) {
        return std::unexpected(std::string("That doesn't look like an issue. Use an identifier "
                                           "like ENG-123, or paste the issue's link."));
    }
    const auto client = linear_client_for_requests();
    if (!client) {
        return std::unexpected(client.error());
    }
    const auto issue =
        linear::lookup_linear_issue(client->with_cancel(std::move(cancel)), *identifier);
    if (!issue) {
        // Only NotFound gets the issue-specific sentence; every other error kind goes through
        // linear_error_message.
        if (issue.error().kind == linear::LinearErrorKind::NotFound) {
            return std::unexpected(not_found_text(*identifier));
        }
        return std::unexpected(linear_error_message(issue.error()));
    }
    return linear::serialize_issue_info(*issue);
}

std::expected<void, std::string> open_or_copy(const std::string& address, bool open) {
    // The address is checked before either opening or copying it.
    if (!is_linear_address(address)) {
        return std::unexpected(std::string("That isn't a Linear address."));
    }
    if (open) {
        return open_target(address);
    }
    return state<Desktop>()->copy_to_clipboard(address);
}

} // namespace

std::vector<linear::IssueInfo> filter_linear_recents(const std::vector<LinearRecent>& recent,
                                                     std::string_view prefix,
                                                     std::string_view needle) {
    std::vector<linear::IssueInfo> out;
    for (const auto& r : recent) {
        // The prefix match is case-sensitive on the stored identifier, while the needle is
        // compared against lower-cased title and identifier. Example: prefix "ENG-" with needle
        // "log" keeps ENG-7 "Login page".
        if (!r.identifier.starts_with(prefix)) {
            continue;
        }
        if (!needle.empty() && lower_case(r.title).find(needle) == std::string::npos &&
            lower_case(r.identifier).find(needle) == std::string::npos) {
            continue;
        }
        // The last field is left empty for recent issues.
        out.push_back({r.id, r.identifier, r.title, r.url, ""});
    }
    return out;
}

std::expected<std::vector<linear::IssueInfo>, std::string>
suggest_linear_issues(const std::string& team_id, const std::string& team_key,
                      const std::string& typed, std::shared_ptr<const std::atomic<bool>> cancel) {
    // "  Log " becomes "log", and team key "eng" becomes prefix "ENG-".
    const std::string needle = lower_case(base::trim(typed));
    const std::string prefix = upper_case(team_key) + "-";
    const auto account = settings_snapshot().linear;
    // With no Linear account there are no recents, only remote results.
    auto out = account ? filter_linear_recents(account->recent, prefix, needle)
                       : std::vector<linear::IssueInfo>{};
    auto client = linear_client_for_requests();
    if (!client) {
        return std::unexpected(client.error());
    }
    *client = client->with_cancel(std::move(cancel));
    const std::string term(base::trim(needle));
    // An empty term lists the team's issues; otherwise Linear's search runs within the team.
    const auto remote = term.empty() ? linear::fetch_team_issues(*client, team_id)
                                     : linear::search_issues(*client, term, team_id);
    if (!remote) {
        // When the request fails but recent issues matched, those are returned and the error is
        // dropped.
        if (!out.empty()) {
            return out;
        }
        return std::unexpected(linear_error_message(remote.error()));
    }
    for (const auto& issue : *remote) {
        // Remote issues are appended only when their identifier is not already listed, so recent
        // issues keep their place at the front.
        const bool listed = std::any_of(out.begin(), out.end(), [&](const linear::IssueInfo& i) {
            return i.identifier == issue.identifier;
        });
        if (!listed) {
            out.push_back(issue);
        }
    }
    return out;
}

bool is_linear_address(std::string_view address) {
    // The trailing "/" keeps out a host that merely begins with the origin's text followed by more
    // characters.
    return address.starts_with(linear::linear_web_origin() + "/");
}

std::string linear_key_page() {
    return linear::linear_web_origin() + "/settings/account/security";
}

void register_linear_commands() {
    register_command("linear_teams", Waits::Outside, [] { return linear_teams(); });
    // The issue lookup searches as the user types.
    register_command("linear_find", Search{"linear issue"},
                     [](const CallingWindow& from, const std::string& typed) {
                         return linear_find(typed, from.superseded);
                     });
    register_command(
        "linear_suggest", Search{"linear issue"},
        [](const CallingWindow& from, const std::string& team_id, const std::string& team_key,
           const std::string& typed) -> std::expected<ordered_json, std::string> {
            auto issues = suggest_linear_issues(team_id, team_key, typed, from.superseded);
            if (!issues) {
                return std::unexpected(issues.error());
            }
            return issues_json(*issues);
        });
    register_command("linear_open",
                     [](const std::string& address) { return open_or_copy(address, true); });
    register_command("linear_copy_link",
                     [](const std::string& address) { return open_or_copy(address, false); });
    // The result of open_target is discarded, so a failure to open is not reported.
    register_command("linear_open_key_page", [] { (void)open_target(linear_key_page()); });
}

} // namespace vantrel::app
