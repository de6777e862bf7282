#pragma once
// Test helpers for code that talks to the session bus: a private dbus-daemon for
// the test process, the fake desktop services of tests/fakes started on it, and
// the fake xdg-open that records its arguments.

#include <gio/gio.h>
#include <glib.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vantrel::testing {

inline std::string source_dir() {
    const char* s = std::getenv("VANTREL_SOURCE_DIR");
    return s != nullptr ? s : VANTREL_SOURCE_DIR;
}

/// Iterates the default main context until `done` holds or `limit` passes.
inline bool spin_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

/// Iterates the default main context for `span`.
inline void spin_for(std::chrono::milliseconds span) {
    spin_until([] { return false; }, span);
}

/// A child process stopped by pid (SIGTERM, then waited for) when it goes.
class Child {
  public:
    Child() = default;
    explicit Child(std::vector<std::string> argv, int* stdout_fd = nullptr) {
        std::vector<char*> raw;
        for (auto& a : argv) {
            raw.push_back(a.data());
        }
        raw.push_back(nullptr);
        GError* error = nullptr;
        if (!g_spawn_async_with_pipes(
                nullptr, raw.data(), nullptr,
                static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_SEARCH_PATH), nullptr,
                nullptr, &pid_, nullptr, stdout_fd, nullptr, &error)) {
            std::string msg = error->message;
            g_error_free(error);
            throw std::runtime_error("cannot start " + argv[0] + ": " + msg);
        }
    }
    Child(Child&& o) noexcept : pid_(o.pid_) { o.pid_ = 0; }
    Child& operator=(Child&& o) noexcept {
        stop();
        pid_ = o.pid_;
        o.pid_ = 0;
        return *this;
    }
    ~Child() { stop(); }
    void stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
            pid_ = 0;
        }
    }
    GPid pid() const { return pid_; }

  private:
    // A test that crashes leaves no daemon behind holding its output open.
    static void die_with_parent(gpointer) { prctl(PR_SET_PDEATHSIG, SIGTERM); }

    GPid pid_ = 0;
};

/// A dbus-daemon of this test process only; DBUS_SESSION_BUS_ADDRESS points at
/// it from construction on. Make it before anything opens the session bus.
class PrivateBus {
  public:
    PrivateBus() {
        int out = -1;
        daemon_ = Child(
            {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"}, &out);
        std::string address;
        char c = 0;
        while (read(out, &c, 1) == 1 && c != '\n') {
            address.push_back(c);
        }
        close(out);
        if (address.empty()) {
            throw std::runtime_error("the private dbus-daemon gave no address");
        }
        address_ = address;
        setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    }
    const std::string& address() const { return address_; }

    /// The process-wide private bus, made on first use.
    static PrivateBus& shared() {
        static PrivateBus bus;
        return bus;
    }

  private:
    Child daemon_;
    std::string address_;
};

/// The process's shared session-bus connection, held until exit.
inline GDBusConnection* session_bus() {
    PrivateBus::shared();
    static GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) {
        throw std::runtime_error("no session bus");
    }
    return bus;
}

/// The unique name owning `name`, or empty.
inline std::string name_owner(const std::string& name) {
    GVariant* reply = g_dbus_connection_call_sync(
        session_bus(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetNameOwner", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(s)"),
        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (reply == nullptr) {
        return {};
    }
    const char* owner = nullptr;
    g_variant_get(reply, "(&s)", &owner);
    std::string out = owner;
    g_variant_unref(reply);
    return out;
}

/// A fake service of tests/fakes, started on the private bus and waited for
/// until it owns `name`.
class FakeService {
  public:
    FakeService(const std::string& script, const std::string& name,
                std::vector<std::string> options = {}) {
        PrivateBus::shared();
        std::vector<std::string> argv = {source_dir() + "/tests/fakes/" + script};
        argv.insert(argv.end(), options.begin(), options.end());
        child_ = Child(argv);
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while ((owner_ = name_owner(name)).empty()) {
            if (std::chrono::steady_clock::now() > end) {
                throw std::runtime_error(script + " did not take " + name);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    const std::string& owner() const { return owner_; }
    void stop() { child_.stop(); }

  private:
    Child child_;
    std::string owner_;
};

/// Calls `method` of the bus name `dest` and gives the reply (null on error).
inline GVariant* call(const std::string& dest, const char* path, const char* iface,
                      const char* method, GVariant* args) {
    return g_dbus_connection_call_sync(session_bus(), dest.c_str(), path, iface, method, args,
                                       nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
}

/// The text answered by a fake's Calls() method.
inline std::string fake_calls(const std::string& dest, const char* path, const char* iface) {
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

/// Puts the fake xdg-open first on PATH, logging to a fresh file; restores PATH on exit.
class FakeXdgOpen {
  public:
    FakeXdgOpen() {
        char tmpl[] = "/tmp/vantrel-open-XXXXXX";
        int fd = mkstemp(tmpl);
        if (fd < 0) {
            throw std::runtime_error("mkstemp");
        }
        close(fd);
        log_ = tmpl;
        const char* path = std::getenv("PATH");
        old_path_ = path != nullptr ? path : "";
        setenv("PATH", (source_dir() + "/tests/fakes/bin:" + old_path_).c_str(), 1);
        setenv("VANTREL_FAKE_OPEN_LOG", log_.c_str(), 1);
    }
    ~FakeXdgOpen() {
        setenv("PATH", old_path_.c_str(), 1);
        unlink(log_.c_str());
    }
    /// Every call so far, each as its argument list.
    std::vector<std::vector<std::string>> calls() const {
        std::ifstream in(log_, std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        std::vector<std::vector<std::string>> out;
        std::string line;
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
    /// Waits until at least `n` calls were logged.
    std::vector<std::vector<std::string>> wait_calls(std::size_t n) const {
        spin_until([&] { return calls().size() >= n; });
        return calls();
    }

  private:
    std::string log_;
    std::string old_path_;
};

} // namespace vantrel::testing
