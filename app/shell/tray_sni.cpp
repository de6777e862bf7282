/*
 * Publishes a tray icon on the session bus as a StatusNotifierItem with a dbusmenu menu, plus the
 * pure helpers that build its shortcut keys and image. create builds the menu tree, exports it at
 * kMenuPath, registers the item object at kItemPath, takes a per-process bus name and registers
 * with any StatusNotifierWatcher that appears. All live state sits in Impl: the setters find
 * entries in its id map and change dbusmenu properties, and set_recording makes hosts reread
 * IconPixmap. Menu clicks come back through on_item_activated as entry ids.
 */
#include "app/shell/tray_sni.h"

#include "libs/base/gobject_ptr.h"

#include <gio/gio.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

#include <unistd.h>

#include <cctype>
#include <cmath>
#include <map>

namespace vantrel::shell {

namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";

// Introspection data for the single interface exported at kItemPath; every property is read-only,
// so the vtable has no setter, and create registers interfaces[0] from it.
constexpr const char* kItemXml = R"XML(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)XML";

using base::ErrorSlot;
using base::GObjectPtr;

} // namespace

// Its address is the user data for property reads, item activations and the watcher callback, so
// the destructor releases each bus registration it holds.
struct StatusNotifierTray::Impl {
    ClickHandler on_click;
    GObjectPtr<DbusmenuServer> server;
    GObjectPtr<DbusmenuMenuitem> root;
    // Holds the non-separator top-level entries from create, keyed by id; a later entry with the
    // same id replaces the earlier one here. Children added by set_submenu are not entered.
    std::map<std::string, DbusmenuMenuitem*> items; // owned by the root's tree
    std::string bus_name;
    // Each id stays zero until its registration succeeds, so teardown releases only what was set
    // up.
    guint owner_id = 0;
    guint watch_id = 0;
    guint object_id = 0;
    GDBusConnection* connection = nullptr; // borrowed from the name owner
    GDBusNodeInfo* node = nullptr;
    bool recording = false;

    // Also runs when create fails partway, because impl is dropped on every early return. The
    // watch is stopped first so its callback, which uses this object, is not called during
    // teardown; the dbusmenu members are released after this body.
    ~Impl() {
        if (watch_id) {
            g_bus_unwatch_name(watch_id);
        }
        if (object_id && connection) {
            g_dbus_connection_unregister_object(connection, object_id);
        }
        if (owner_id) {
            g_bus_unown_name(owner_id);
        }
        if (node) {
            g_dbus_node_info_unref(node);
        }
    }

    // Null for an unknown id, which every setter turns into a "no menu item" error.
    DbusmenuMenuitem* item(const std::string& id) const {
        auto it = items.find(id);
        return it == items.end() ? nullptr : it->second;
    }

    // Builds the pixmap list, an array of (width, height, bytes) holding one square image rendered
    // from the current recording flag on every call.
    GVariant* pixmap_variant() const {
        auto px = tray_pixmap(recording);
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
        GVariant* bytes =
            g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, px.data(), px.size(), sizeof(guchar));
        g_variant_builder_add(&b, "(ii@ay)", kTrayIconSize, kTrayIconSize, bytes);
        return g_variant_builder_end(&b);
    }

    // Sends an argument-less signal to no particular destination, and does nothing before create
    // has a connection; hosts answer NewIcon by reading IconPixmap again.
    void emit(const char* signal) {
        if (connection) {
            g_dbus_connection_emit_signal(connection, nullptr, kItemPath,
                                          "org.kde.StatusNotifierItem", signal, nullptr, nullptr);
        }
    }

    // Asks the watcher that owns the name to list this item under bus_name; the call has the
    // default timeout and no reply handler, so its reply is not read.
    void register_with_watcher(GDBusConnection* conn, const char* watcher_owner) {
        g_dbus_connection_call(conn, watcher_owner, "/StatusNotifierWatcher",
                               "org.kde.StatusNotifierWatcher", "RegisterStatusNotifierItem",
                               g_variant_new("(s)", bus_name.c_str()), nullptr,
                               G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    }
};

