/*
 * Connects, disconnects and reports the Linear account, and hands out the client the other Linear
 * commands use. A connect first proves the key by fetching the viewer. It then keeps the trimmed
 * key in the keyring under the viewer's id, records the account in settings and caches the client
 * in the shared LinearState; a disconnect undoes all three. Settings decide which account is
 * current: linear_client_for_requests serves the cached client only while its account id matches
 * the one settings name, and otherwise rebuilds it from the keyring. Connect and disconnect both
 * end by sending "linear-changed" so pages read the status again.
 */
#include "app/linear_auth.h"

#include "app/commands.h"
#include "app/desktop.h"
#include "app/keyring.h"
#include "app/registry.h"
#include "app/runtime.h"
#include "libs/base/utf8.h"
#include "libs/linear/records.h"

#include <cstdio>

namespace vantrel::app {
namespace {

// Runs a keyring call on the blocking pool and waits for it.
template <typename F> auto on_blocking_pool(F fn) {
    // get() blocks the caller until the pooled keyring call returns, so the caller sees its result
    // directly.
    return Runtime::global().spawn_blocking(std::move(fn)).get();
}

void log_line(const std::string& line) {
    std::fprintf(stderr, "[vantrel] linear: %s\n", line.c_str());
}

} // namespace

// A copy comes back only when the cached client was made for this account; an empty cache or one
// for another account gives nullopt, and the caller then rebuilds from the keyring.
std::optional<linear::LinearClient> LinearState::client_for(const std::string& account_id) const {
    std::lock_guard lock(mu_);
    if (cached_ && cached_->account_id == account_id) {
        return cached_->client;
    }
    return std::nullopt;
}

void LinearState::store(std::string account_id, linear::LinearClient client) {
    std::lock_guard lock(mu_);
    // emplace replaces any earlier entry, so the cache holds at most one account's client.
    cached_.emplace(Cached{std::move(account_id), std::move(client)});
}

void LinearState::clear() {
    std::lock_guard lock(mu_);
    cached_.reset();
}

LinearConnectionStatus linear_connection() {
    const Settings s = settings_snapshot();
    // With no account in settings the default status comes back: not connected, empty name, no
    // team.
    if (!s.linear) {
        return {};
    }
    return {true, s.linear->name, s.linear->team};
}

nlohmann::ordered_json serialize_linear_status(const LinearConnectionStatus& status) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["connected"] = status.connected;
    out["name"] = status.name;
    if (status.team) {
        nlohmann::ordered_json team = nlohmann::ordered_json::object();
        team["id"] = status.team->id;
        team["key"] = status.team->key;
        team["name"] = status.team->name;
        out["team"] = std::move(team);
    } else {
        // The team key is present either way, as null when no team is chosen, so pages can read it
        // without checking for it.
        out["team"] = nullptr;
    }
    return out;
}

void emit_linear_changed() {
    // Nothing is sent when no Desktop is registered.
    if (auto desktop = Registry::global().try_get<Desktop>()) {
        desktop->emit("linear-changed", nullptr);
    }
}

std::expected<nlohmann::ordered_json, std::string> linear_connect(const std::string& key) {
    // The key is proven before anything is stored: building the client and fetching the viewer
    // must both succeed, so a bad key leaves the keyring and settings untouched.
    auto client = linear::linear_client_new(key);
    if (!client) {
        return std::unexpected(linear::linear_error_text(client.error()));
    }
    auto viewer = linear::fetch_viewer(*client);
    if (!viewer) {
        return std::unexpected(linear::linear_error_text(viewer.error()));
    }
    // The previous account is read before anything is stored so that its team and recent issues
    // can be carried over, or its key removed.
    const std::optional<LinearAccount> previous = settings_snapshot().linear;
    const std::string trimmed(base::trim(key));
    const std::string account = linear_secret_account(viewer->id);
    const auto stored = on_blocking_pool([&] { return store_secret(account, trimmed); });
    if (!stored) {
        return std::unexpected(stored.error());
    }
    // Example: reconnecting as the same viewer id keeps the chosen team and recents; connecting as
    // a different user deletes the old user's keyring entry and starts with no team and no
    // recents.
    const bool same_user = previous && previous->id == viewer->id;
    if (previous && !same_user) {
        (void)delete_secret(linear_secret_account(previous->id));
    }
    LinearAccount next{viewer->id, viewer->name, {}, {}};
    if (same_user) {
        next.team = previous->team;
        next.recent = previous->recent;
    }
    // The cache is filled before settings change, keyed by the new id, so a request that reads the
    // new settings finds a matching client.
    state<LinearState>()->store(viewer->id, *client);
    update_settings([&](Settings& s) { s.linear = next; });
    log_line("connected as " + viewer->name);
    emit_linear_changed();
    return serialize_linear_status(linear_connection());
}

std::expected<nlohmann::ordered_json, std::string> linear_disconnect() {
    // If deleting the key fails, the account stays in settings and the cache is kept; with no
    // account there is nothing to delete, and the cache and settings are still cleared.
    if (const auto account = settings_snapshot().linear) {
        const auto deleted = on_blocking_pool(
            [id = account->id] { return delete_secret(linear_secret_account(id)); });
        if (!deleted) {
            return std::unexpected(deleted.error());
        }
    }
    state<LinearState>()->clear();
    update_settings([](Settings& s) { s.linear.reset(); });
    log_line("disconnected");
    emit_linear_changed();
    return serialize_linear_status(linear_connection());
}

std::expected<linear::LinearClient, std::string> linear_client_for_requests() {
    const auto account = settings_snapshot().linear;
    if (!account) {
        return std::unexpected(
            std::string("Linear isn't connected. Connect it in Settings first."));
    }
    const auto shared = state<LinearState>();
    if (auto cached = shared->client_for(account->id)) {
        return std::move(*cached);
    }
    // A cache miss reads the key from the keyring: an error means the keyring call failed, and an
    // empty optional means the entry is gone.
    const auto key =
        on_blocking_pool([id = account->id] { return read_secret(linear_secret_account(id)); });
    if (!key) {
        return std::unexpected(key.error());
    }
    if (!*key) {
        return std::unexpected("Vantrel's Linear key is no longer in " + std::string(kKeyringName) +
                               ". Connect again in Settings.");
    }
    auto client = linear::linear_client_new(**key);
    if (!client) {
        return std::unexpected(linear::linear_error_text(client.error()));
    }
    // The rebuilt client is cached under the account id read from settings at the start of this
    // call.
    shared->store(account->id, *client);
    return std::move(*client);
}

std::string linear_error_message(const linear::LinearError& error) {
    if (error.kind == linear::LinearErrorKind::Unauthorized) {
        // A refused key drops only the cached client, so the next request rebuilds it from the
        // keyring; settings and the keyring entry stay.
        state<LinearState>()->clear();
        return "Linear no longer accepts the saved key. Connect again in Settings (a key can be "
               "revoked).";
    }
    return linear::linear_error_text(error);
}

void register_linear_auth_commands() {
    register_command("linear_connect", Waits::Outside,
                     [](const std::string& key) { return linear_connect(key); });
    register_command("linear_disconnect", Waits::Outside, [] { return linear_disconnect(); });
    // linear_status gets no Waits::Outside; it reads only the settings snapshot and touches
    // neither the network nor the keyring.
    register_command("linear_status", []() -> CommandResult {
        return serialize_linear_status(linear_connection());
    });
}

} // namespace vantrel::app
