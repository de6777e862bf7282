#pragma once
// Finding tickets from what the tester types: the search words and the body
// of the ticket search that suggests up to eight tickets.

#include "libs/jira/records.h"

#include <string>
#include <string_view>
#include <vector>

namespace vantrel::jira {

/// A ticket used recently, as the settings keep it.
struct RecentTicket {
    std::string key;
    std::string id;
};

/// Runs of letters, digits, "_" and "." (not only "_" and "."), the first
/// six, each cut to 40 characters: safe inside a quoted JQL text.
std::vector<std::string> suggest_words(std::string_view text);

/// The search body for the typed text: summary prefixes of its words, else
/// the recent tickets, else the user's own open tickets; the recent ids that
/// are numbers go along as reconcileIssues.
Json suggest_search_body(std::string_view typed, const std::vector<RecentTicket>& recent);

} // namespace vantrel::jira
