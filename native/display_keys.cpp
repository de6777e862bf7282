#include "native/display_keys.h"

#include "native/capture_rules.h"

#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>

#include <memory>
#include <mutex>
#include <set>
#include <optional>
#include <vector>

namespace vantrel::native {
namespace {

struct XFreeDeleter {
    void operator()(void* p) const { XFree(p); }
};

std::optional<std::vector<std::uint8_t>> output_edid(Display* dpy, RROutput output) {
    Atom edid_atom = XInternAtom(dpy, "EDID", True);
    if (edid_atom == None) {
        return std::nullopt;
    }
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XRRGetOutputProperty(dpy, output, edid_atom, 0, 256, False, False, AnyPropertyType, &type,
                             &format, &count, &after, &data) != Success) {
        return std::nullopt;
    }
    std::unique_ptr<unsigned char, XFreeDeleter> owned(data);
    if (data == nullptr || format != 8 || count == 0) {
        return std::nullopt;
    }
    return std::vector<std::uint8_t>(data, data + count);
}

std::mutex quiet_mu;
std::multiset<Display*> quiet_displays;
XErrorHandler previous_handler = nullptr;

int quiet_or_previous(Display* dpy, XErrorEvent* ev) {
    XErrorHandler previous = nullptr;
    {
        std::lock_guard g(quiet_mu);
        if (quiet_displays.contains(dpy)) {
            return 0;
        }
        previous = previous_handler;
    }
    return previous != nullptr ? previous(dpy, ev) : 0;
}

} // namespace

QuietXErrors::QuietXErrors(Display* dpy) : dpy_(dpy) {
    static std::once_flag once;
    std::call_once(once, [] {
        XErrorHandler previous = XSetErrorHandler(quiet_or_previous);
        std::lock_guard g(quiet_mu);
        previous_handler = previous;
    });
    std::lock_guard g(quiet_mu);
    quiet_displays.insert(dpy_);
}

QuietXErrors::~QuietXErrors() {
    std::lock_guard g(quiet_mu);
    quiet_displays.erase(quiet_displays.find(dpy_));
}

std::vector<MonitorInfo> list_monitors(Display* dpy) {
    std::vector<MonitorInfo> out;
    int count = 0;
    XRRMonitorInfo* raw = XRRGetMonitors(dpy, DefaultRootWindow(dpy), True, &count);
    if (raw == nullptr) {
        return out;
    }
    std::unique_ptr<XRRMonitorInfo, decltype(&XRRFreeMonitors)> monitors(raw, XRRFreeMonitors);
    bool any_primary = false;
    for (int i = 0; i < count && out.size() < kMaxDisplays; ++i) {
        const XRRMonitorInfo& m = raw[i];
        MonitorInfo info;
        info.number = static_cast<unsigned>(i + 1);
        info.x = m.x;
        info.y = m.y;
        info.width = m.width;
        info.height = m.height;
        info.main = m.primary != 0;
        any_primary = any_primary || info.main;
        std::optional<std::vector<std::uint8_t>> edid;
        if (m.noutput > 0) {
            edid = output_edid(dpy, m.outputs[0]);
        }
        info.key = edid ? display_key_from_edid(*edid) : numbered_display_key(info.number);
        if (auto name = edid ? edid_monitor_name(*edid) : std::nullopt) {
            info.name = *name;
        } else {
            info.name = "Display " + std::to_string(info.number);
        }
        out.push_back(std::move(info));
    }
    if (!any_primary && !out.empty()) {
        out.front().main = true;
    }
    return out;
}

} // namespace vantrel::native
