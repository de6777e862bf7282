#pragma once
// The Linear connection: proving a pasted API key, keeping it in the keyring
// ("linear {user id}") and the account in settings, ending it, the status
// the pages ask for, and the client every other Linear command works with.

#include "app/settings.h"
#include "libs/linear/client.h"

#include <nlohmann/json.hpp>

#include <expected>
#include <mutex>
#include <optional>
#include <string>

namespace vantrel::app {

/// The connected client, cached with the id of the account it was made for.
/// A cached client serves only while settings still name that account, so a
/// client rebuilt for an account that a concurrent connect has replaced is
/// never used under the new one.
class LinearState {
  public:
    /// A copy of the cached client when it was made for `account_id`.
    std::optional<linear::LinearClient> client_for(const std::string& account_id) const;
    void store(std::string account_id, linear::LinearClient client);
    void clear();

  private:
    struct Cached {
        std::string account_id;
        linear::LinearClient client;
    };
    mutable std::mutex mu_; // held only to move the cache in or out
    std::optional<Cached> cached_;
};

/// What the pages show of the connection.
struct LinearConnectionStatus {
    bool connected = false;
    std::string name;
    std::optional<TeamChoice> team;
};

/// The status from a snapshot of settings.
LinearConnectionStatus linear_connection();
/// {"connected", "name", "team": {"id", "key", "name"} or null}, in this order.
nlohmann::ordered_json serialize_linear_status(const LinearConnectionStatus& status);

/// Proves the key, keeps it and the account; the status or the user's sentence.
std::expected<nlohmann::ordered_json, std::string> linear_connect(const std::string& key);
/// Removes the key and the account; the status or the user's sentence.
std::expected<nlohmann::ordered_json, std::string> linear_disconnect();

/// The client of the connected account: the cached one, else one made from
/// the key in the keyring. Fails with the user's sentence.
std::expected<linear::LinearClient, std::string> linear_client_for_requests();

/// The user's sentence for an error of a command that used the stored key; a
/// refused key also drops the cached client.
std::string linear_error_message(const linear::LinearError& error);

/// "linear-changed" to every page; a failure to send is dropped.
void emit_linear_changed();

/// Plugs in linear_connect, linear_disconnect and linear_status.
void register_linear_auth_commands();

} // namespace vantrel::app
