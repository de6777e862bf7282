#pragma once
// Connecting with an e-mail and an API token: the site the user typed made
// into a Jira Cloud origin, and the token proven against it, or through
// Atlassian's API gateway when the token was made with scopes.

#include "libs/jira/client.h"

#include <expected>
#include <string>
#include <string_view>

namespace vantrel::jira {

/// Atlassian's addresses that the program talks to besides the site: build
/// settings, which test builds point at the fakes.
struct Atlassian {
    /// The API gateway's origin ("https://api.atlassian.com").
    std::string gateway;
    /// The domain of Jira Cloud sites ("atlassian.net").
    std::string site_domain;
};

/// The example site named in the sentences: "https://acme." + the domain.
std::string example_site(const Atlassian& atlassian);

/// The origin of the site the user typed ("acme", "acme.atlassian.net", a
/// page's address...), path "/": or the sentence saying what is wrong.
std::expected<http::Url, std::string> normalize_jira_site(std::string_view typed,
                                                          const Atlassian& atlassian);

/// The gateway base of a cloud id: {gateway}/ex/jira/{cloudId}.
std::expected<http::Url, Error> gateway_base(const Atlassian& atlassian,
                                             const std::string& cloud_id);

/// A token proven against Jira: the client on the API base that accepted it
/// and the user who owns it.
struct ProvenToken {
    JiraClient client;
    User user;
};

/// Proves e-mail and token against the site's origin; a 401 or 403 there
/// tries the gateway with the site's cloud id (from its tenant information).
/// Errors are ready for error_message.
std::expected<ProvenToken, Error> prove_jira_token(const http::Url& origin,
                                                   const std::string& email,
                                                   const std::string& token,
                                                   const Atlassian& atlassian);

} // namespace vantrel::jira
