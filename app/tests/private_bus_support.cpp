/*
 * Spawns and stops the helper processes behind PrivateBus and PrivateKeyring: a dbus-daemon that
 * reads a config file written beside its socket, and a secrets-only gnome-keyring-daemon whose
 * environment points it at that bus. Each child is spawned without being reaped, so stop must
 * signal it and wait on its pid, and both destructors do so. Bus queries run the dbus-send command
 * line, and send folds each reply into a small status code that wait_for_owner and lock read. The
 * bus must exist before a keyring, because the keyring constructor polls the bus until the secrets
 * name has an owner.
 */
#include "private_bus.h"

#include <gio/gio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace vantrel::test_support {
namespace {

// Returns argv-style pointers into `items`, ending in a null pointer. They stay valid only while
// `items` lives and is not resized, so callers keep the string vector beside the result.
std::vector<char*> c_strings(std::vector<std::string>& items) {
    std::vector<char*> out;
    for (auto& s : items) {
        out.push_back(s.data());
    }
    out.push_back(nullptr);
    return out;
}

/// Starts `argv` with `env` added to the process's environment; gives its pid
/// and, when asked, the write end of its standard input.
pid_t spawn(std::vector<std::string> argv, const std::vector<std::string>& env,
            int* stdin_fd = nullptr) {
    // Splits each entry at its first '=', so a value may itself contain '='. Entries override
    // variables of the same name in the copied environment.
    char** envp = g_get_environ();
    for (const auto& kv : env) {
        const auto eq = kv.find('=');
        envp = g_environ_setenv(envp, kv.substr(0, eq).c_str(), kv.substr(eq + 1).c_str(), TRUE);
    }
    auto args = c_strings(argv);
    GPid pid = 0;
    GError* error = nullptr;
    // DO_NOT_REAP_CHILD leaves an exited child for stop's waitpid to collect. A null stdin_fd asks
    // for no stdin pipe.
    const gboolean ok = g_spawn_async_with_pipes(
        nullptr, args.data(), envp,
        static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                 G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
        nullptr, nullptr, &pid, stdin_fd, nullptr, nullptr, &error);
    g_strfreev(envp);
    // The GError text is copied before the error is freed. A missing program therefore throws out
    // of the caller's constructor.
    if (!ok) {
        std::string message = error->message;
        g_error_free(error);
        throw std::runtime_error(message);
    }
    return pid;
}

// A pid of -1 means nothing was started, and it is skipped. Otherwise SIGTERM is sent, then the
// call blocks until the child has exited and is reaped.
void stop(pid_t pid) {
    if (pid > 0) {
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
}

} // namespace

PrivateBus::PrivateBus(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    const std::filesystem::path socket = dir / "bus";
    const std::filesystem::path config = dir / "bus.conf";
    std::ofstream(config)
        << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=)"
        << socket.string() << R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
    // --nofork keeps the daemon in the spawned process, so the pid that stop signals is the daemon
    // itself.
    pid_ =
        spawn({"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--nopidfile"}, {});
    address_ = "unix:path=" + socket.string();
    // Polls up to 200 × 25 ms = 5 s for the socket. If the socket never appears, construction
    // still finishes and later calls fail instead.
    for (int i = 0; i < 200 && !std::filesystem::exists(socket); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    // The variable is set before g_bus_get_sync, so the shared connection opened below goes to
    // this bus.
    g_setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), TRUE);
    // The shared connection would otherwise end the process when the bus stops.
    if (GDBusConnection* shared = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        g_dbus_connection_set_exit_on_close(shared, FALSE);
        g_object_unref(shared);
    }
}

PrivateBus::~PrivateBus() {
    stop(pid_);
}

// Returns -1 when dbus-send could not be run at all and 1 when it exited with failure, such as an
// error reply. Otherwise it returns 0 when the printed reply contains "boolean true" and 2 when it
// does not.
int PrivateBus::send(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {"dbus-send", "--bus=" + address_, "--print-reply"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto c_args = c_strings(argv);
    gchar* out = nullptr;
    gint status = 0;
    if (!g_spawn_sync(nullptr, c_args.data(), nullptr,
                      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL),
                      nullptr, nullptr, &out, nullptr, &status, nullptr)) {
        return -1;
    }
    const bool yes = out != nullptr && std::string(out).find("boolean true") != std::string::npos;
    g_free(out);
    // A failed exit wins even if "boolean true" was printed.
    if (!g_spawn_check_wait_status(status, nullptr)) {
        return 1;
    }
    return yes ? 0 : 2; // 2: answered, but not "true"
}

// Polls NameHasOwner 400 times at 25 ms intervals, plus the run time of each dbus-send. It stops
// at the first true reply.
bool PrivateBus::wait_for_owner(const std::string& name) const {
    for (int i = 0; i < 400; ++i) {
        if (send({"--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                  "org.freedesktop.DBus.NameHasOwner", "string:" + name}) == 0) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

PrivateKeyring::PrivateKeyring(const PrivateBus& bus, const std::filesystem::path& dir)
    : bus_(bus) {
    // The run folder is limited to its owner before the daemon gets it as XDG_RUNTIME_DIR.
    std::filesystem::create_directories(dir / "run");
    std::filesystem::permissions(dir / "run", std::filesystem::perms::owner_all);
    int in = -1;
    pid_ = spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
                 {"DBUS_SESSION_BUS_ADDRESS=" + bus.address(), "HOME=" + dir.string(),
                  "XDG_DATA_HOME=" + (dir / "data").string(),
                  "XDG_RUNTIME_DIR=" + (dir / "run").string()},
                 &in);
    // The password differs between test processes that run at the same time.
    const std::string password = "test-password-" + std::to_string(::getpid());
    [[maybe_unused]] const ssize_t n = ::write(in, password.data(), password.size());
    ::close(in); // no line break: it would become part of the password
    // A false ready_ still leaves the daemon running until destruction.
    ready_ = bus.wait_for_owner("org.freedesktop.secrets");
}

PrivateKeyring::~PrivateKeyring() {
    stop(pid_);
}

// A successful Lock reply yields 2 from send; an error reply yields 1.
bool PrivateKeyring::lock() const {
    // The reply carries no boolean: a status of 2 means the call was answered.
    return bus_.send({"--dest=org.freedesktop.secrets", "/org/freedesktop/secrets",
                      "org.freedesktop.Secret.Service.Lock",
                      "array:objpath:/org/freedesktop/secrets/collection/login"}) == 2;
}

} // namespace vantrel::test_support
