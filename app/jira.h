#pragma once
// The Jira connection of the program: the shared JiraState (the ready client
// and the credential as last read from or written to the keyring), the status
// the pages read, connecting with an API token, disconnecting, the client
// made ready for a command, and the user's sentence for a Jira failure.

#include "app/keyring.h"
#include "app/settings.h"
#include "libs/jira/client.h"
#include "libs/jira/connect.h"
#include "libs/jira/oauth.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::app {

/// A ready client and when its credential expires (Unix seconds; all ones for
/// an API token).
struct CachedJiraClient {
    jira::JiraClient client;
    std::uint64_t expires_at = 0;
};

/// A finished sign-in whose account has several Jira sites, waiting for the
/// user's choice.
struct PendingSiteChoice {
    jira::Tokens tokens;
    std::vector<jira::Site> sites;
};

/// The one shared object of the Jira integration.
class JiraState {
  public:
    /// Held through a whole connect, save or disconnect: two at once could
    /// each store a keyring item and leave one that nothing removes.
    std::mutex connection;
    /// Held while a client is made ready, so one renewal serves every caller;
    /// taken before `connection` when both are held.
    std::mutex refresh;

    std::optional<CachedJiraClient> cached();
    void set_cached(std::optional<CachedJiraClient> client);
    std::optional<Stored> stored();
    void set_stored(std::optional<Stored> stored);

    /// The cancel flag of the sign-in waiting for the browser, if one is.
    std::mutex sign_in_mu;
    std::shared_ptr<std::atomic<bool>> sign_in_cancel;
    /// The sign-in waiting for a site choice, if one is.
    std::mutex site_choice_mu;
    std::optional<PendingSiteChoice> site_choice;

  private:
    std::mutex mu_;
    std::optional<CachedJiraClient> cached_;
    std::optional<Stored> stored_;
};

/// The sentence for a copy that cannot sign in with Atlassian.
inline constexpr const char* kJiraNoOAuth = "This copy of Vantrel isn't set up to sign in with "
                                            "Atlassian yet. You can use an API token instead.";

/// Atlassian's addresses: build settings; a test build also reads
/// VANTREL_ATLASSIAN_API_URL from the environment.
jira::Atlassian atlassian_endpoints();
/// The OAuth configuration of this build and environment, if it can sign in.
std::optional<jira::OAuthConfig> jira_oauth_config();

/// The system clock's whole seconds since the Unix epoch (0 before it).
std::uint64_t unix_now();
/// How long before its expiry a sign-in is renewed:
/// VANTREL_JIRA_TOKEN_SKEW_SECONDS when it is an unsigned decimal, else 120.
std::uint64_t token_skew_seconds();
/// a + b, or all ones when that does not fit.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b);

/// The status the pages receive: connected, auth, host, email, name,
/// project, issueType, oauthAvailable.
nlohmann::ordered_json jira_status_answer();

/// Proves the token for the typed site and saves the connection; the new
/// status, or the user's sentence.
std::expected<nlohmann::ordered_json, std::string>
jira_connect(const std::string& site, const std::string& email, const std::string& token);
/// Saves a proven connection: the credential in the keyring (the old item
/// removed when its account differs), the caches, then the settings; the new
/// status, or the keyring's sentence. The caller holds JiraState::connection.
std::expected<nlohmann::ordered_json, std::string> save_jira_connection(JiraState& state,
                                                                        JiraAccount account,
                                                                        Stored credential,
                                                                        CachedJiraClient client);
/// Forgets the saved connection and its keyring item.
std::expected<nlohmann::ordered_json, std::string> jira_disconnect();

/// The client of the saved connection, or the user's sentence. A sign-in
/// about to expire is renewed first, once for all callers waiting together.
std::expected<jira::JiraClient, std::string> ready_jira_client();

/// The user's sentence for a Jira failure; a refused credential also drops the
/// cached client.
std::string jira_user_message(const jira::Error& error);

/// The ticket's browse address under the saved site, or "".
std::string jira_browse_url(const std::string& key);

} // namespace vantrel::app
