// Whether the system tray shows our tray item, asked of the StatusNotifierWatcher:
// -1 when no item of ours is registered (or there is no watcher to register
// with), 1 when it is registered but no tray host shows items, 0 otherwise.

#include "libs/base/gobject_ptr.h"
#include "native/zn.h"

#include <gio/gio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::native {

using base::GObjectPtr;
using base::GVariantPtr;

namespace {

// Bus name and object path of the watcher whose properties are read.
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
// Each D-Bus call below waits at most this long.
constexpr int kTimeoutMs = 2000;

// Reads one watcher property through Properties.Get and unwraps the (v) reply. It returns null on
// any failure; NO_AUTO_START keeps the bus from launching a watcher.
GVariantPtr watcher_property(GDBusConnection* bus, const char* name) {
    GVariantPtr reply(g_dbus_connection_call_sync(
        bus, kWatcher, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kWatcher, name), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, kTimeoutMs, nullptr, nullptr));
    if (!reply) {
        return nullptr;
    }
    GVariantPtr boxed(g_variant_get_child_value(reply.get(), 0));
    return GVariantPtr(g_variant_get_variant(boxed.get()));
}

// Asks the bus daemon which process owns a name; nullopt when the call fails, for example because
// the name has gone.
std::optional<guint32> connection_pid(GDBusConnection* bus, const std::string& name) {
    GVariantPtr reply(g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetConnectionUnixProcessID", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, nullptr, nullptr));
    if (!reply) {
        return std::nullopt;
    }
    guint32 pid = 0;
    g_variant_get(reply.get(), "(u)", &pid);
    return pid;
}

// An entry is "busname/object/path" or a bare bus name; ours when the
// connection behind the bus name belongs to this process.
bool is_own_item(GDBusConnection* bus, const std::string& entry) {
    // Keeps the text before the first '/': ":1.42/StatusNotifierItem" gives ":1.42", while an
    // entry starting with '/' gives an empty name and is not ours.
    std::string name = entry.substr(0, entry.find('/'));
    if (name.empty()) {
        return false;
    }
    auto pid = connection_pid(bus, name);
    return pid && static_cast<pid_t>(*pid) == getpid();
}

// Formats the list for debug output, for example {"a", "b"} as "[a, b]".
std::string list_text(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        out += (i == 0 ? "" : ", ") + items[i];
    }
    return out + "]";
}

// Keeps the registered items owned by this process. The host property is read only when the item
// list was readable.
int32_t probe() {
    // Any value of this variable, even an empty one, turns on the stderr trace.
    const bool debug = std::getenv("VANTREL_DEBUG_MENUBAR") != nullptr;
    GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    std::vector<std::string> ours;
    std::optional<bool> host;
    // With no session bus, ours stays empty and the result is ZN_TRAY_NO_ITEM.
    if (bus) {
        if (GVariantPtr items = watcher_property(bus.get(), "RegisteredStatusNotifierItems");
            items && g_variant_is_of_type(items.get(), G_VARIANT_TYPE("as"))) {
            GVariantIter iter;
            g_variant_iter_init(&iter, items.get());
            const gchar* entry = nullptr;
            while (g_variant_iter_next(&iter, "&s", &entry)) {
                if (is_own_item(bus.get(), entry)) {
                    ours.emplace_back(entry);
                }
            }
            if (GVariantPtr h = watcher_property(bus.get(), "IsStatusNotifierHostRegistered");
                h && g_variant_is_of_type(h.get(), G_VARIANT_TYPE_BOOLEAN)) {
                host = g_variant_get_boolean(h.get()) != FALSE;
            }
        }
    }
    if (debug) {
        std::fprintf(stderr, "[vantrel] system tray: %zu status item(s): %s\n", ours.size(),
                     list_text(ours).c_str());
    }
    // Without an item of ours, host registration is irrelevant.
    if (ours.empty()) {
        return ZN_TRAY_NO_ITEM;
    }
    if (debug) {
        std::fprintf(stderr, "[vantrel] system tray: tray host %s\n",
                     host.value_or(false) ? "registered" : "missing");
    }
    // A missing or unreadable host property counts as no host, so the item is reported hidden.
    return host.value_or(false) ? ZN_TRAY_VISIBLE : ZN_TRAY_HIDDEN;
}

} // namespace
} // namespace vantrel::native

// C entry point that returns probe's result code unchanged.
extern "C" int32_t zn_status_item_hidden(void) {
    return vantrel::native::probe();
}
