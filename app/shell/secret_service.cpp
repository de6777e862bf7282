/*
 * Implements the keyring store over libsecret's synchronous calls on the default Secret Service
 * connection. Each call builds a Query that turns service and account into the attribute table
 * items are matched by, and reports a failure through status_text as the error side of its result.
 * The deleter structs tie GLib and libsecret objects to unique_ptr, so each is released when the
 * call returns, on every path.
 */
#include "app/shell/secret_service.h"

#include "libs/base/gobject_ptr.h"

#include <libsecret/secret.h>

#include <memory>

namespace vantrel::shell {

namespace {

using base::ErrorSlot;

struct TableUnref {
    void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct ValueUnref {
    void operator()(SecretValue* v) const { secret_value_unref(v); }
};
struct ItemsFree {
    void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};
using TablePtr = std::unique_ptr<GHashTable, TableUnref>;
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;
using ItemsPtr = std::unique_ptr<GList, ItemsFree>;

/// The attributes of an item: service and account.
class Query {
  public:
    // The table stores pointers into service_ and account_ without copying or freeing them; these
    // members are declared before table_, so they are built first and outlive it.
    Query(const std::string& service, const std::string& account)
        : service_(service), account_(account), table_(g_hash_table_new(g_str_hash, g_str_equal)) {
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
    // With no usable message the code is shown instead; a null error reads as code 0.
    return "error code " + std::to_string(error != nullptr ? error->code : 0);
}

} // namespace

std::expected<std::optional<std::string>, std::string>
SecretServiceStore::find_secret(const std::string& service, const std::string& account) {
    const Query query(service, account);
    ErrorSlot error;
    // UNLOCK lets the search unlock the keyring, and LOAD_SECRETS fetches the values with the
    // items so secret_item_get_secret can return them.
    const auto flags =
        static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
    ItemsPtr items(
        secret_service_search_sync(nullptr, nullptr, query.get(), flags, nullptr, error.out()));
    if (error) {
        return std::unexpected(status_text(error.get()));
    }
    // An empty result list is a null GList: no item matches, which is success with no secret.
    if (!items) {
        return std::optional<std::string>();
    }
    // The first item whose secret was loaded wins; items without one are skipped.
    for (GList* l = items.get(); l != nullptr; l = l->next) {
        ValuePtr value(secret_item_get_secret(static_cast<SecretItem*>(l->data)));
        if (value) {
            gsize size = 0;
            const gchar* data = secret_value_get(value.get(), &size);
            return std::optional<std::string>(std::string(data, size));
        }
    }
    // Items exist but none could be opened: the keyring stayed locked.
    return std::unexpected(std::string("the keyring is locked"));
}

std::expected<void, std::string> SecretServiceStore::store_secret(const std::string& service,
                                                                  const std::string& account,
                                                                  const std::string& label,
                                                                  std::string_view secret) {
    const Query query(service, account);
    // The size is passed explicitly, so the value holds exactly the bytes of secret, embedded
    // nulls included, tagged text/plain.
    ValuePtr value(
        secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    ErrorSlot error;
    // Replaces the secret of an item with the same attributes instead of adding one.
    secret_service_store_sync(nullptr, nullptr, query.get(), nullptr, label.c_str(), value.get(),
                              nullptr, error.out());
    if (error) {
        return std::unexpected(status_text(error.get()));
    }
    return {};
}

std::expected<void, std::string> SecretServiceStore::delete_secret(const std::string& service,
                                                                   const std::string& account) {
    const Query query(service, account);
    ErrorSlot error;
    // Removes every item matching both attributes; when none match no error is set, so deleting an
    // absent secret succeeds.
    secret_service_clear_sync(nullptr, nullptr, query.get(), nullptr, error.out());
    if (error) {
        return std::unexpected(status_text(error.get()));
    }
    return {};
}

} // namespace vantrel::shell
