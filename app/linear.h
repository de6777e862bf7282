#pragma once
// The Linear commands of the review page and of the links: the teams, one
// issue found by identifier or link, suggestions while typing (recent issues
// first), opening and copying an issue's address, and Linear's key page.

#include "app/settings.h"
#include "libs/linear/records.h"

#include <atomic>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::app {

/// The recent issues whose identifier begins with `prefix` and, when `needle`
/// (lower-cased) is not empty, whose title or identifier lower-cased holds it;
/// in stored order, with an empty state.
std::vector<linear::IssueInfo> filter_linear_recents(const std::vector<LinearRecent>& recent,
                                                     std::string_view prefix,
                                                     std::string_view needle);

/// The team's issues for the typed text: the matching recent ones, then
/// Linear's (search, or the latest updated when nothing is typed), each once.
/// Its request ends early once `cancel` is set (a newer search took the
/// call's place).
std::expected<std::vector<linear::IssueInfo>, std::string>
suggest_linear_issues(const std::string& team_id, const std::string& team_key,
                      const std::string& typed,
                      std::shared_ptr<const std::atomic<bool>> cancel = nullptr);

/// True when the address lies inside Linear's web app (its origin and "/").
bool is_linear_address(std::string_view address);

/// Linear's page where the user makes a personal API key.
std::string linear_key_page();

/// Plugs in linear_teams, linear_find, linear_suggest, linear_open,
/// linear_copy_link and linear_open_key_page.
void register_linear_commands();

} // namespace vantrel::app
