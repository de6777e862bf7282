/*
 * Reads, stores and deletes tracker credentials through the shared SecretStore. Each operation
 * first checks the account text, then calls the store under the service that keyring_service gives
 * at that moment. Any failure is turned into a user sentence by filling the keyring's name and the
 * cause into a fixed message. The account helpers build the account text for each tracker.
 */
#include "app/keyring.h"

#include "app/desktop.h"
#include "app/registry.h"
#include "libs/base/utf8.h"

#include <cstdlib>

namespace vantrel::app {
namespace {

// Fills the first "{}" with kKeyringName and the second with the cause. The format must hold two
// "{}", as all three messages do. Example: kStoreFailed with cause X gives "Vantrel could not keep
// the token in your keyring (X)."
std::string sentence(const char* format, const std::string& cause) {
    std::string out = format;
    const std::size_t at = out.find("{}");
    out.replace(at, 2, kKeyringName);
    const std::size_t second = out.find("{}");
    out.replace(second, 2, cause);
    return out;
}

constexpr const char* kReadFailed = "{} would not give Vantrel the saved token ({}).";
constexpr const char* kStoreFailed = "Vantrel could not keep the token in {} ({}).";
constexpr const char* kDeleteFailed = "Vantrel could not remove the saved token from {} ({}).";

/// Item attributes travel as D-Bus strings: UTF-8 without NUL bytes.
std::optional<std::string> unusable_account(std::string_view account) {
    // This runs before any store call, so a bad name yields the sentence without the store ever
    // being asked.
    if (account.find('\0') != std::string_view::npos || !base::is_valid_utf8(account)) {
        return "the account name is not valid text";
    }
    return std::nullopt;
}

} // namespace

std::string keyring_service() {
    // Read on every call. An unset variable, or one that is not UTF-8, falls back to the default
    // service.
    const char* value = std::getenv("VANTREL_KEYCHAIN_SERVICE");
    if (value != nullptr && base::is_valid_utf8(value)) {
        return value;
    }
    return kDefaultKeyringService;
}

std::expected<std::optional<std::string>, std::string> read_secret(std::string_view account) {
    if (auto problem = unusable_account(account)) {
        return std::unexpected(sentence(kReadFailed, *problem));
    }
    auto found = state<SecretStore>()->find_secret(keyring_service(), std::string(account));
    if (!found) {
        return std::unexpected(sentence(kReadFailed, found.error()));
    }
    // A missing item is an empty optional, not an error.
    if (!*found) {
        return std::optional<std::string>();
    }
    return std::optional<std::string>(base::utf8_lossy(**found));
}

std::expected<void, std::string> store_secret(std::string_view account, std::string_view secret) {
    if (auto problem = unusable_account(account)) {
        return std::unexpected(sentence(kStoreFailed, *problem));
    }
    const std::string service = keyring_service();
    // The item's label is the service, a space, then the account.
    const std::string label = service + " " + std::string(account);
    auto stored = state<SecretStore>()->store_secret(service, std::string(account), label, secret);
    if (!stored) {
        return std::unexpected(sentence(kStoreFailed, stored.error()));
    }
    return {};
}

std::expected<void, std::string> delete_secret(std::string_view account) {
    if (auto problem = unusable_account(account)) {
        return std::unexpected(sentence(kDeleteFailed, *problem));
    }
    auto deleted = state<SecretStore>()->delete_secret(keyring_service(), std::string(account));
    if (!deleted) {
        return std::unexpected(sentence(kDeleteFailed, deleted.error()));
    }
    return {};
}

std::string github_secret_account(std::string_view login) {
    return "github " + std::string(login);
}

std::string linear_secret_account(std::string_view user_id) {
    return "linear " + std::string(user_id);
}

std::string jira_secret_account(const JiraAccount& jira) {
    // OAuth credentials are keyed by the site's cloud id; token credentials use the email, " at ",
    // and the site.
    if (jira.auth == JiraAuth::Oauth) {
        return "oauth " + jira.cloud_id;
    }
    return jira.email + " at " + jira.site;
}

} // namespace vantrel::app
