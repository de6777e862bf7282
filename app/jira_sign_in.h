#pragma once
// Signing in with Atlassian in the browser: the loopback listener, the
// consent page opened in the browser, the code exchange, the account's Jira
// sites, and connecting one of them; the three commands that drive it.

#include "libs/jira/oauth.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <expected>
#include <string>
#include <vector>

namespace vantrel::app {

/// How a sign-in ended well: the status and the sites still to choose from
/// (empty when one site was connected).
struct SignInResult {
    nlohmann::ordered_json status;
    std::vector<jira::Site> sites;
};

/// Runs one sign-in up to its end; the user's sentence when it fails.
std::expected<SignInResult, std::string> oauth_sign_in(const jira::OAuthConfig& config,
                                                       const std::atomic<bool>& cancel);

/// Saves a finished sign-in on one site as the connection; the new status or
/// the user's sentence.
std::expected<nlohmann::ordered_json, std::string> connect_oauth_site(const jira::Tokens& tokens,
                                                                      const jira::Site& site);

/// Plugs in jira_sign_in, jira_choose_site and jira_cancel_sign_in; the
/// JiraState must be registered.
void register_sign_in_commands();

} // namespace vantrel::app
