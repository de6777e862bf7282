#pragma once
// The credential store: tracker secrets as items of the desktop's keyring (the
// shared `SecretStore`) with the attributes "service" and "account", never in
// settings.json; the user's sentences and the stored JSON.

#include "app/settings.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vantrel::app {

/// The store's name in the user's sentences.
inline constexpr const char* kKeyringName = "your keyring";
/// The service of every item unless VANTREL_KEYCHAIN_SERVICE names another.
inline constexpr const char* kDefaultKeyringService = "app.vantrel.desktop.jira";

/// VANTREL_KEYCHAIN_SERVICE when it is set and UTF-8 (even empty), else the
/// default. Read anew on every call.
std::string keyring_service();

/// The item's text (invalid UTF-8 replaced), none when there is no item, or the
/// user's sentence.
std::expected<std::optional<std::string>, std::string> read_secret(std::string_view account);
/// Creates the item or replaces its secret in place.
std::expected<void, std::string> store_secret(std::string_view account, std::string_view secret);
/// Removes the item; an item that does not exist is no error.
std::expected<void, std::string> delete_secret(std::string_view account);

/// Account texts of the three connections.
std::string github_secret_account(std::string_view login);
std::string linear_secret_account(std::string_view user_id);
std::string jira_secret_account(const JiraAccount& jira);

/// The Jira credential kept in the keyring.
struct Stored {
    /// An Atlassian API token.
    struct Token {
        std::string token;
        bool operator==(const Token&) const = default;
    };
    /// An Atlassian sign-in: access and refresh token, expiry in Unix seconds.
    struct Oauth {
        std::string access;
        std::string refresh;
        std::uint64_t expires_at = 0;
        bool operator==(const Oauth&) const = default;
    };
    std::variant<Token, Oauth> value;
    bool operator==(const Stored&) const = default;
};

/// Compact JSON tagged by "kind".
std::string stored_to_json(const Stored& stored);
/// Reads the JSON form; any other text, a bare token included, is a Token
/// holding the whole text.
Stored stored_from_json(std::string_view text);

} // namespace vantrel::app
