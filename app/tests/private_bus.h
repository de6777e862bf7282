#pragma once
// A private D-Bus session bus for one test process, with no activatable
// services, and optionally a gnome-keyring on it. Both are stopped by pid.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vantrel::test_support {

class PrivateBus {
  public:
    /// Starts dbus-daemon listening in `dir`; points DBUS_SESSION_BUS_ADDRESS at
    /// it and makes the process's shared bus connection survive the bus's end.
    explicit PrivateBus(const std::filesystem::path& dir);
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    const std::string& address() const { return address_; }
    /// True once `name` has an owner on this bus (waits up to 10 s).
    bool wait_for_owner(const std::string& name) const;
    /// Runs dbus-send on this bus with `args`; gives its exit status.
    int send(const std::vector<std::string>& args) const;

  private:
    std::string address_;
    pid_t pid_ = -1;
};

/// gnome-keyring-daemon (secrets only) on a private bus, unlocked with a random
/// password, its files under `dir`.
class PrivateKeyring {
  public:
    PrivateKeyring(const PrivateBus& bus, const std::filesystem::path& dir);
    ~PrivateKeyring();
    PrivateKeyring(const PrivateKeyring&) = delete;
    PrivateKeyring& operator=(const PrivateKeyring&) = delete;

    bool ready() const { return ready_; }
    /// Locks the login collection; gives true when the keyring said so.
    bool lock() const;

  private:
    const PrivateBus& bus_;
    pid_t pid_ = -1;
    bool ready_ = false;
};

} // namespace vantrel::test_support
