#include "native/capture_mask.h"

#include "native/capture_rules.h"
#include "native/x11_apps.h"

#include <mutex>
#include <set>
#include <utility>

namespace vantrel::native {

namespace {

std::mutex excluded_mu;
std::vector<std::string> excluded_ids;

} // namespace

void store_excluded_apps(std::vector<std::string> ids) {
    std::lock_guard g(excluded_mu);
    excluded_ids = std::move(ids);
}

std::vector<std::string> excluded_apps() {
    std::lock_guard g(excluded_mu);
    return excluded_ids;
}

bool HiddenAppMask::refresh() {
    auto ids = excluded_apps();
    std::set<std::string> wanted(ids.begin(), ids.end());
    std::set<std::pair<std::string, long>> instances;
    std::vector<Window> windows;
    if (!wanted.empty()) {
        for (Window w : client_windows(dpy_)) {
            auto app = app_for_window(dpy_, w);
            if (!app.id.empty() && wanted.contains(app.id)) {
                instances.emplace(app.id, static_cast<long>(window_pid(dpy_, w).value_or(0)));
                windows.push_back(w);
            }
        }
        // Popups are not in the client list; they belong to a hidden application
        // by their own class or by the process of one of its windows.
        std::set<long> pids;
        for (const auto& [id, pid] : instances) {
            if (pid > 0) {
                pids.insert(pid);
            }
        }
        for (Window w : mapped_popups()) {
            auto app = app_for_window(dpy_, w);
            auto pid = window_pid(dpy_, w);
            if ((!app.id.empty() && wanted.contains(app.id)) ||
                (pid && pids.contains(static_cast<long>(*pid)))) {
                windows.push_back(w);
            }
        }
    }
    std::string key = exclusion_key({instances.begin(), instances.end()});
    // The windows count as well: a hidden application may open another window.
    std::string state = key;
    for (Window w : windows) {
        state += '|';
        state += std::to_string(w);
    }
    if (state == applied_) {
        return false;
    }
    std::vector<Window> frames;
    for (Window w : windows) {
        auto top = top_level_of(w);
        if (!top) {
            continue; // gone meanwhile (a popup closes at any time): nothing to mask
        }
        frames.push_back(*top);
    }
    applied_ = std::move(state);
    const bool changed = frames != masked_;
    masked_ = std::move(frames);
    return changed;
}

std::vector<Rect> HiddenAppMask::rects() const {
    std::vector<Rect> rects;
    for (Window w : masked_) {
        XWindowAttributes a{};
        if (XGetWindowAttributes(dpy_, w, &a) != 0 && a.map_state == IsViewable) {
            rects.push_back(
                Rect{a.x, a.y, a.width + 2 * a.border_width, a.height + 2 * a.border_width});
        }
    }
    return rects;
}

// The top-level window (a child of the root) that holds `w`, decorations included.
std::optional<Window> HiddenAppMask::top_level_of(Window w) const {
    Window root = DefaultRootWindow(dpy_);
    for (int depth = 0; depth < 64; ++depth) {
        Window r = None;
        Window parent = None;
        Window* children = nullptr;
        unsigned n = 0;
        if (XQueryTree(dpy_, w, &r, &parent, &children, &n) == 0) {
            return std::nullopt;
        }
        if (children != nullptr) {
            XFree(children);
        }
        if (parent == root || parent == None) {
            return w;
        }
        w = parent;
    }
    return std::nullopt;
}

// Mapped override-redirect children of the root: menus, tooltips, popups.
std::vector<Window> HiddenAppMask::mapped_popups() const {
    std::vector<Window> out;
    Window r = None;
    Window parent = None;
    Window* children = nullptr;
    unsigned n = 0;
    if (XQueryTree(dpy_, DefaultRootWindow(dpy_), &r, &parent, &children, &n) == 0) {
        return out;
    }
    for (unsigned i = 0; i < n; ++i) {
        XWindowAttributes a{};
        if (XGetWindowAttributes(dpy_, children[i], &a) != 0 && a.override_redirect &&
            a.map_state == IsViewable) {
            out.push_back(children[i]);
        }
    }
    if (children != nullptr) {
        XFree(children);
    }
    return out;
}

} // namespace vantrel::native