namespace {

// Answers property reads with fixed values, except IconPixmap, which depends on impl; a name not
// listed yields a null result.
GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                       const gchar* name, GError**, gpointer data) {
    auto* impl = static_cast<StatusNotifierTray::Impl*>(data);
    std::string p = name;
    if (p == "Category") {
        return g_variant_new_string("ApplicationStatus");
    }
    if (p == "Id") {
        return g_variant_new_string(tray::kTrayIconId);
    }
    if (p == "Title") {
        return g_variant_new_string(tray::kTrayTooltip);
    }
    if (p == "Status") {
        return g_variant_new_string("Active");
    }
    if (p == "WindowId") {
        return g_variant_new_int32(0);
    }
    if (p == "IconName" || p == "OverlayIconName" || p == "AttentionIconName") {
        return g_variant_new_string("");
    }
    if (p == "IconPixmap") {
        return impl->pixmap_variant();
    }
    // The tuple is icon name, icon pixmaps, title and description; only the title is filled, with
    // the tooltip text.
    if (p == "ToolTip") {
        return g_variant_new("(s@a(iiay)ss)", "",
                             g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                             tray::kTrayTooltip, "");
    }
    // Marks the item as primarily a menu, in line with method_call ignoring clicks on the icon.
    if (p == "ItemIsMenu") {
        return g_variant_new_boolean(TRUE);
    }
    if (p == "Menu") {
        return g_variant_new_object_path(kMenuPath);
    }
    return nullptr;
}

// Clicks and scrolls on the icon itself do nothing: the host opens the menu.
void method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                 GVariant*, GDBusMethodInvocation* invocation, gpointer) {
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

// Method and property handlers with no setter, since every property is read-only; the last member
// is padding.
const GDBusInterfaceVTable kVTable = {method_call, get_property, nullptr, {}};

void on_item_activated(DbusmenuMenuitem* mi, guint, gpointer data) {
    auto* impl = static_cast<StatusNotifierTray::Impl*>(data);
    for (const auto& [id, item] : impl->items) {
        if (item == mi) {
            if (impl->on_click) {
                impl->on_click(id);
            }
            return;
        }
    }
    // A display entry carries its id as a property of its own.
    const gchar* id = dbusmenu_menuitem_property_get(mi, "vantrel-id");
    // Reached by submenu children from set_submenu, which are not in items: a child created with
    // id "mic-2" calls on_click("mic-2"). A top-level item found above never gets here, even
    // without a handler.
    if (id && impl->on_click) {
        impl->on_click(id);
    }
}

// Wraps one key combination in the dbusmenu shortcut shape, a list of key lists: "Ctrl+Q" becomes
// [["Control", "Q"]], and an empty accelerator gives [[]].
GVariant* shortcut_variant(const std::string& accel) {
    GVariantBuilder outer;
    g_variant_builder_init(&outer, G_VARIANT_TYPE("aas"));
    GVariantBuilder inner;
    g_variant_builder_init(&inner, G_VARIANT_TYPE("as"));
    for (const auto& k : shortcut_keys(accel)) {
        g_variant_builder_add(&inner, "s", k.c_str());
    }
    g_variant_builder_add_value(&outer, g_variant_builder_end(&inner));
    return g_variant_builder_end(&outer);
}

} // namespace

// Splits on '+' and maps each part before the last to a modifier name, ignoring case, so
// "control+alt+Digit5" gives Control, Alt, 5. The final part keeps its own spelling, except that
// "Key" or "Digit" followed by exactly one character loses that case-sensitive prefix. Unknown
// words pass through unchanged.
std::vector<std::string> shortcut_keys(const std::string& accelerator) {
    auto lower = [](std::string t) {
        for (char& c : t) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        return t;
    };
    std::vector<std::string> out;
    std::size_t start = 0;
    // "<=" lets the text after the last '+' be read; empty parts, as from "" or "Ctrl++", are
    // dropped, so "" gives an empty list.
    while (start <= accelerator.size()) {
        auto end = accelerator.find('+', start);
        if (end == std::string::npos) {
            end = accelerator.size();
        }
        std::string part = accelerator.substr(start, end - start);
        std::string l = lower(part);
        // Also true for the only part of a string without '+', so a lone "Shift" stays "Shift" and
        // a lone "KeyA" becomes "A".
        bool last = end == accelerator.size();
        if (!last &&
            (l == "cmdorctrl" || l == "commandorcontrol" || l == "ctrl" || l == "control")) {
            part = "Control";
        } else if (!last && (l == "cmd" || l == "command" || l == "super" || l == "meta")) {
            part = "Super";
        } else if (!last && (l == "option" || l == "alt")) {
            part = "Alt";
        } else if (!last && l == "shift") {
            part = "Shift";
        } else if (last && part.size() == 4 && part.starts_with("Key")) {
            part = part.substr(3); // KeyboardEvent codes: "KeyH" -> "H"
        } else if (last && part.size() == 6 && part.starts_with("Digit")) {
            part = part.substr(5);
        }
        if (!part.empty()) {
            out.push_back(part);
        }
        start = end + 1;
    }
    return out;
}

