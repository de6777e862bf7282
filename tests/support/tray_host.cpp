/*
 * Runs a fake StatusNotifierWatcher on its own thread and GLib main context, so item registrations
 * are answered while the test thread blocks. The constructor starts the thread and waits until it
 * has connected and tried to take the watcher name. The first item to register is remembered under
 * a mutex and announced through a condition variable. Test-side queries go back to that item's
 * connection with synchronous D-Bus calls: Properties.Get for the icon and the menu path, then
 * dbusmenu GetLayout and Event for the menu, giving empty results when no item registered or a
 * call fails.
 */
#include "tests/support/tray_host.h"

#include <gio/gio.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace vantrel::test {

namespace {

// Introspection data for the one interface served at /StatusNotifierWatcher; run() registers its
// first interface.
constexpr const char* kWatcherXml = R"XML(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  </interface>
</node>)XML";

} // namespace

// State shared between the worker thread, which runs the loop and the handlers, and the test
// thread; `mu` guards started, owns_name and the item names.
struct FakeTrayHost::Impl {
    std::string address;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    GDBusConnection* connection = nullptr;
    std::thread thread;
    mutable std::mutex mu;
    std::condition_variable cv;
    bool started = false;
    bool owns_name = false;
    std::string item_service; // bus name of the item
    std::string item_sender;  // unique name of its connection

    // Runs on the worker thread for every incoming call on the watcher object.
    static void method_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                            const gchar* method, GVariant* params, GDBusMethodInvocation* inv,
                            gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (std::string(method) == "RegisterStatusNotifierItem") {
            const gchar* service = nullptr;
            g_variant_get(params, "(&s)", &service);
            std::lock_guard lock(self->mu);
            // Only the first registration is kept; later ones are answered but ignored.
            if (self->item_service.empty()) {
                self->item_service = service;
                self->item_sender = sender;
            }
            self->cv.notify_all();
        }
        // Every method, known or not, gets an empty reply.
        g_dbus_method_invocation_return_value(inv, nullptr);
    }

    static GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                  const gchar* name, GError**, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        std::string p = name;
        if (p == "RegisteredStatusNotifierItems") {
            std::lock_guard lock(self->mu);
            const gchar* items[] = {self->item_service.c_str(), nullptr};
            // The array holds the single item name, or is empty (length 0) before any item
            // registered.
            return g_variant_new_strv(items, self->item_service.empty() ? 0 : 1);
        }
        if (p == "IsStatusNotifierHostRegistered") {
            return g_variant_new_boolean(TRUE);
        }
        // ProtocolVersion, and any other name, reads as 0.
        return g_variant_new_int32(0);
    }

    void run() {
        // Makes the new context this thread's default, so the object registered below has its
        // handlers called from this thread's loop.
        g_main_context_push_thread_default(context);
        GError* error = nullptr;
        connection = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        // Stays false if the connection or the name request fails; the waiting constructor is
        // released either way.
        bool owned = false;
        if (connection) {
            GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
            static const GDBusInterfaceVTable vtable = {method_call, get_property, nullptr, {}};
            // The object is registered before the name is requested, so a call that arrives as
            // soon as the name is ours finds it.
            g_dbus_connection_register_object(connection, "/StatusNotifierWatcher",
                                              node->interfaces[0], &vtable, this, nullptr, nullptr);
            g_dbus_node_info_unref(node);
            GVariant* r = g_dbus_connection_call_sync(
                connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "RequestName",
                g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u /* do not queue */),
                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
            if (r) {
                guint32 result = 0;
                g_variant_get(r, "(u)", &result);
                // Only a reply of 1 (primary owner) counts as owning the name.
                owned = result == 1;
                g_variant_unref(r);
            }
        }
        g_clear_error(&error);
        {
            std::lock_guard lock(mu);
            started = true;
            owns_name = owned;
        }
        cv.notify_all();
        // Blocks until the destructor quits the loop.
        g_main_loop_run(loop);
        g_main_context_pop_thread_default(context);
    }

    // Calls a method on the registered item's connection with a 5 s limit; returns the reply,
    // which the caller must unref, or null.
    GVariant* call(const std::string& path, const char* iface, const char* method, GVariant* params,
                   const GVariantType* reply) {
        std::string dest;
        {
            std::lock_guard lock(mu);
            // The unique name is used rather than the registered service, so calls reach the
            // connection that registered.
            dest = item_sender;
        }
        if (!connection || dest.empty()) {
            if (params) {
                // The call never happens, so the floating `params` is sunk and freed here instead
                // of being consumed by the call.
                g_variant_unref(g_variant_ref_sink(params));
            }
            return nullptr;
        }
        return g_dbus_connection_call_sync(connection, dest.c_str(), path.c_str(), iface, method,
                                           params, reply, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                                           nullptr);
    }

    GVariant* property(const char* name) {
        GVariant* r =
            call("/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                 g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), G_VARIANT_TYPE("(v)"));
        if (!r) {
            return nullptr;
        }
        GVariant* inner = nullptr;
        // Unwraps the variant from the (v) reply; the caller owns the inner value.
        g_variant_get(r, "(v)", &inner);
        g_variant_unref(r);
        return inner;
    }

    // The object path the item gives in its Menu property; empty when there is no item or the call
    // fails.
    std::string menu_path() {
        GVariant* v = property("Menu");
        if (!v) {
            return {};
        }
        std::string path = g_variant_get_string(v, nullptr);
        g_variant_unref(v);
        return path;
    }
};

