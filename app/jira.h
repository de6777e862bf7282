#pragma once
// The Jira connection of the program: the shared JiraState (the ready client
// and the credential as last read from or written to the keyring), the status
// the pages read, connecting with an API token, disconnecting, the client
// made ready for a command, and the user's sentence for a Jira failure.

#include "app/keyring.h"
#include "app/settings.h"
#include "libs/jira/client.h"
#include "libs/jira/connect.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>

namespace vantrel::app {

/// A ready client and when its credential expires (Unix seconds; all ones for
/// an API token).
struct CachedJiraClient {
    jira::JiraClient client;
    std::uint64_t expires_at = 0;
};

/// The one shared object of the Jira integration.
class JiraState {
  public:
    /// Held through a whole connect, save or disconnect: two at once could
    /// each store a keyring item and leave one that nothing removes.
    std::mutex connection;
    /// Held while a client is made ready, so one renewal serves every caller.
    std::mutex refresh;

    std::optional<CachedJiraClient> cached();
    void set_cached(std::optional<CachedJiraClient> client);
    std::optional<Stored> stored();
    void set_stored(std::optional<Stored> stored);

  private:
    std::mutex mu_;
    std::optional<CachedJiraClient> cached_;
    std::optional<Stored> stored_;
};

/// Atlassian's addresses: build settings; a test build also reads
/// VANTREL_ATLASSIAN_API_URL from the environment.
jira::Atlassian atlassian_endpoints();

/// The status the pages receive: connected, auth, host, email, name,
/// project, issueType, oauthAvailable.
nlohmann::ordered_json jira_status_answer();

/// Proves the token for the typed site and saves the connection; the new
/// status, or the user's sentence.
std::expected<nlohmann::ordered_json, std::string>
jira_connect(const std::string& site, const std::string& email, const std::string& token);
/// Forgets the saved connection and its keyring item.
std::expected<nlohmann::ordered_json, std::string> jira_disconnect();

/// The client of the saved connection, or the user's sentence.
std::expected<jira::JiraClient, std::string> ready_jira_client();

/// The user's sentence for a Jira failure; a refused credential also drops the
/// cached client.
std::string jira_user_message(const jira::Error& error);

/// The ticket's browse address under the saved site, or "".
std::string jira_browse_url(const std::string& key);

} // namespace vantrel::app
