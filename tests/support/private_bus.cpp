/*
 * Runs dbus-daemon as a Child with --nofork, so stopping the Child stops the daemon itself. It
 * reads the address the daemon prints before anything uses the bus. Services::none writes its own
 * config into a temp dir that lives as long as the object. shared() creates one bus per process
 * and makes it the session default. PrivateKeyring starts gnome-keyring-daemon on a given bus and
 * checks for it by polling NameHasOwner through dbus-send.
 */
#include "tests/support/private_bus.h"

#include <gio/gio.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <stdexcept>

namespace vantrel::test {

PrivateBus::PrivateBus(Services services) {
    if (services == Services::standard) {
        start("--session");
        return;
    }
    // The temp dir holds both the config and the listening socket, and lives as long as this
    // object.
    config_dir_.emplace("vantrel-bus");
    const auto config = config_dir_->path() / "bus.conf";
    // This config names no service directory, so the bus activates nothing on demand; its policy
    // lets any client own any name and eavesdrop.
    std::ofstream(config)
        << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=)"
        << (config_dir_->path() / "bus").string() << R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
    start("--config-file=" + config.string());
}

PrivateBus::PrivateBus(const std::filesystem::path& config_file) {
    start("--config-file=" + config_file.string());
}

void PrivateBus::start(const std::string& config_option) {
    // --print-address=1 writes the address to standard output, which with_stdout hands to
    // read_line.
    daemon_ = Child({"dbus-daemon", config_option, "--nofork", "--nopidfile", "--print-address=1"},
                    ChildOptions().with_stdout());
    // The daemon prints its address once it listens.
    address_ = daemon_.read_line().value_or("");
    // read_line gives none at the end of output or after its default 20 seconds.
    if (address_.empty()) {
        throw std::runtime_error("the private dbus-daemon gave no address");
    }
}

void PrivateBus::make_default() const {
    g_setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), TRUE);
    // The shared connection would otherwise end the process when the bus stops.
    if (GDBusConnection* shared = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        g_dbus_connection_set_exit_on_close(shared, FALSE);
        g_object_unref(shared);
    }
}

int PrivateBus::send(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {"dbus-send", "--bus=" + address_, "--print-reply"};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto out = run_and_read(argv);
    // run_and_read gives nothing when dbus-send exits with a non-zero status.
    if (!out) {
        return 1;
    }
    // NameHasOwner prints "boolean true" for an owned name, which gives 0; "boolean false" or any
    // other reply gives 2.
    return out->find("boolean true") != std::string::npos ? 0 : 2;
}

bool PrivateBus::wait_for_owner(const std::string& name, std::chrono::milliseconds limit) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    // Checks once even with a zero limit, then retries every 20 ms, starting a new dbus-send
    // process each time.
    do {
        if (send({"--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                  "org.freedesktop.DBus.NameHasOwner", "string:" + name}) == 0) {
            return true;
        }
        ::usleep(20000);
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

PrivateBus& PrivateBus::shared() {
    // Never destroyed: the process's own connection may outlive every test.
    static PrivateBus* bus = [] {
        auto* made = new PrivateBus();
        made->make_default();
        return made;
    }();
    return *bus;
}

PrivateKeyring::PrivateKeyring(const PrivateBus& bus, const std::filesystem::path& dir)
    : bus_(bus) {
    std::filesystem::create_directories(dir / "run");
    // owner_all leaves only the owner's read, write and execute bits (0700) on the runtime
    // directory.
    std::filesystem::permissions(dir / "run", std::filesystem::perms::owner_all);
    // The password arrives on standard input, without a line break: one would
    // become part of it.
    std::random_device random;
    daemon_ = Child({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
                    ChildOptions()
                        .with_env({{"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                                   {"HOME", dir.string()},
                                   {"XDG_DATA_HOME", (dir / "data").string()},
                                   {"XDG_RUNTIME_DIR", (dir / "run").string()}})
                        .with_stdin("test-password-" + std::to_string(random())));
    // Does not throw: a keyring that has not taken the name within 20 seconds leaves ready()
    // false.
    ready_ = bus.wait_for_owner("org.freedesktop.secrets");
}

bool PrivateKeyring::lock() const {
    // The reply carries no boolean: a status of 2 means the call was answered.
    return bus_.send({"--dest=org.freedesktop.secrets", "/org/freedesktop/secrets",
                      "org.freedesktop.Secret.Service.Lock",
                      "array:objpath:/org/freedesktop/secrets/collection/login"}) == 2;
}

} // namespace vantrel::test
