#pragma once
// The fake desktop services of tests/fakes as tests use them: started on the
// process's private bus and waited for, called over it, and the fake xdg-open
// that records its arguments.

#include "tests/support/child.h"

#include <gio/gio.h>

#include <string>
#include <vector>

namespace vantrel::test {

/// The process's shared connection to its private bus (PrivateBus::shared()).
GDBusConnection* session_bus();

/// The unique name owning `name` on the private bus, or empty.
std::string name_owner(const std::string& name);

/// The match rules that the private bus keeps for this process's shared
/// connection (the bus's statistics interface): the signals it routes here.
std::vector<std::string> own_match_rules();

/// A fake service of tests/fakes, started on the private bus and waited for
/// until it owns `name`.
class FakeService {
  public:
    FakeService(const std::string& script, const std::string& name,
                std::vector<std::string> options = {});
    const std::string& owner() const { return owner_; }
    void stop() { child_.stop(); }

  private:
    Child child_;
    std::string owner_;
};

/// Calls `method` of the bus name `dest` and gives the reply (null on error).
GVariant* call(const std::string& dest, const char* path, const char* iface, const char* method,
               GVariant* args);

/// The text answered by a fake's Calls() method.
std::string fake_calls(const std::string& dest, const char* path, const char* iface);

/// Puts the fake xdg-open first on PATH, logging to a fresh file; restores PATH
/// at the end.
class FakeXdgOpen {
  public:
    FakeXdgOpen();
    ~FakeXdgOpen();
    FakeXdgOpen(const FakeXdgOpen&) = delete;
    FakeXdgOpen& operator=(const FakeXdgOpen&) = delete;

    /// Every call so far, each as its argument list.
    std::vector<std::vector<std::string>> calls() const;
    /// Waits until at least `n` calls were logged; gives every call.
    std::vector<std::vector<std::string>> wait_calls(std::size_t n) const;

  private:
    std::string log_;
    std::string old_path_;
};

} // namespace vantrel::test
