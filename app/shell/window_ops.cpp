/*
 * Answers the shell's window and web view operations by name. `window_op` looks the name up in a
 * table built once, gathers a `Target` snapshot of the window, its GDK window, display, scale
 * factor and state bits, and hands that snapshot to the operation's function, which returns JSON.
 * Positions and sizes read in GTK's logical units are multiplied by the scale factor to give
 * device pixels. Of the table's functions, only `toggle_maximize` changes the window. An unknown
 * name gives nothing, so the caller can try its other operation sets.
 */
#include "app/shell/window_ops.h"

#include "libs/base/gobject_ptr.h"

#include <map>
#include <string_view>

namespace vantrel::shell {

namespace {

using Json = nlohmann::json;

// What an operation may read of its window, gathered once per call.
struct Target {
    GtkWindow* window;
    GtkWidget* widget;
    WebKitWebView* view;
    // Null until the widget is realized; `state` is then 0, so every `has` answers false and
    // `mapped` is false.
    GdkWindow* gdk;
    GdkDisplay* display;
    // GTK's integer scale factor: a window 800 logical pixels wide at scale 2 is reported as 1600.
    int scale;
    GdkWindowState state;

    bool has(GdkWindowState bit) const { return (state & bit) != 0; }
    // Checks `gdk` first, so an unrealized window never reaches the GDK frame and origin queries.
    bool mapped() const { return gdk && gtk_widget_get_mapped(widget); }
};

using Op = OpResult (*)(const Target&, const Json& args);

Json size_json(int width, int height) {
    return {{"width", width}, {"height", height}};
}

Json point_json(int x, int y) {
    return {{"x", x}, {"y", y}};
}

// A null monitor becomes JSON null. Geometry is scaled by the monitor's own factor, not the
// window's, and a monitor without a model name gets a null name.
Json monitor_json(GdkMonitor* monitor) {
    if (!monitor) {
        return nullptr;
    }
    GdkRectangle r;
    gdk_monitor_get_geometry(monitor, &r);
    int scale = gdk_monitor_get_scale_factor(monitor);
    const char* model = gdk_monitor_get_model(monitor);
    return {{"name", model ? Json(model) : Json(nullptr)},
            {"size", size_json(r.width * scale, r.height * scale)},
            {"position", point_json(r.x * scale, r.y * scale)},
            {"scaleFactor", scale}};
}

// The window with its frame: on screen once mapped, else as asked of GTK.
GdkRectangle frame_of(const Target& t) {
    // Zeroed so that any field GTK leaves unset reads as 0.
    GdkRectangle frame{};
    if (t.mapped()) {
        gdk_window_get_frame_extents(t.gdk, &frame);
    } else {
        gtk_window_get_size(t.window, &frame.width, &frame.height);
        gtk_window_get_position(t.window, &frame.x, &frame.y);
    }
    return frame;
}

OpResult inner_size(const Target& t, const Json&) {
    GtkAllocation a;
    // The web view's allocation, so the frame and any decorations are left out.
    gtk_widget_get_allocation(GTK_WIDGET(t.view), &a);
    return size_json(a.width * t.scale, a.height * t.scale);
}

OpResult outer_size(const Target& t, const Json&) {
    GdkRectangle frame = frame_of(t);
    return size_json(frame.width * t.scale, frame.height * t.scale);
}

OpResult outer_position(const Target& t, const Json&) {
    GdkRectangle frame = frame_of(t);
    return point_json(frame.x * t.scale, frame.y * t.scale);
}

OpResult inner_position(const Target& t, const Json&) {
    int x = 0, y = 0;
    if (t.mapped()) {
        // When mapped, the content area's origin on the screen; otherwise this falls back to the
        // position GTK reports for the window.
        gdk_window_get_origin(t.gdk, &x, &y);
    } else {
        gtk_window_get_position(t.window, &x, &y);
    }
    return point_json(x * t.scale, y * t.scale);
}

OpResult theme(const Target&, const Json&) {
    gboolean dark = FALSE;
    gchar* raw_theme = nullptr;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark,
                 "gtk-theme-name", &raw_theme, nullptr);
    // Takes ownership of the string that `g_object_get` allocated, so it is freed on return.
    base::GCharPtr name(raw_theme);
    // Dark when the preference is set or the theme name ends in "-dark": "Adwaita-dark" gives
    // "dark", "Adwaita" alone gives "light".
    bool is_dark = dark || (name && g_str_has_suffix(name.get(), "-dark"));
    return std::string(is_dark ? "dark" : "light");
}

OpResult available_monitors(const Target& t, const Json&) {
    Json all = Json::array();
    for (int i = 0; i < gdk_display_get_n_monitors(t.display); ++i) {
        all.push_back(monitor_json(gdk_display_get_monitor(t.display, i)));
    }
    return all;
}

OpResult monitor_from_point(const Target& t, const Json& args) {
    if (!args.contains("x") || !args.contains("y") || !args["x"].is_number() ||
        !args["y"].is_number()) {
        return std::unexpected(std::string(
            "invalid args `x`, `y` for operation `window.monitor_from_point`: expected numbers"));
    }
    // The device-pixel point goes back to logical units before it is compared with monitor
    // geometry. The double is truncated, then integer division applies: x = 2561.7 at scale 2
    // gives 2561 / 2 = 1280.
    int x = int(args["x"].get<double>()) / t.scale, y = int(args["y"].get<double>()) / t.scale;
    for (int i = 0; i < gdk_display_get_n_monitors(t.display); ++i) {
        GdkMonitor* m = gdk_display_get_monitor(t.display, i);
        GdkRectangle r;
        gdk_monitor_get_geometry(m, &r);
        // The right and bottom edges are excluded, so a point on a shared border belongs to the
        // monitor to the right of it or below it.
        if (x >= r.x && y >= r.y && x < r.x + r.width && y < r.y + r.height) {
            return monitor_json(m);
        }
    }
    // A point on no monitor gives null rather than an error.
    return Json(nullptr);
}

OpResult cursor_position(const Target& t, const Json&) {
    int x = 0, y = 0;
    // Without a default seat the pointer is reported at (0, 0).
    if (GdkSeat* seat = gdk_display_get_default_seat(t.display)) {
        gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
    }
    return point_json(x * t.scale, y * t.scale);
}

// Only a window that may change size maximises.
OpResult toggle_maximize(const Target& t, const Json&) {
    // A fixed-size window is left as it is, and the operation still succeeds with null.
    if (gtk_window_get_resizable(t.window)) {
        if (t.has(GDK_WINDOW_STATE_MAXIMIZED)) {
            gtk_window_unmaximize(t.window);
        } else {
            gtk_window_maximize(t.window);
        }
    }
    return Json(nullptr);
}

const std::map<std::string, Op, std::less<>>& operations() {
    // Built on the first call and shared by all later ones. Several names map to the same
    // function: `window.inner_size` and `webview.size` both use `inner_size`.
    static const std::map<std::string, Op, std::less<>> ops = {
        {"window.scale_factor", [](const Target& t, const Json&) -> OpResult { return t.scale; }},
        {"window.inner_size", inner_size},
        {"webview.size", inner_size},
        // The web view fills its window.
        {"webview.position",
         [](const Target&, const Json&) -> OpResult { return point_json(0, 0); }},
        {"window.outer_size", outer_size},
        {"window.outer_position", outer_position},
        {"window.inner_position", inner_position},
        {"window.is_fullscreen",
         [](const Target& t, const Json&) -> OpResult {
             return t.has(GDK_WINDOW_STATE_FULLSCREEN);
         }},
        {"window.is_minimized",
         [](const Target& t, const Json&) -> OpResult {
             return t.has(GDK_WINDOW_STATE_ICONIFIED);
         }},
        {"window.is_maximized",
         [](const Target& t, const Json&) -> OpResult {
             return t.has(GDK_WINDOW_STATE_MAXIMIZED);
         }},
        {"window.is_always_on_top",
         [](const Target& t, const Json&) -> OpResult { return t.has(GDK_WINDOW_STATE_ABOVE); }},
        {"window.is_focused",
         [](const Target& t, const Json&) -> OpResult {
             return bool(gtk_window_is_active(t.window));
         }},
        {"window.is_decorated",
         [](const Target& t, const Json&) -> OpResult {
             return bool(gtk_window_get_decorated(t.window));
         }},
        {"window.is_resizable",
         [](const Target& t, const Json&) -> OpResult {
             return bool(gtk_window_get_resizable(t.window));
         }},
        {"window.is_maximizable",
         [](const Target& t, const Json&) -> OpResult {
             // Reports resizability, the same condition `toggle_maximize` checks before it acts.
             return bool(gtk_window_get_resizable(t.window));
         }},
        {"window.is_minimizable", [](const Target&, const Json&) -> OpResult { return true; }},
        {"window.is_closable",
         [](const Target& t, const Json&) -> OpResult {
             return bool(gtk_window_get_deletable(t.window));
         }},
        {"window.is_visible",
         [](const Target& t, const Json&) -> OpResult {
             return bool(gtk_widget_get_visible(t.widget));
         }},
        {"window.is_enabled",
         [](const Target& t, const Json&) -> OpResult {
             return bool(gtk_widget_get_sensitive(t.widget));
         }},
        {"window.title",
         [](const Target& t, const Json&) -> OpResult {
             const char* title = gtk_window_get_title(t.window);
             return std::string(title ? title : "");
         }},
        {"window.theme", theme},
        {"window.current_monitor",
         [](const Target& t, const Json&) -> OpResult {
             // An unrealized window has no GDK window, so it has no current monitor.
             return t.gdk ? monitor_json(gdk_display_get_monitor_at_window(t.display, t.gdk))
                          : Json(nullptr);
         }},
        {"window.primary_monitor",
         [](const Target& t, const Json&) -> OpResult {
             return monitor_json(gdk_display_get_primary_monitor(t.display));
         }},
        {"window.available_monitors", available_monitors},
        {"window.monitor_from_point", monitor_from_point},
        {"window.cursor_position", cursor_position},
        {"window.internal_toggle_maximize", toggle_maximize},
    };
    return ops;
}

} // namespace

std::optional<OpResult> window_op(GtkWidget* window, WebKitWebView* view, const std::string& op,
                                  const nlohmann::json& args) {
    const auto& ops = operations();
    auto it = ops.find(op);
    if (it == ops.end()) {
        return std::nullopt;
    }
    // Null before realization; the state then defaults to no bits set.
    GdkWindow* gdk = gtk_widget_get_window(window);
    const Target target{GTK_WINDOW(window),
                        window,
                        view,
                        gdk,
                        gtk_widget_get_display(window),
                        gtk_widget_get_scale_factor(window),
                        gdk ? gdk_window_get_state(gdk) : GdkWindowState(0)};
    return it->second(target, args);
}

} // namespace vantrel::shell
