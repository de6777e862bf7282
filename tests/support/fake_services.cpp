/*
 * Test helpers for the private session bus and the fakes of tests/fakes. The bus helpers go
 * through session_bus(), which makes PrivateBus::shared() before the one cached connection opens.
 * FakeService starts a script as a Child and polls GetNameOwner until the script owns its name.
 * FakeXdgOpen puts tests/fakes/bin first on PATH and parses the NUL-separated argument log that
 * the fake writes.
 */
#include "tests/support/fake_services.h"

#include "tests/support/paths.h"
#include "tests/support/private_bus.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace vantrel::test {

GDBusConnection* session_bus() {
    // Must come before g_bus_get_sync: it points DBUS_SESSION_BUS_ADDRESS at the private daemon,
    // so the session connection goes to that daemon.
    PrivateBus::shared();
    // Fetched only once; a failed first fetch stays null, so every later call throws too.
    static GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) {
        throw std::runtime_error("no session bus");
    }
    return bus;
}

std::string name_owner(const std::string& name) {
    GVariant* reply = g_dbus_connection_call_sync(
        session_bus(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetNameOwner", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(s)"),
        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (reply == nullptr) {
        return {};
    }
    const char* owner = nullptr;
    // "&s" borrows the string from the reply, so it is copied before the reply is released.
    g_variant_get(reply, "(&s)", &owner);
    std::string out = owner;
    g_variant_unref(reply);
    return out;
}

std::vector<std::string> own_match_rules() {
    GVariant* reply = g_dbus_connection_call_sync(
        session_bus(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
        "org.freedesktop.DBus.Debug.Stats", "GetAllMatchRules", nullptr, G_VARIANT_TYPE("(a{sas})"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    std::vector<std::string> rules;
    if (reply == nullptr) {
        return rules;
    }
    GVariant* by_connection = g_variant_get_child_value(reply, 0);
    // The reply maps each connection's unique name to its rules; only this connection's entry is
    // taken, and the result is empty when that entry is missing.
    GVariant* own = g_variant_lookup_value(
        by_connection, g_dbus_connection_get_unique_name(session_bus()), G_VARIANT_TYPE("as"));
    if (own != nullptr) {
        gsize n = 0;
        // The returned array points into the variant, so assign copies the strings before the
        // array is freed; g_free releases only the array.
        const gchar** items = g_variant_get_strv(own, &n);
        rules.assign(items, items + n);
        g_free(items);
        g_variant_unref(own);
    }
    g_variant_unref(by_connection);
    g_variant_unref(reply);
    return rules;
}

FakeService::FakeService(const std::string& script, const std::string& name,
                         std::vector<std::string> options) {
    PrivateBus::shared();
    std::vector<std::string> argv = {fake_path(script).string()};
    argv.insert(argv.end(), options.begin(), options.end());
    child_ = Child(argv);
    // The lambda stores each lookup in owner_, so the owner that ended the wait is kept. On
    // timeout the throw destroys child_, which stops the script.
    if (!eventually([&] { return !(owner_ = name_owner(name)).empty(); })) {
        throw std::runtime_error(script + " did not take " + name);
    }
}

GVariant* call(const std::string& dest, const char* path, const char* iface, const char* method,
               GVariant* args) {
    // No reply type is checked; a non-null reply belongs to the caller, who must unref it.
    return g_dbus_connection_call_sync(session_bus(), dest.c_str(), path, iface, method, args,
                                       nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
}

std::string fake_calls(const std::string& dest, const char* path, const char* iface) {
    GVariant* reply = call(dest, path, iface, "Calls", nullptr);
    if (reply == nullptr) {
        return {};
    }
    const char* text = nullptr;
    g_variant_get(reply, "(&s)", &text);
    std::string out = text;
    g_variant_unref(reply);
    return out;
}

FakeXdgOpen::FakeXdgOpen() {
    char tmpl[] = "/tmp/vantrel-open-XXXXXX";
    // Only a unique name is needed: the file is closed at once, and the fake finds it through
    // VANTREL_FAKE_OPEN_LOG.
    const int fd = ::mkstemp(tmpl);
    if (fd < 0) {
        throw std::runtime_error("mkstemp failed");
    }
    ::close(fd);
    log_ = tmpl;
    const char* path = std::getenv("PATH");
    old_path_ = path != nullptr ? path : "";
    ::setenv("PATH", ((source_dir() / "tests/fakes/bin").string() + ":" + old_path_).c_str(), 1);
    ::setenv("VANTREL_FAKE_OPEN_LOG", log_.c_str(), 1);
}

FakeXdgOpen::~FakeXdgOpen() {
    ::setenv("PATH", old_path_.c_str(), 1);
    ::unlink(log_.c_str());
}

std::vector<std::vector<std::string>> FakeXdgOpen::calls() const {
    std::istringstream all(read_file(log_));
    std::vector<std::vector<std::string>> out;
    std::string line;
    // Each line is one call, and each argument ends in a NUL: "a\0b\0" gives {"a", "b"}; any text
    // after the last NUL is dropped.
    while (std::getline(all, line, '\n')) {
        std::vector<std::string> args;
        std::string arg;
        for (char c : line) {
            if (c == '\0') {
                args.push_back(arg);
                arg.clear();
            } else {
                arg.push_back(c);
            }
        }
        out.push_back(args);
    }
    return out;
}

std::vector<std::vector<std::string>> FakeXdgOpen::wait_calls(std::size_t n) const {
    // Can give more than n calls, because the log is read again after the wait.
    spin_until([&] { return calls().size() >= n; });
    return calls();
}

} // namespace vantrel::test
