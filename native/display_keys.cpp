#include "native/display_keys.h"

#include "native/capture_rules.h"

#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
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

namespace {

// Numbers that stay with a monitor while others come and go: a monitor made
// of outputs takes 1 + the place of its first output in the screen's output
// list (outputs keep their place for the life of the server); monitors
// without outputs are numbered after all outputs, in the order of their names.
std::vector<unsigned> stable_numbers(Display* dpy, const XRRMonitorInfo* monitors, int count) {
    std::vector<RROutput> outputs;
    if (XRRScreenResources* res = XRRGetScreenResourcesCurrent(dpy, DefaultRootWindow(dpy))) {
        outputs.assign(res->outputs, res->outputs + res->noutput);
        XRRFreeScreenResources(res);
    }
    std::vector<unsigned> numbers(static_cast<std::size_t>(count), 0);
    std::set<unsigned> taken;
    std::vector<std::pair<std::string, int>> unplaced;
    for (int i = 0; i < count; ++i) {
        const XRRMonitorInfo& m = monitors[i];
        if (m.noutput > 0) {
            auto at = std::find(outputs.begin(), outputs.end(), m.outputs[0]);
            auto number = static_cast<unsigned>(at - outputs.begin()) + 1;
            if (at != outputs.end() && taken.insert(number).second) {
                numbers[static_cast<std::size_t>(i)] = number;
                continue;
            }
        }
        std::string name;
        if (char* text = m.name != None ? XGetAtomName(dpy, m.name) : nullptr) {
            name = text;
            XFree(text);
        }
        unplaced.emplace_back(std::move(name), i);
    }
    std::sort(unplaced.begin(), unplaced.end());
    auto next = static_cast<unsigned>(outputs.size());
    for (const auto& [name, i] : unplaced) {
        while (!taken.insert(++next).second) {
        }
        numbers[static_cast<std::size_t>(i)] = next;
    }
    return numbers;
}

} // namespace

std::vector<MonitorInfo> list_monitors(Display* dpy) {
    std::vector<MonitorInfo> out;
    int count = 0;
    XRRMonitorInfo* raw = XRRGetMonitors(dpy, DefaultRootWindow(dpy), True, &count);
    if (raw == nullptr) {
        return out;
    }
    std::unique_ptr<XRRMonitorInfo, decltype(&XRRFreeMonitors)> monitors(raw, XRRFreeMonitors);
    const std::vector<unsigned> numbers = stable_numbers(dpy, raw, count);
    for (int i = 0; i < count && out.size() < kMaxDisplays; ++i) {
        const XRRMonitorInfo& m = raw[i];
        MonitorInfo info;
        info.number = numbers[static_cast<std::size_t>(i)];
        info.x = m.x;
        info.y = m.y;
        info.width = m.width;
        info.height = m.height;
        info.main = m.primary != 0;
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
    // Without a primary monitor the main one is the lowest-numbered, so adding
    // a monitor does not move "main" away from the screen it was.
    if (!out.empty() && std::ranges::none_of(out, &MonitorInfo::main)) {
        std::ranges::min_element(out, {}, &MonitorInfo::number)->main = true;
    }
    return out;
}

} // namespace vantrel::native
