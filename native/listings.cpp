#include "native/listings.h"

#include "native/display_keys.h"
#include "native/x11_apps.h"
#include "native/zn.h"

#include <X11/Xatom.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vantrel::native {
namespace {

constexpr auto kWindowListLimit = std::chrono::seconds(10);

struct ListedWindow {
    std::uint32_t id = 0;
    std::string app;
    std::string title;
    int width = 0;
    int height = 0;
};

// The result box shared by the caller and the listing thread.
struct WindowList {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    std::int32_t code = ZN_LIST_OK;
    std::vector<ListedWindow> windows;
};

void collect_windows(WindowList& box) {
    XConnection conn;
    std::vector<ListedWindow> out;
    std::int32_t code = ZN_LIST_OK;
    if (!conn.ok()) {
        code = ZN_LIST_FAILED;
    } else {
        Display* dpy = conn.get();
        QuietXErrors quiet(dpy);
        for (Window w : client_windows(dpy)) {
            XWindowAttributes a{};
            if (XGetWindowAttributes(dpy, w, &a) == 0 || a.map_state != IsViewable ||
                a.override_redirect || is_special_window(dpy, w) || is_own_window(dpy, w)) {
                continue;
            }
            if (a.width < kMinListedWidth || a.height < kMinListedHeight) {
                continue;
            }
            auto app = app_for_window(dpy, w);
            if (app.id.empty() && app.name.empty()) {
                continue; // no owning application
            }
            out.push_back(
                {static_cast<std::uint32_t>(w), app.name, window_title(dpy, w), a.width, a.height});
        }
    }
    std::lock_guard g(box.mu);
    box.code = code;
    box.windows = std::move(out);
    box.done = true;
    box.cv.notify_all();
}

} // namespace

bool is_special_window(Display* dpy, Window w) {
    static const char* const kSpecial[] = {
        "_NET_WM_WINDOW_TYPE_DESKTOP",      "_NET_WM_WINDOW_TYPE_DOCK",
        "_NET_WM_WINDOW_TYPE_TOOLBAR",      "_NET_WM_WINDOW_TYPE_MENU",
        "_NET_WM_WINDOW_TYPE_SPLASH",       "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU",
        "_NET_WM_WINDOW_TYPE_POPUP_MENU",   "_NET_WM_WINDOW_TYPE_TOOLTIP",
        "_NET_WM_WINDOW_TYPE_NOTIFICATION", "_NET_WM_WINDOW_TYPE_COMBO",
        "_NET_WM_WINDOW_TYPE_DND"};
    Atom prop = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy, w, prop, 0, 32, False, XA_ATOM, &type, &format, &count, &after,
                           &data) != Success ||
        data == nullptr) {
        return false;
    }
    std::set<Atom> special;
    for (const char* name : kSpecial) {
        special.insert(XInternAtom(dpy, name, False));
    }
    bool result = false;
    const auto* atoms = reinterpret_cast<const Atom*>(data);
    for (unsigned long i = 0; i < count && format == 32; ++i) {
        if (special.contains(atoms[i])) {
            result = true;
        }
    }
    XFree(data);
    return result;
}

} // namespace vantrel::native

using namespace vantrel::native;

extern "C" int32_t zn_list_displays(zn_display_cb cb, void* user) {
    XConnection conn;
    if (!conn.ok()) {
        return ZN_LIST_OK;
    }
    QuietXErrors quiet(conn.get());
    for (const MonitorInfo& m : list_monitors(conn.get())) {
        cb(user, m.key.c_str(), m.name.c_str(), m.width, m.height, m.main);
    }
    return ZN_LIST_OK;
}

extern "C" int32_t zn_list_windows(zn_window_cb cb, void* user) {
    auto box = std::make_shared<WindowList>();
    std::thread([box] { collect_windows(*box); }).detach();
    std::unique_lock g(box->mu);
    if (!box->cv.wait_for(g, kWindowListLimit, [&] { return box->done; })) {
        return ZN_LIST_FAILED;
    }
    if (box->code != ZN_LIST_OK) {
        return box->code;
    }
    auto windows = std::move(box->windows);
    g.unlock();
    for (const ListedWindow& w : windows) {
        cb(user, w.id, w.app.c_str(), w.title.c_str(), w.width, w.height);
    }
    return ZN_LIST_OK;
}

extern "C" void zn_list_running_apps(zn_app_cb cb, void* user) {
    XConnection conn;
    if (!conn.ok()) {
        return;
    }
    Display* dpy = conn.get();
    QuietXErrors quiet(dpy);
    // One entry per running instance (application and process) with an ordinary window.
    std::set<std::pair<std::string, long>> seen;
    for (Window w : client_windows(dpy)) {
        if (is_own_window(dpy, w) || is_special_window(dpy, w)) {
            continue;
        }
        auto app = app_for_window(dpy, w);
        if (app.id.empty() || app.name.empty()) {
            continue;
        }
        long pid = static_cast<long>(window_pid(dpy, w).value_or(0));
        if (!seen.emplace(app.id, pid).second) {
            continue;
        }
        cb(user, app.id.c_str(), app.name.c_str());
    }
}
