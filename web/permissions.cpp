/*
 * Builds the fixed table of shell operations pages may run, and answers whether a page may run
 * one. groups() lists each area's granted and refused names. build_page_permissions puts every
 * name into the vocabulary and turns each area with granted names into one local-only grant for
 * the windows "main" and "review". allows looks for a grant covering the window and operation,
 * knows checks the vocabulary, and refusal_text words a refusal. Named program commands are judged
 * apart, by page_may_call_commands.
 */
#include "web/permissions.h"

#include <algorithm>

namespace vantrel::web {

namespace {

// One area of shell operations: names pages get, and names the shell knows but refuses.
struct Group {
    const char* identifier;
    std::vector<std::string> granted;
    std::vector<std::string> refused;
};

// The shell's operations by area. The granted ones are read-only or touch
// only what a page owns (its subscriptions, its own window's closing).
std::vector<Group> groups() {
    // Thirteen areas. Four of them (autostart, dialog, global-shortcut, updater) grant nothing and
    // only add names to the vocabulary.
    return {
        {"events", {"event.listen", "event.unlisten", "event.emit", "event.emit_to"}, {}},
        {"app",
         {"app.name", "app.version", "app.identifier", "app.bundle_type", "app.register_listener",
          "app.remove_listener", "app.supports_multiple_windows"},
         {"app.hide", "app.show", "app.exit", "app.restart", "app.set_theme",
          "app.set_dock_visibility", "app.fetch_data_store_identifiers", "app.remove_data_store"}},
        {"image",
         {"image.new", "image.from_bytes", "image.from_path", "image.rgba", "image.size"},
         {}},
        {"menu",
         {"menu.new",
          "menu.append",
          "menu.prepend",
          "menu.insert",
          "menu.remove",
          "menu.remove_at",
          "menu.items",
          "menu.get",
          "menu.popup",
          "menu.create_default",
          "menu.set_as_app_menu",
          "menu.set_as_window_menu",
          "menu.text",
          "menu.set_text",
          "menu.is_enabled",
          "menu.set_enabled",
          "menu.set_accelerator",
          "menu.is_checked",
          "menu.set_checked",
          "menu.set_icon"},
         {}},
        {"tray",
         {"tray.new", "tray.get_by_id", "tray.remove_by_id", "tray.set_icon", "tray.set_menu",
          "tray.set_tooltip", "tray.set_title", "tray.set_visible",
          "tray.set_show_menu_on_left_click"},
         {}},
        {"path",
         {"path.resolve_directory", "path.resolve", "path.normalize", "path.join", "path.dirname",
          "path.extname", "path.basename", "path.is_absolute"},
         {}},
        {"resources", {"resources.close"}, {}},
        {"webview-read",
         {"webview.get_all", "webview.position", "webview.size"},
         {"webview.create", "webview.set_position", "webview.set_size", "webview.set_focus",
          "webview.set_zoom", "webview.reparent", "webview.print", "webview.clear_browsing_data",
          "webview.close"}},
        {"windows-read",
         {"window.get_all",
          "window.scale_factor",
          "window.inner_position",
          "window.outer_position",
          "window.inner_size",
          "window.outer_size",
          "window.is_fullscreen",
          "window.is_minimized",
          "window.is_maximized",
          "window.is_focused",
          "window.is_decorated",
          "window.is_resizable",
          "window.is_maximizable",
          "window.is_minimizable",
          "window.is_closable",
          "window.is_visible",
          "window.is_enabled",
          "window.is_always_on_top",
          "window.title",
          "window.theme",
          "window.current_monitor",
          "window.primary_monitor",
          "window.monitor_from_point",
          "window.available_monitors",
          "window.cursor_position",
          "window.close",
          "window.internal_toggle_maximize"},
         {"window.create",
          "window.show",
          "window.hide",
          "window.set_position",
          "window.set_size",
          "window.set_min_size",
          "window.set_max_size",
          "window.set_resizable",
          "window.minimize",
          "window.unminimize",
          "window.maximize",
          "window.unmaximize",
          "window.toggle_maximize",
          "window.set_fullscreen",
          "window.set_focus",
          "window.set_title",
          "window.set_decorations",
          "window.set_always_on_top",
          "window.set_always_on_bottom",
          "window.set_icon",
          "window.set_skip_taskbar",
          "window.set_cursor_icon",
          "window.set_cursor_position",
          "window.set_ignore_cursor_events",
          "window.start_dragging",
          "window.set_theme",
          "window.set_content_protected",
          "window.set_enabled",
          "window.request_user_attention",
          "window.destroy"}},
        {"autostart", {}, {"autostart.enable", "autostart.disable", "autostart.is_enabled"}},
        {"dialog",
         {},
         {"dialog.open", "dialog.save", "dialog.message", "dialog.ask", "dialog.confirm"}},
        {"global-shortcut",
         {},
         {"global_shortcut.register", "global_shortcut.register_all", "global_shortcut.unregister",
          "global_shortcut.unregister_all", "global_shortcut.is_registered"}},
        {"updater",
         {},
         {"updater.check", "updater.download", "updater.install", "updater.download_and_install"}},
    };
}

// Linear exact-match search, so case and spacing count.
bool contains(const std::vector<std::string>& list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

} // namespace

PagePermissions build_page_permissions() {
    PagePermissions perms;
    // The temporary from groups() lives through the loop, so names may be moved out of it. The
    // granted names are copied into the vocabulary before they are moved into the grant.
    for (auto& group : groups()) {
        perms.vocabulary.insert(perms.vocabulary.end(), group.granted.begin(), group.granted.end());
        perms.vocabulary.insert(perms.vocabulary.end(), group.refused.begin(), group.refused.end());
        // Areas with nothing granted make no grant, so their operations are known but never
        // allowed.
        if (!group.granted.empty()) {
            perms.grants.push_back(Grant{group.identifier,
                                         true,
                                         {std::string(kMainWindow), std::string(kReviewWindow)},
                                         std::move(group.granted)});
        }
    }
    return perms;
}

bool PagePermissions::allows(std::string_view window_label, std::string_view operation,
                             bool own_page) const {
    // True when some grant covers the window and the operation, and the page is the app's own or
    // the grant is not local-only. With the built table every grant is local-only, so own_page
    // false always gives false. allows("main", "window.close", true) is true through windows-read,
    // while "window.hide" gives false.
    return std::any_of(grants.begin(), grants.end(), [&](const Grant& grant) {
        return (own_page || !grant.local_pages_only) && contains(grant.windows, window_label) &&
               contains(grant.operations, operation);
    });
}

bool PagePermissions::knows(std::string_view operation) const {
    // Tells a refused operation from an unknown one: knows("window.hide") is true although no
    // grant allows it.
    return contains(vocabulary, operation);
}

bool page_may_call_commands(std::string_view window_label, bool own_page) {
    // Uses the same two labels as the grants but no table; any other window, or a remote page, may
    // call no named command.
    return own_page && (window_label == kMainWindow || window_label == kReviewWindow);
}

std::string refusal_text(std::string_view operation, std::string_view window_label) {
    // For example ("window.hide", "main") gives: window.hide not allowed on window "main".
    return std::string(operation) + " not allowed on window \"" + std::string(window_label) + "\"";
}

} // namespace vantrel::web