FakeTrayHost::FakeTrayHost(const std::string& address) : impl_(std::make_unique<Impl>()) {
    impl_->address = address;
    impl_->context = g_main_context_new();
    impl_->loop = g_main_loop_new(impl_->context, FALSE);
    impl_->thread = std::thread([this] { impl_->run(); });
    std::unique_lock lock(impl_->mu);
    // Waits for run() to have tried connecting and taking the name, so ready() answers at once
    // after construction.
    impl_->cv.wait(lock, [&] { return impl_->started; });
}

FakeTrayHost::~FakeTrayHost() {
    // The loop is stopped and the thread joined before the connection is closed, so no handler
    // runs during teardown.
    g_main_loop_quit(impl_->loop);
    impl_->thread.join();
    if (impl_->connection) {
        g_dbus_connection_close_sync(impl_->connection, nullptr, nullptr);
        g_object_unref(impl_->connection);
    }
    g_main_loop_unref(impl_->loop);
    g_main_context_unref(impl_->context);
}

bool FakeTrayHost::ready() const {
    std::lock_guard lock(impl_->mu);
    return impl_->owns_name;
}

std::optional<std::string> FakeTrayHost::wait_for_item(std::chrono::milliseconds timeout) {
    std::unique_lock lock(impl_->mu);
    // Returns at once if an item registered before the call; otherwise method_call's notify wakes
    // the wait.
    if (!impl_->cv.wait_for(lock, timeout, [&] { return !impl_->item_service.empty(); })) {
        return std::nullopt;
    }
    return impl_->item_service;
}

std::optional<std::string> FakeTrayHost::item_property(const std::string& name) {
    GVariant* v = impl_->property(name.c_str());
    if (!v) {
        return std::nullopt;
    }
    // Prints without type annotations, so a string property comes out quoted.
    gchar* text = g_variant_print(v, FALSE);
    std::string out = text;
    g_free(text);
    g_variant_unref(v);
    return out;
}

std::optional<std::tuple<int, int, std::size_t>> FakeTrayHost::icon_pixmap() {
    GVariant* v = impl_->property("IconPixmap");
    if (!v) {
        return std::nullopt;
    }
    std::optional<std::tuple<int, int, std::size_t>> out;
    // IconPixmap is an array of (width, height, bytes); only the first entry is read, and an empty
    // array gives nothing.
    if (g_variant_n_children(v) > 0) {
        GVariant* first = g_variant_get_child_value(v, 0);
        gint32 w = 0, h = 0;
        GVariant* bytes = nullptr;
        g_variant_get(first, "(ii@ay)", &w, &h, &bytes);
        // For a 22x22 ARGB pixmap the byte count is 22 × 22 × 4 = 1936.
        out = std::make_tuple(int(w), int(h), g_variant_get_size(bytes));
        g_variant_unref(bytes);
        g_variant_unref(first);
    }
    g_variant_unref(v);
    return out;
}

std::vector<unsigned char> FakeTrayHost::icon_pixels() {
    GVariant* v = impl_->property("IconPixmap");
    if (!v) {
        return {};
    }
    std::vector<unsigned char> out;
    if (g_variant_n_children(v) > 0) {
        GVariant* first = g_variant_get_child_value(v, 0);
        // Child 2 of the (iiay) entry is the byte array, copied out as is.
        GVariant* bytes = g_variant_get_child_value(first, 2);
        gsize n = 0;
        const auto* data =
            static_cast<const unsigned char*>(g_variant_get_fixed_array(bytes, &n, sizeof(guchar)));
        out.assign(data, data + n);
        g_variant_unref(bytes);
        g_variant_unref(first);
    }
    g_variant_unref(v);
    return out;
}