// Fills an n by n image of four bytes per pixel, alpha first and colour left at zero, so the glyph
// is black at the chosen strength.
std::vector<unsigned char> tray_pixmap(bool recording) {
    // A ring with a dot: the same glyph in both images, faint when idle.
    const int n = kTrayIconSize;
    const double c = (n - 1) / 2.0;
    const double max_alpha = recording ? 255.0 : 115.0;
    std::vector<unsigned char> px(std::size_t(n * n * 4), 0);
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            double d = std::hypot(x - c, y - c);
            double cover = 0;
            // Distances are in pixels from the centre: a solid dot to radius 8 with a one-pixel
            // linear edge, and a ring solid from 15 to 19 with one-pixel edges on both sides. At d
            // = 8.5 cover is 0.5, giving alpha 128 when recording and 58 when idle.
            if (d <= 8.0) {
                cover = 1;
            } else if (d <= 9.0) {
                cover = 9.0 - d;
            } else if (d >= 15.0 && d <= 19.0) {
                cover = 1;
            } else if (d > 14.0 && d < 15.0) {
                cover = d - 14.0;
            } else if (d > 19.0 && d < 20.0) {
                cover = 20.0 - d;
            }
            auto* p = &px[std::size_t((y * n + x) * 4)];
            p[0] = static_cast<unsigned char>(std::lround(cover * max_alpha)); // A, then R G B = 0
        }
    }
    return px;
}

StatusNotifierTray::StatusNotifierTray(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
StatusNotifierTray::~StatusNotifierTray() = default;

// Every failure returns an error string and drops impl, whose destructor undoes whatever was
// registered so far. The tree is built before the server so that kMenuPath exports a complete
// root.
std::expected<std::unique_ptr<StatusNotifierTray>, std::string>
StatusNotifierTray::create(const std::vector<tray::MenuEntry>& entries, ClickHandler on_click) {
    auto impl = std::make_unique<Impl>();
    impl->on_click = std::move(on_click);
    impl->root.reset(dbusmenu_menuitem_new());
    if (!impl->root) {
        return std::unexpected(std::string("the menu could not be created"));
    }
    // Separators get only their type; every other entry gets its label, enabled state, id as
    // "vantrel-id", an optional shortcut and, for submenus, the child-display flag, and is kept in
    // items with an activation handler bound to impl.
    for (const auto& e : entries) {
        DbusmenuMenuitem* mi = dbusmenu_menuitem_new();
        if (!mi) {
            return std::unexpected(std::string("a menu item could not be created"));
        }
        if (e.type == tray::EntryType::Separator) {
            dbusmenu_menuitem_property_set(mi, DBUSMENU_MENUITEM_PROP_TYPE, "separator");
        } else {
            dbusmenu_menuitem_property_set(mi, DBUSMENU_MENUITEM_PROP_LABEL, e.text.c_str());
            dbusmenu_menuitem_property_set_bool(mi, DBUSMENU_MENUITEM_PROP_ENABLED, e.enabled);
            dbusmenu_menuitem_property_set(mi, "vantrel-id", e.id.c_str());
            if (e.accelerator) {
                dbusmenu_menuitem_property_set_variant(mi, DBUSMENU_MENUITEM_PROP_SHORTCUT,
                                                       shortcut_variant(*e.accelerator));
            }
            if (e.type == tray::EntryType::Submenu) {
                dbusmenu_menuitem_property_set(mi, DBUSMENU_MENUITEM_PROP_CHILD_DISPLAY,
                                               DBUSMENU_MENUITEM_CHILD_DISPLAY_SUBMENU);
            }
            impl->items[e.id] = mi;
            g_signal_connect(mi, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                             G_CALLBACK(on_item_activated), impl.get());
        }
        dbusmenu_menuitem_child_append(impl->root.get(), mi);
        g_object_unref(mi); // the root holds it now
    }
    impl->server.reset(dbusmenu_server_new(kMenuPath));
    if (!impl->server) {
        return std::unexpected(std::string("the menu could not be put on the session bus"));
    }
    dbusmenu_server_set_root(impl->server.get(), impl->root.get());

    ErrorSlot xml_error;
    impl->node = g_dbus_node_info_new_for_xml(kItemXml, xml_error.out());
    if (!impl->node) {
        return std::unexpected(
            std::string(xml_error ? xml_error.message() : "bad interface description"));
    }
    ErrorSlot bus_error;
    GDBusConnection* conn = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, bus_error.out());
    if (!conn) {
        return std::unexpected("the tray icon could not be created (" +
                               std::string(bus_error ? bus_error.message() : "no session bus") +
                               ")");
    }
    impl->connection = conn; // the bus singleton lives for the process
    ErrorSlot register_error;
    // The vtable handlers receive impl.get(); that address stays valid after impl moves into the
    // tray, because only the unique_ptr moves.
    impl->object_id =
        g_dbus_connection_register_object(conn, kItemPath, impl->node->interfaces[0], &kVTable,
                                          impl.get(), nullptr, register_error.out());
    if (!impl->object_id) {
        return std::unexpected(
            "the tray icon could not be created (" +
            std::string(register_error ? register_error.message() : "object path taken") + ")");
    }
    // Derived from the process id, so pid 4242 gives "org.kde.StatusNotifierItem-4242-1"; the name
    // is owned without callbacks, so gaining or losing it is not observed.
    impl->bus_name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
    impl->owner_id =
        g_bus_own_name_on_connection(conn, impl->bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                     nullptr, nullptr, nullptr, nullptr);
    // The appeared callback runs whenever a watcher takes the name, including one that starts
    // after this call, and the item registers each time.
    impl->watch_id = g_bus_watch_name_on_connection(
        conn, "org.kde.StatusNotifierWatcher", G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection* c, const gchar*, const gchar* owner, gpointer data) {
            static_cast<Impl*>(data)->register_with_watcher(c, owner);
        },
        nullptr, impl.get(), nullptr);
    return std::unique_ptr<StatusNotifierTray>(new StatusNotifierTray(std::move(impl)));
}

