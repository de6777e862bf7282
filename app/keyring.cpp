#include "app/keyring.h"

#include <glib.h>
#include <libsecret/secret.h>

#include <memory>

namespace vantrel::app {
namespace {

struct ErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
struct TableFree {
    void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct ValueFree {
    void operator()(SecretValue* v) const { secret_value_unref(v); }
};
struct ItemsFree {
    void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};
struct CharsFree {
    void operator()(char* p) const { g_free(p); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using TablePtr = std::unique_ptr<GHashTable, TableFree>;
using ValuePtr = std::unique_ptr<SecretValue, ValueFree>;
using ItemsPtr = std::unique_ptr<GList, ItemsFree>;
using CharsPtr = std::unique_ptr<char, CharsFree>;

/// The base query: service and account, both UTF-8 text.
class Query {
  public:
    explicit Query(std::string_view account)
        : service_(keyring_service()), account_(account),
          table_(g_hash_table_new(g_str_hash, g_str_equal)) {
        g_hash_table_insert(table_.get(), const_cast<char*>("service"), service_.data());
        g_hash_table_insert(table_.get(), const_cast<char*>("account"), account_.data());
    }
    GHashTable* get() const { return table_.get(); }

  private:
    std::string service_;
    std::string account_;
    TablePtr table_;
};

std::string status_text(const GError* error) {
    if (error != nullptr && error->message != nullptr && *error->message != '\0') {
        return error->message;
    }
    return "error code " + std::to_string(error != nullptr ? error->code : 0);
}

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
    if (account.find('\0') != std::string_view::npos ||
        !g_utf8_validate(account.data(), static_cast<gssize>(account.size()), nullptr)) {
        return "the account name is not valid text";
    }
    return std::nullopt;
}

std::string lossy_utf8(const char* data, std::size_t size) {
    CharsPtr valid(g_utf8_make_valid(data, static_cast<gssize>(size)));
    return valid ? std::string(valid.get()) : std::string();
}

} // namespace

std::string keyring_service() {
    const char* value = g_getenv("VANTREL_KEYCHAIN_SERVICE");
    if (value != nullptr && g_utf8_validate(value, -1, nullptr)) {
        return value;
    }
    return kDefaultKeyringService;
}

std::expected<std::optional<std::string>, std::string> read_secret(std::string_view account) {
    if (auto problem = unusable_account(account)) {
        return std::unexpected(sentence(kReadFailed, *problem));
    }
    const Query query(account);
    GError* raw = nullptr;
    const auto flags =
        static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
    ItemsPtr items(secret_service_search_sync(nullptr, nullptr, query.get(), flags, nullptr, &raw));
    ErrorPtr error(raw);
    if (error) {
        return std::unexpected(sentence(kReadFailed, status_text(error.get())));
    }
    if (!items) {
        return std::optional<std::string>();
    }
    for (GList* l = items.get(); l != nullptr; l = l->next) {
        ValuePtr value(secret_item_get_secret(static_cast<SecretItem*>(l->data)));
        if (value) {
            gsize size = 0;
            const gchar* data = secret_value_get(value.get(), &size);
            return std::optional<std::string>(lossy_utf8(data, size));
        }
    }
    // Items exist but none could be opened: the keyring stayed locked.
    return std::unexpected(sentence(kReadFailed, "the keyring is locked"));
}

std::expected<void, std::string> store_secret(std::string_view account, std::string_view secret) {
    if (auto problem = unusable_account(account)) {
        return std::unexpected(sentence(kStoreFailed, *problem));
    }
    const Query query(account);
    ValuePtr value(
        secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    const std::string label = keyring_service() + " " + std::string(account);
    GError* raw = nullptr;
    // Replaces the secret of an item with the same attributes instead of adding one.
    secret_service_store_sync(nullptr, nullptr, query.get(), nullptr, label.c_str(), value.get(),
                              nullptr, &raw);
    ErrorPtr error(raw);
    if (error) {
        return std::unexpected(sentence(kStoreFailed, status_text(error.get())));
    }
    return {};
}

std::expected<void, std::string> delete_secret(std::string_view account) {
    if (auto problem = unusable_account(account)) {
        return std::unexpected(sentence(kDeleteFailed, *problem));
    }
    const Query query(account);
    GError* raw = nullptr;
    secret_service_clear_sync(nullptr, nullptr, query.get(), nullptr, &raw);
    ErrorPtr error(raw);
    if (error) {
        return std::unexpected(sentence(kDeleteFailed, status_text(error.get())));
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
    if (jira.auth == JiraAuth::Oauth) {
        return "oauth " + jira.cloud_id;
    }
    return jira.email + " at " + jira.site;
}

} // namespace vantrel::app
