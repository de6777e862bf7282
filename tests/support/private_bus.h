#pragma once
// A D-Bus daemon of the test's own, so that bus names (the single instance,
// the tray watcher, the keyring) are private to it, and a gnome-keyring on it.
// Both are stopped by pid.

#include "tests/support/child.h"
#include "tests/support/temp_dir.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::test {

class PrivateBus {
  public:
    enum class Services {
        /// The session bus configuration of the system, with its activatable services.
        standard,
        /// A session bus that starts no service on demand.
        none,
    };
    explicit PrivateBus(Services services = Services::standard);
    /// A bus of the configuration in this file (the accessibility bus, for one).
    explicit PrivateBus(const std::filesystem::path& config_file);
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    const std::string& address() const { return address_; }

    /// Makes this the process's session bus: DBUS_SESSION_BUS_ADDRESS points at
    /// it, and the process's shared connection to it does not end the process
    /// when the bus stops. Before anything opens the session bus.
    void make_default() const;

    /// True once `name` has an owner on this bus.
    bool wait_for_owner(const std::string& name,
                        std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
    /// Runs dbus-send --print-reply on this bus with `args`: 0 when it answered
    /// "true", 2 when it answered something else, 1 when the call failed.
    int send(const std::vector<std::string>& args) const;

    /// The process-wide private bus, made and made default on first use.
    static PrivateBus& shared();

  private:
    void start(const std::string& config_option);

    std::optional<TempDir> config_dir_;
    Child daemon_;
    std::string address_;
};

/// gnome-keyring-daemon (secrets only) on a private bus, unlocked with a random
/// password, its files under `dir`.
class PrivateKeyring {
  public:
    PrivateKeyring(const PrivateBus& bus, const std::filesystem::path& dir);
    PrivateKeyring(const PrivateKeyring&) = delete;
    PrivateKeyring& operator=(const PrivateKeyring&) = delete;

    bool ready() const { return ready_; }
    /// Locks the login collection; gives true when the keyring said so.
    bool lock() const;

  private:
    const PrivateBus& bus_;
    Child daemon_;
    bool ready_ = false;
};

} // namespace vantrel::test