// Only entries in items can be changed; the dbusmenu server publishes the new label to hosts.
std::expected<void, std::string> StatusNotifierTray::set_text(const std::string& id,
                                                              const std::string& text) {
    auto* mi = impl_->item(id);
    if (!mi) {
        return std::unexpected("no menu item " + id);
    }
    dbusmenu_menuitem_property_set(mi, DBUSMENU_MENUITEM_PROP_LABEL, text.c_str());
    return {};
}

std::expected<void, std::string> StatusNotifierTray::set_enabled(const std::string& id,
                                                                 bool enabled) {
    auto* mi = impl_->item(id);
    if (!mi) {
        return std::unexpected("no menu item " + id);
    }
    dbusmenu_menuitem_property_set_bool(mi, DBUSMENU_MENUITEM_PROP_ENABLED, enabled);
    return {};
}

// A missing accelerator removes the shortcut property instead of setting an empty one.
std::expected<void, std::string>
StatusNotifierTray::set_accelerator(const std::string& id,
                                    const std::optional<std::string>& accel) {
    auto* mi = impl_->item(id);
    if (!mi) {
        return std::unexpected("no menu item " + id);
    }
    if (accel) {
        dbusmenu_menuitem_property_set_variant(mi, DBUSMENU_MENUITEM_PROP_SHORTCUT,
                                               shortcut_variant(*accel));
    } else {
        dbusmenu_menuitem_property_remove(mi, DBUSMENU_MENUITEM_PROP_SHORTCUT);
    }
    return {};
}

std::expected<std::string, std::string> StatusNotifierTray::text(const std::string& id) const {
    auto* mi = impl_->item(id);
    if (!mi) {
        return std::unexpected("no menu item " + id);
    }
    const gchar* t = dbusmenu_menuitem_property_get(mi, DBUSMENU_MENUITEM_PROP_LABEL);
    return std::string(t ? t : "");
}

// An unchanged value returns early, so hosts are told to reread the image only when it differs.
void StatusNotifierTray::set_recording(bool recording) {
    if (impl_->recording == recording) {
        return;
    }
    impl_->recording = recording;
    impl_->emit("NewIcon");
}

// Replaces every child of the entry named by id: the old children are detached and released, then
// each (id, text, checked, enabled) tuple becomes a radio item. These children are not entered in
// items, so the setters cannot reach them, and their clicks resolve through "vantrel-id". An empty
// list leaves the submenu empty.
std::expected<void, std::string> StatusNotifierTray::set_submenu(
    const std::string& id,
    const std::vector<std::tuple<std::string, std::string, bool, bool>>& entries) {
    auto* parent = impl_->item(id);
    if (!parent) {
        return std::unexpected("no menu item " + id);
    }
    GList* old = dbusmenu_menuitem_take_children(parent);
    g_list_free_full(old, g_object_unref);
    for (const auto& [child_id, text, checked, enabled] : entries) {
        DbusmenuMenuitem* mi = dbusmenu_menuitem_new();
        dbusmenu_menuitem_property_set(mi, DBUSMENU_MENUITEM_PROP_LABEL, text.c_str());
        dbusmenu_menuitem_property_set(mi, "vantrel-id", child_id.c_str());
        dbusmenu_menuitem_property_set_bool(mi, DBUSMENU_MENUITEM_PROP_ENABLED, enabled);
        dbusmenu_menuitem_property_set(mi, DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE,
                                       DBUSMENU_MENUITEM_TOGGLE_RADIO);
        dbusmenu_menuitem_property_set_int(mi, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
                                           checked ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED
                                                   : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
        g_signal_connect(mi, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_item_activated),
                         impl_.get());
        dbusmenu_menuitem_child_append(parent, mi);
        g_object_unref(mi);
    }
    return {};
}

} // namespace vantrel::shell
