/*
 * Keeps the GitHub connection. github_connect proves a token by fetching its user, stores the
 * token in the keyring, then writes the account into settings. github_disconnect deletes the
 * secret and clears the settings section. github_client_for_requests hands out GithubState's
 * cached client, or rebuilds it from the keyring. The cache is keyed by login, so a client made
 * for one account is never given out once settings name another. A refused token seen by
 * github_error_message empties the cache, so the next request reads the keyring again. The open
 * and copy commands accept only addresses under GitHub's web origin.
 */
#include "app/github_auth.h"

#include "app/desktop.h"
#include "app/keyring.h"
#include "app/open_targets.h"
#include "app/registry.h"
#include "app/runtime.h"
#include "libs/github/records.h"

#include <cstdio>

namespace vantrel::app {
namespace {

constexpr const char* kNotConnected = "GitHub isn't connected. Connect it in Settings first.";

// Keyring calls wait on D-Bus: they run on the blocking pool.
template <typename F> auto on_blocking_pool(F fn) {
    // get() blocks the caller until the pool has run `fn`, then returns its result.
    return Runtime::global().spawn_blocking(std::move(fn)).get();
}

} // namespace

// A different or missing login yields nullopt, which sends the caller back to the keyring.
std::optional<github::GithubClient> GithubState::cached_for(const std::string& login) {
    std::lock_guard lock(mu_);
    if (cached_ && cached_->login == login) {
        return cached_->client;
    }
    return std::nullopt;
}

void GithubState::cache(std::string login, github::GithubClient client) {
    std::lock_guard lock(mu_);
    // emplace replaces any earlier entry: one client is held at a time.
    cached_.emplace(Cached{std::move(login), std::move(client)});
}

void GithubState::forget() {
    std::lock_guard lock(mu_);
    cached_.reset();
}

// Without a GitHub section this is the default status: not connected, empty login and name, no
// repo.
GithubConnectionStatus github_connection() {
    const Settings settings = settings_snapshot();
    if (!settings.github) {
        return {};
    }
    return {true, settings.github->login, settings.github->name, settings.github->repo};
}

nlohmann::ordered_json serialize_github_status(const GithubConnectionStatus& status) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["connected"] = status.connected;
    json["login"] = status.login;
    json["name"] = status.name;
    if (status.repo) {
        nlohmann::ordered_json repo = nlohmann::ordered_json::object();
        repo["id"] = status.repo->id;
        repo["fullName"] = status.repo->full_name;
        json["repo"] = std::move(repo);
    } else {
        // The key is always present, so the page sees the same shape with or without a chosen
        // repository.
        json["repo"] = nullptr;
    }
    return json;
}

void emit_github_changed() {
    // With no Desktop registered the event is skipped.
    if (auto desktop = try_state<Desktop>()) {
        desktop->emit("github-changed", nullptr);
    }
}

std::expected<GithubConnectionStatus, std::string> github_connect(const std::string& token) {
    auto github = state<GithubState>();
    // A token that can't make a client, or whose user lookup fails, is refused before anything is
    // stored or cached.
    auto client = github::github_client_new(token, github->bases());
    if (!client) {
        return std::unexpected(github::github_error_text(client.error()));
    }
    auto user = github::get_github_user(*client);
    if (!user) {
        return std::unexpected(github::github_error_text(user.error()));
    }
    // Read before storing, so the earlier login can be compared with the new one.
    const std::optional<GithubAccount> previous = settings_snapshot().github;
    const std::string account = github_secret_account(user->login);
    // Storing comes first: if it fails, settings and the cache are left as they were.
    if (auto stored = on_blocking_pool([&] { return store_secret(account, client->token()); });
        !stored) {
        return std::unexpected(stored.error());
    }
    const bool same_login = previous && previous->login == user->login;
    // Switching accounts drops the old login's secret; a failed delete is ignored, because the new
    // token is already stored.
    if (previous && !same_login) {
        (void)delete_secret(github_secret_account(previous->login));
    }
    GithubAccount next;
    next.login = user->login;
    // The display name falls back to the login when GitHub gives none, or an empty one.
    next.name = user->name && !user->name->empty() ? *user->name : user->login;
    // The chosen repository and recents carry over only when reconnecting the same login; a new
    // account starts with none.
    if (same_login) {
        next.repo = previous->repo;
        next.recent = previous->recent;
    }
    github->cache(user->login, *client);
    update_settings([&next](Settings& s) { s.github = next; });
    std::fprintf(stderr, "[vantrel] github: connected as %s\n", user->login.c_str());
    emit_github_changed();
    // The answer is re-read from the settings just written.
    return github_connection();
}

