#pragma once
// The GitHub connection: connecting with a personal access token (kept in the
// keyring under "github " + the login), disconnecting, the cached client that
// every GitHub command works with, the user's sentences for GitHub's failures,
// the status the pages show and the small link commands.

#include "app/commands.h"
#include "app/settings.h"
#include "libs/github/client.h"

#include <nlohmann/json.hpp>

#include <expected>
#include <mutex>
#include <optional>
#include <string>

namespace vantrel::app {

/// The shared object holding the connected client, registered at start-up.
/// The client is kept with the login it was made for: a client is only handed
/// out for the account that settings.json names.
class GithubState {
  public:
    explicit GithubState(github::Bases bases = github::built_in_bases())
        : bases_(std::move(bases)) {}

    const github::Bases& bases() const { return bases_; }
    /// The cached client when it was made for `login`.
    std::optional<github::GithubClient> cached_for(const std::string& login);
    void cache(std::string login, github::GithubClient client);
    void forget();

  private:
    struct Cached {
        std::string login;
        github::GithubClient client;
    };
    const github::Bases bases_;
    std::mutex mu_; // held only to move the cached client in or out
    std::optional<Cached> cached_;
};

struct GithubConnectionStatus {
    bool connected = false;
    std::string login;
    std::string name;
    std::optional<RepoChoice> repo;
};

/// The status from the settings' GitHub section.
GithubConnectionStatus github_connection();
/// Keys connected, login, name, repo ({id, fullName} or null), in this order.
nlohmann::ordered_json serialize_github_status(const GithubConnectionStatus& status);
/// Tells the pages that the connection changed ("github-changed").
void emit_github_changed();

/// Proves the token, keeps it and records the account.
std::expected<GithubConnectionStatus, std::string> github_connect(const std::string& token);
/// Removes the token and the account.
std::expected<GithubConnectionStatus, std::string> github_disconnect();
/// The client for a command: the cached one, or one made from the keyring.
std::expected<github::GithubClient, std::string> github_client_for_requests();
/// The user's sentence; a refused token also empties the cache.
std::string github_error_message(const github::GithubError& error);

/// True for an address inside GitHub's web site (its origin and "/").
bool is_github_address(const std::string& address);

/// Plugs in github_connect, github_disconnect, github_status, github_open and
/// github_copy_link.
void register_github_auth_commands();

} // namespace vantrel::app
