/*
 * Keeps keyring items in a map keyed by account alone, ignoring the service and label arguments.
 * fail_read, fail_store and fail_delete make the matching call return the error "locked" instead
 * of touching the map. Every method and snapshot lock mu, and tests that edit items directly lock
 * it themselves.
 */
#pragma once
// A keyring for command tests: the items in a map, with failures on demand.

#include "app/desktop.h"

#include <map>
#include <mutex>
#include <string>

namespace vantrel::app {

// The keyring as a map; `fail_*` make its calls fail.
class MemoryKeyring : public SecretStore {
  public:
    // A missing account is an empty optional, not an error; only fail_read produces an error.
    std::expected<std::optional<std::string>, std::string>
    find_secret(const std::string&, const std::string& account) override {
        std::lock_guard lock(mu);
        if (fail_read) {
            return std::unexpected(std::string("locked"));
        }
        auto it = items.find(account);
        return it == items.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    // Storing an existing account overwrites its secret.
    std::expected<void, std::string> store_secret(const std::string&, const std::string& account,
                                                  const std::string&,
                                                  std::string_view secret) override {
        std::lock_guard lock(mu);
        if (fail_store) {
            return std::unexpected(std::string("locked"));
        }
        items[account] = std::string(secret);
        return {};
    }
    // Deleting an account that is not present still succeeds.
    std::expected<void, std::string> delete_secret(const std::string&,
                                                   const std::string& account) override {
        std::lock_guard lock(mu);
        if (fail_delete) {
            return std::unexpected(std::string("locked"));
        }
        items.erase(account);
        return {};
    }
    // Returns a copy taken under the lock, so the caller can compare it without holding mu.
    std::map<std::string, std::string> snapshot() {
        std::lock_guard lock(mu);
        return items;
    }
    std::mutex mu;
    std::map<std::string, std::string> items;
    bool fail_read = false;
    bool fail_store = false;
    bool fail_delete = false;
};

} // namespace vantrel::app