std::expected<GithubConnectionStatus, std::string> github_disconnect() {
    // When not connected, there is no keyring entry to delete, and only the cache and settings are
    // cleared.
    if (const auto section = settings_snapshot().github) {
        const std::string account = github_secret_account(section->login);
        // A failed delete returns before the settings change, so the account stays connected.
        if (auto deleted = on_blocking_pool([&] { return delete_secret(account); }); !deleted) {
            return std::unexpected(deleted.error());
        }
    }
    state<GithubState>()->forget();
    update_settings([](Settings& s) { s.github.reset(); });
    std::fprintf(stderr, "[vantrel] github: disconnected\n");
    emit_github_changed();
    return github_connection();
}

std::expected<github::GithubClient, std::string> github_client_for_requests() {
    const auto section = settings_snapshot().github;
    if (!section) {
        return std::unexpected(std::string(kNotConnected));
    }
    auto github = state<GithubState>();
    // The cache is used only when it was made for the login that settings name now.
    if (auto cached = github->cached_for(section->login)) {
        return std::move(*cached);
    }
    const std::string account = github_secret_account(section->login);
    auto secret = on_blocking_pool([&] { return read_secret(account); });
    if (!secret) {
        return std::unexpected(secret.error());
    }
    // The outer expected says the keyring read worked; an empty inner value means no secret is
    // stored under this account.
    if (!*secret) {
        return std::unexpected(std::string("Vantrel's GitHub token is no longer in ") +
                               kKeyringName + ". Connect again in Settings.");
    }
    auto client = github::github_client_new(**secret, github->bases());
    if (!client) {
        return std::unexpected(github::github_error_text(client.error()));
    }
    github->cache(section->login, *client);
    return std::move(*client);
}

std::string github_error_message(const github::GithubError& error) {
    // Forgetting the client here makes the next request rebuild it from the keyring instead of
    // reusing the refused one.
    if (std::holds_alternative<github::failure::Unauthorized>(error)) {
        state<GithubState>()->forget();
        return "GitHub no longer accepts the saved token. Connect again in Settings (a token "
               "can expire or be revoked).";
    }
    return github::github_error_text(error);
}

bool is_github_address(const std::string& address) {
    return address.starts_with(state<GithubState>()->bases().web + "/");
}

void register_github_auth_commands() {
    register_command("github_connect", Waits::Outside, [](std::string token) -> CommandResult {
        auto status = github_connect(token);
        if (!status) {
            return std::unexpected(status.error());
        }
        return serialize_github_status(*status);
    });
    register_command("github_disconnect", Waits::Outside, []() -> CommandResult {
        auto status = github_disconnect();
        if (!status) {
            return std::unexpected(status.error());
        }
        return serialize_github_status(*status);
    });
    // Reads settings only; no request goes to GitHub.
    register_command("github_status", []() -> CommandResult {
        return serialize_github_status(github_connection());
    });
    register_command("github_open", [](std::string address) -> std::expected<void, std::string> {
        if (!is_github_address(address)) {
            return std::unexpected(std::string("That isn't a GitHub address."));
        }
        return open_target(address);
    });
    register_command("github_copy_link",
                     [](std::string address) -> std::expected<void, std::string> {
                         if (!is_github_address(address)) {
                             return std::unexpected(std::string("That isn't a GitHub address."));
                         }
                         return state<Desktop>()->copy_to_clipboard(address);
                     });
}

} // namespace vantrel::app