std::vector<TrayMenuEntry> FakeTrayHost::menu() {
    // Id 0 is the menu's root, so the top level is the root's children.
    return submenu(0);
}

std::vector<TrayMenuEntry> FakeTrayHost::submenu(int id) {
    std::vector<TrayMenuEntry> entries;
    std::string path = impl_->menu_path();
    if (path.empty()) {
        return entries;
    }
    const gchar* none[] = {nullptr};
    // Depth 1 returns only the direct children of `id`, and the empty name list asks for every
    // property.
    GVariant* r =
        impl_->call(path, "com.canonical.dbusmenu", "GetLayout",
                    g_variant_new("(ii^as)", id, 1, none), G_VARIANT_TYPE("(u(ia{sv}av))"));
    if (!r) {
        return entries;
    }
    guint32 revision = 0;
    GVariant* root = nullptr;
    g_variant_get(r, "(u@(ia{sv}av))", &revision, &root);
    // Child 2 of the (ia{sv}av) root is its children, each boxed in a variant.
    GVariant* children = g_variant_get_child_value(root, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
        GVariant* boxed = g_variant_get_child_value(children, i);
        GVariant* child = g_variant_get_variant(boxed);
        TrayMenuEntry e;
        GVariant* props = nullptr;
        GVariant* kids = nullptr;
        g_variant_get(child, "(i@a{sv}@av)", &e.id, &props, &kids);
        GVariantDict dict;
        g_variant_dict_init(&dict, props);
        const gchar* s = nullptr;
        // Missing properties take defaults: type "standard", empty label, enabled, no submenu, no
        // toggle.
        e.type = g_variant_dict_lookup(&dict, "type", "&s", &s) ? s : "standard";
        e.label = g_variant_dict_lookup(&dict, "label", "&s", &s) ? s : "";
        gboolean enabled = TRUE;
        if (g_variant_dict_lookup(&dict, "enabled", "b", &enabled)) {
            e.enabled = enabled;
        }
        // A submenu is shown only when children-display is exactly "submenu".
        e.submenu = g_variant_dict_lookup(&dict, "children-display", "&s", &s) &&
                    std::string(s) == "submenu";
        e.toggle_type = g_variant_dict_lookup(&dict, "toggle-type", "&s", &s) ? s : "";
        gint32 toggle_state = 0;
        // Only toggle-state 1 counts as checked; 0, -1 or a missing value give false.
        e.checked =
            g_variant_dict_lookup(&dict, "toggle-state", "i", &toggle_state) && toggle_state == 1;
        GVariant* shortcut = g_variant_dict_lookup_value(&dict, "shortcut", G_VARIANT_TYPE("aas"));
        // Only the first key combination of the shortcut list is kept.
        if (shortcut && g_variant_n_children(shortcut) > 0) {
            GVariant* combo = g_variant_get_child_value(shortcut, 0);
            for (gsize k = 0; k < g_variant_n_children(combo); ++k) {
                GVariant* key = g_variant_get_child_value(combo, k);
                e.shortcut.push_back(g_variant_get_string(key, nullptr));
                g_variant_unref(key);
            }
            g_variant_unref(combo);
        }
        if (shortcut) {
            g_variant_unref(shortcut);
        }
        g_variant_dict_clear(&dict);
        g_variant_unref(props);
        g_variant_unref(kids);
        g_variant_unref(child);
        g_variant_unref(boxed);
        entries.push_back(e);
    }
    g_variant_unref(children);
    g_variant_unref(root);
    g_variant_unref(r);
    return entries;
}

bool FakeTrayHost::click(int id) {
    std::string path = impl_->menu_path();
    if (path.empty()) {
        return false;
    }
    // Sends Event(id, "clicked", int32 0, timestamp 0); a null reply type accepts any reply.
    GVariant* r =
        impl_->call(path, "com.canonical.dbusmenu", "Event",
                    g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr);
    // False when there is no menu path, no registered item or the call fails.
    if (!r) {
        return false;
    }
    g_variant_unref(r);
    return true;
}

} // namespace vantrel::test
