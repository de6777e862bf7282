/*
 * Gathers a JSON report of the OS, hardware, GPUs, displays, power, appearance, locale, time zone
 * and focused app. ReportSources::live collects environment variables, uname, the portal color
 * scheme, and RandR displays and the active window from X11. system_report then builds each member
 * from those values and from files read beneath s.root, so another root can be given through
 * VANTREL_SYSROOT. Values that cannot be read become "unknown", defaults or absent members rather
 * than errors. zn_system_info_json hands the serialized text to C callers, who release it with
 * zn_free_string.
 */
#include "native/sysinfo.h"

#include "libs/base/utf8.h"
#include "native/capture_rules.h"
#include "native/display_keys.h"
#include "native/x11_apps.h"
#include "native/zn.h"

#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>
#include <gio/gio.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

namespace vantrel::native {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// relative_path drops the leading '/', so root "/srv/r" and "/etc/os-release" give
// "/srv/r/etc/os-release".
fs::path under(const fs::path& root, const fs::path& abs) {
    return root / abs.relative_path();
}

// Reads the whole file as bytes; nullopt only when it cannot be opened.
std::optional<std::string> read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string s((std::istreambuf_iterator<char>(in)), {});
    return s;
}

// Returns the first line trimmed; a file without a newline yields all of its text.
std::optional<std::string> read_line(const fs::path& p) {
    auto t = read_text(p);
    if (!t) {
        return std::nullopt;
    }
    auto nl = t->find('\n');
    std::string line(base::trim(t->substr(0, nl)));
    return line;
}

// os-release: KEY=value with optional shell quoting.
std::map<std::string, std::string> os_release(const fs::path& root) {
    std::map<std::string, std::string> out;
    auto text = read_text(under(root, "/etc/os-release"));
    if (!text) {
        text = read_text(under(root, "/usr/lib/os-release"));
    }
    if (!text) {
        return out;
    }
    std::istringstream in(*text);
    std::string line;
    while (std::getline(in, line)) {
        auto eq = line.find('=');
        // Lines without '=' and comment lines are skipped.
        if (eq == std::string::npos || line.starts_with("#")) {
            continue;
        }
        std::string key(base::trim(line.substr(0, eq)));
        std::string v(base::trim(line.substr(eq + 1)));
        // Strips matching outer quotes and takes the character after a backslash literally: "a\"b"
        // becomes a"b. A backslash just before the closing quote is kept.
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
            std::string unq;
            for (std::size_t i = 1; i + 1 < v.size(); ++i) {
                if (v[i] == '\\' && i + 2 < v.size()) {
                    ++i;
                }
                unq.push_back(v[i]);
            }
            v = unq;
        }
        // A repeated key takes its last value.
        out[key] = v;
    }
    return out;
}

json os_member(const ReportSources& s) {
    auto rel = os_release(s.root);
    // An absent or empty key reads as "unknown".
    auto get = [&](const char* k) {
        auto it = rel.find(k);
        return it == rel.end() || it->second.empty() ? std::string("unknown") : it->second;
    };
    // Taken from the kernel when that file exists; otherwise the uname machine, else "unknown".
    std::string arch = read_line(under(s.root, "/proc/sys/kernel/arch")).value_or("");
    if (arch.empty()) {
        arch = s.uname_machine.empty() ? "unknown" : s.uname_machine;
    }
    std::string build = read_line(under(s.root, "/proc/sys/kernel/osrelease")).value_or("");
    return {{"name", get("NAME")},
            {"version", get("VERSION_ID")},
            {"build", build.empty() ? "unknown" : build},
            {"arch", arch}};
}

json machine_member(const ReportSources& s) {
    std::string vendor = read_line(under(s.root, "/sys/class/dmi/id/sys_vendor")).value_or("");
    std::string product = read_line(under(s.root, "/sys/class/dmi/id/product_name")).value_or("");
    // Trimming keeps the model usable when only one of vendor or product is present, and empty
    // when both are missing.
    std::string model(base::trim(vendor + " " + product));
    std::string chip;
    long cores = 0;
    if (auto cpu = read_text(under(s.root, "/proc/cpuinfo"))) {
        std::istringstream in(*cpu);
        std::string line;
        while (std::getline(in, line)) {
            auto colon = line.find(':');
            std::string key(base::trim(line.substr(0, colon)));
            // Each "processor" line counts as one core; the chip is the first model-like key
            // found, and those keys differ between CPU architectures.
            if (key == "processor") {
                ++cores;
            } else if (chip.empty() && colon != std::string::npos &&
                       (key == "model name" || key == "Model" || key == "cpu model")) {
                chip = std::string(base::trim(line.substr(colon + 1)));
            }
        }
    }
    if (cores == 0) {
        // max guards against sysconf returning -1.
        cores = std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN));
    }
    double mem_gb = 0;
    if (auto mem = read_text(under(s.root, "/proc/meminfo"))) {
        std::istringstream in(*mem);
        std::string key;
        unsigned long long kb = 0;
        // Skips whole lines until the "MemTotal:" token; kb stays 0 when it is absent.
        while (in >> key) {
            if (key == "MemTotal:") {
                in >> kb;
                break;
            }
            std::string rest;
            std::getline(in, rest);
        }
        // kB to GiB: 16303428 kB × 1024 / 2^30 ≈ 15.55, reported as 16.
        mem_gb = double(kb) * 1024.0 / 1073741824.0;
    }
    return {{"model", model.empty() ? "unknown" : model},
            {"chip", chip.empty() ? "unknown" : chip},
            {"cpuCores", cores},
            {"memoryGB", std::llround(mem_gb)}};
}

// The vendor and device names of a PCI id pair from pci.ids, when present.
std::optional<std::string> pci_name(const fs::path& root, const std::string& vendor,
                                    const std::string& device) {
    // pci.ids has unindented vendor lines, one-tab device lines and two-tab subsystem lines, each
    // with the 4-digit hex id first. The second path is tried only when the first file does not
    // name the vendor.
    for (const char* p : {"/usr/share/misc/pci.ids", "/usr/share/hwdata/pci.ids"}) {
        std::ifstream in(under(root, p));
        if (!in) {
            continue;
        }
        std::string line, vendor_name;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#') {
                continue;
            }
            // An unindented line after the vendor was found means that vendor's block has ended.
            if (line[0] != '\t') {
                if (!vendor_name.empty()) {
                    return vendor_name; // the device is not listed
                }
                if (line.compare(0, 4, vendor) == 0) {
                    vendor_name = std::string(base::trim(line.substr(4)));
                }
            } else if (!vendor_name.empty() && line.size() > 5 && line[1] != '\t' &&
                       line.compare(1, 4, device) == 0) {
                // For example, "8086  Intel Corporation" and "\t3e92  UHD Graphics 630" give
                // "Intel Corporation UHD Graphics 630".
                return vendor_name + " " + std::string(base::trim(line.substr(5)));
            }
        }
        if (!vendor_name.empty()) {
            return vendor_name;
        }
    }
    return std::nullopt;
}

json gpus_member(const ReportSources& s) {
    json out = json::array();
    std::vector<std::pair<int, fs::path>> cards;
    std::error_code ec;
    // The error_code overload makes a missing directory yield no entries instead of throwing.
    for (const auto& e : fs::directory_iterator(under(s.root, "/sys/class/drm"), ec)) {
        std::string n = e.path().filename();
        // Only "cardN" names pass the digit test; connector entries such as "card0-HDMI-A-1" fail
        // it.
        if (n.starts_with("card") && n.size() > 4 &&
            std::all_of(n.begin() + 4, n.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            cards.emplace_back(std::atoi(n.c_str() + 4), e.path());
        }
    }
    // Sorting by number puts card2 before card10.
    std::sort(cards.begin(), cards.end());
    for (const auto& [num, card] : cards) {
        auto hex = [&](const char* f) {
            std::string v = read_line(card / "device" / f).value_or("");
            if (v.starts_with("0x")) {
                v = v.substr(2);
            }
            return v;
        };
        std::string vendor = hex("vendor"), device = hex("device");
        std::string driver;
        if (auto uevent = read_text(card / "device" / "uevent")) {
            std::istringstream in(*uevent);
            std::string line;
            while (std::getline(in, line)) {
                if (line.starts_with("DRIVER=")) {
                    driver = line.substr(7);
                }
            }
        }
        // Prefers the pci.ids name, then the driver with ids, such as "i915 (8086:3e92)", then
        // "GPU" with ids. A card with neither driver nor vendor is left out.
        if (auto name = vendor.empty() ? std::nullopt : pci_name(s.root, vendor, device)) {
            out.push_back(*name);
        } else if (!driver.empty() || !vendor.empty()) {
            std::string n = driver.empty() ? "GPU" : driver;
            if (!vendor.empty()) {
                n += " (" + vendor + ":" + device + ")";
            }
            out.push_back(n);
        }
    }
    return out;
}

json displays_member(const ReportSources& s) {
    json out = json::array();
    for (const auto& d : s.displays) {
        out.push_back({{"id", d.id},
                       {"main", d.main},
                       {"name", d.name},
                       {"points", std::to_string(d.width) + "x" + std::to_string(d.height)},
                       {"refreshHz", d.refresh_hz},
                       {"scale", d.scale}});
    }
    return out;
}

json power_member(const ReportSources& s) {
    std::string profile =
        read_line(under(s.root, "/sys/firmware/acpi/platform_profile")).value_or("");
    // Defaults to AC, changed only when a system battery reports Discharging.
    json p = {{"lowPowerMode", profile == "low-power"}, {"source", "ac"}};

    // Thermal state from the zones' own trip points.
    int level = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(under(s.root, "/sys/class/thermal"), ec)) {
        if (!e.path().filename().string().starts_with("thermal_zone")) {
            continue;
        }
        auto temp = read_line(e.path() / "temp");
        if (!temp || temp->empty()) {
            continue;
        }
        long t = std::atol(temp->c_str());
        // At most 32 trip points per zone; reading stops at the first index missing either file.
        for (int i = 0; i < 32; ++i) {
            auto type = read_line(e.path() / ("trip_point_" + std::to_string(i) + "_type"));
            auto trip = read_line(e.path() / ("trip_point_" + std::to_string(i) + "_temp"));
            if (!type || !trip) {
                break;
            }
            long limit = std::atol(trip->c_str());
            // Non-positive limits are ignored, and only trips at or below the current temperature
            // count: at 95000 with a "hot" trip at 90000, level becomes 2, "serious".
            if (limit <= 0 || t < limit) {
                continue;
            }
            int l = *type == "critical" ? 3 : *type == "hot" ? 2 : *type == "passive" ? 1 : 0;
            level = std::max(level, l);
        }
    }
    static const char* const kThermal[] = {"nominal", "fair", "serious", "critical"};
    // level is never above 3, so the index stays in range.
    p["thermal"] = kThermal[level];

    std::vector<fs::path> supplies;
    for (const auto& e : fs::directory_iterator(under(s.root, "/sys/class/power_supply"), ec)) {
        supplies.push_back(e.path());
    }
    // Sorted for a fixed order; with several system batteries, the last one's values overwrite
    // earlier ones.
    std::sort(supplies.begin(), supplies.end());
    for (const auto& dir : supplies) {
        if (read_line(dir / "type").value_or("") != "Battery" ||
            read_line(dir / "scope").value_or("") == "Device") {
            continue; // mice and headsets report batteries of their own
        }
        std::string status = read_line(dir / "status").value_or("");
        p["source"] = status == "Discharging" ? "battery" : "ac";
        if (auto cap = read_line(dir / "capacity");
            cap && !cap->empty() && std::all_of(cap->begin(), cap->end(), ::isdigit)) {
            p["percent"] = std::atoi(cap->c_str());
        }
        // Other statuses, such as "Unknown", leave charging unset.
        if (status == "Charging") {
            p["charging"] = true;
        } else if (status == "Discharging" || status == "Full" || status == "Not charging") {
            p["charging"] = false;
        }
    }
    return p;
}

std::string appearance(const ReportSources& s) {
    if (s.portal_color_scheme) {
        // A portal value of 1 is dark; any other value is light.
        return *s.portal_color_scheme == 1 ? "dark" : "light";
    }
    if (auto ini = read_text(s.gtk_config_dir / "gtk-3.0" / "settings.ini")) {
        std::istringstream in(*ini);
        std::string line;
        while (std::getline(in, line)) {
            auto eq = line.find('=');
            if (eq == std::string::npos) {
                continue;
            }
            std::string key(base::trim(line.substr(0, eq))), v(base::trim(line.substr(eq + 1)));
            std::string lower = v;
            std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
            // Values are compared case-insensitively; the first dark setting found wins.
            if ((key == "gtk-application-prefer-dark-theme" && (lower == "true" || lower == "1")) ||
                (key == "gtk-theme-name" && lower.ends_with("-dark"))) {
                return "dark";
            }
        }
    }
    return "light";
}

// Drops codeset and modifier: "en_US.UTF-8" gives "en_US" and "de_DE@euro" gives "de_DE"; an empty
// value gives "C".
std::string locale_id(std::string v) {
    v = v.substr(0, v.find('.'));
    v = v.substr(0, v.find('@'));
    return v.empty() ? "C" : v;
}

// Tries TZ, then /etc/timezone, then the /etc/localtime symlink target, and finally "UTC".
std::string timezone_id(const ReportSources& s) {
    auto from_path = [](const std::string& p) -> std::optional<std::string> {
        auto at = p.find("zoneinfo/");
        if (at == std::string::npos) {
            return std::nullopt;
        }
        // 9 is the length of "zoneinfo/": "/usr/share/zoneinfo/America/Chicago" gives
        // "America/Chicago".
        return p.substr(at + 9);
    };
    if (!s.tz_env.empty()) {
        std::string tz = s.tz_env.front() == ':' ? s.tz_env.substr(1) : s.tz_env;
        // ":" alone names no zone; the system's own zone applies.
        if (!tz.empty() && tz.front() == '/') {
            // An absolute path without "zoneinfo/" falls through to the system files.
            if (auto z = from_path(tz)) {
                return *z;
            }
        } else if (!tz.empty()) {
            return tz;
        }
    }
    if (auto line = read_line(under(s.root, "/etc/timezone")); line && !line->empty()) {
        return *line;
    }
    std::error_code ec;
    auto target = fs::read_symlink(under(s.root, "/etc/localtime"), ec);
    if (!ec) {
        if (auto z = from_path(target.string())) {
            return *z;
        }
    }
    return "UTC";
}

std::optional<std::uint32_t> read_portal_color_scheme() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        g_clear_error(&error);
        return std::nullopt;
    }
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
        "org.freedesktop.portal.Settings", "ReadOne",
        g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), nullptr,
        G_DBUS_CALL_FLAGS_NO_AUTO_START, 500, nullptr, &error);
    g_object_unref(bus);
    if (reply == nullptr) {
        g_clear_error(&error);
        return std::nullopt;
    }
    std::optional<std::uint32_t> out;
    GVariant* inner = nullptr;
    g_variant_get(reply, "(v)", &inner);
    // Only a uint32 inside the (v) reply counts; anything else leaves the result empty.
    if (inner != nullptr && g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) {
        out = g_variant_get_uint32(inner);
    }
    if (inner != nullptr) {
        g_variant_unref(inner);
    }
    g_variant_unref(reply);
    return out;
}

} // namespace

std::string edid_display_id(std::span<const std::uint8_t> edid) {
    return display_key_from_edid(edid);
}

std::vector<DisplayInfo> randr_displays(Display* dpy) {
    std::vector<DisplayInfo> out;
    int event_base = 0, error_base = 0;
    if (dpy == nullptr || !XRRQueryExtension(dpy, &event_base, &error_base)) {
        return out;
    }
    // Keys and names exactly as the capture names its displays.
    for (const MonitorInfo& m : list_monitors(dpy)) {
        // Refresh rate starts at 0 and scale at 1; the loop below fills in refresh rates only.
        out.push_back({m.key, m.main, m.name, m.width, m.height, 0, 1});
    }
    // The refresh rate of each monitor's first output, in the same RandR order.
    Window root = DefaultRootWindow(dpy);
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(dpy, root, True, &count);
    XRRScreenResources* res = XRRGetScreenResourcesCurrent(dpy, root);
    // Pairs entries by index, so it depends on list_monitors keeping XRRGetMonitors' order; the
    // index is bounded by both counts.
    for (int i = 0; i < count && std::size_t(i) < out.size() && res != nullptr; ++i) {
        if (monitors[i].noutput <= 0) {
            continue;
        }
        XRROutputInfo* oi = XRRGetOutputInfo(dpy, res, monitors[i].outputs[0]);
        if (oi == nullptr) {
            continue;
        }
        if (oi->crtc != None) {
            if (XRRCrtcInfo* ci = XRRGetCrtcInfo(dpy, res, oi->crtc)) {
                for (int k = 0; k < res->nmode; ++k) {
                    const XRRModeInfo& mode = res->modes[k];
                    // Refresh is dotClock / (hTotal × vTotal): 148500000 / (2200 × 1125) gives 60.
                    if (mode.id == ci->mode && mode.hTotal != 0 && mode.vTotal != 0) {
                        out[std::size_t(i)].refresh_hz = int(std::lround(
                            double(mode.dotClock) / (double(mode.hTotal) * mode.vTotal)));
                    }
                }
                XRRFreeCrtcInfo(ci);
            }
        }
        XRRFreeOutputInfo(oi);
    }
    if (res != nullptr) {
        XRRFreeScreenResources(res);
    }
    if (monitors != nullptr) {
        XRRFreeMonitors(monitors);
    }
    return out;
}

ReportSources ReportSources::live() {
    ReportSources s;
    // The variable is honoured only when it holds an absolute path.
    if (const char* r = std::getenv("VANTREL_SYSROOT"); r != nullptr && *r == '/') {
        s.root = r;
    }
    // The first non-empty variable of LC_ALL, LC_MESSAGES and LANG wins.
    for (const char* k : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (const char* v = std::getenv(k); v != nullptr && *v != '\0') {
            s.locale_env = v;
            break;
        }
    }
    if (const char* tz = std::getenv("TZ")) {
        s.tz_env = tz;
    }
    // XDG_CONFIG_HOME counts only when absolute; otherwise HOME/.config is used.
    if (const char* cfg = std::getenv("XDG_CONFIG_HOME"); cfg != nullptr && *cfg == '/') {
        s.gtk_config_dir = cfg;
    } else if (const char* home = std::getenv("HOME")) {
        s.gtk_config_dir = fs::path(home) / ".config";
    }
    utsname u{};
    if (::uname(&u) == 0) {
        s.uname_machine = u.machine;
    }
    s.portal_color_scheme = read_portal_color_scheme();
    XConnection x;
    // Without an X connection, displays stay empty and no focused app is reported.
    if (x.ok()) {
        QuietXErrors quiet(x); // the focused window may vanish while it is read
        s.displays = randr_displays(x);
        if (auto w = active_window(x)) {
            AppIdentity app = app_for_window(x, *w);
            s.focused = FocusedApp{app.id.empty() ? "unknown" : app.id,
                                   app.name.empty() ? "unknown" : app.name};
        }
    }
    return s;
}

json system_report(const ReportSources& s) {
    json r = json::object();
    r["os"] = os_member(s);
    r["machine"] = machine_member(s);
    r["gpus"] = gpus_member(s);
    r["displays"] = displays_member(s);
    r["power"] = power_member(s);
    r["appearance"] = appearance(s);
    r["locale"] = locale_id(s.locale_env);
    r["timezone"] = timezone_id(s);
    // focusedApp appears only when an active window was found.
    if (s.focused) {
        r["focusedApp"] = {{"bundleId", s.focused->bundle_id}, {"name", s.focused->name}};
    }
    return r;
}

} // namespace vantrel::native

extern "C" char* zn_system_info_json(void) {
    try {
        using vantrel::native::ReportSources;
        // Texts from /proc, /sys and window properties may hold invalid UTF-8;
        // they are written with U+FFFD in their place instead of failing the report.
        std::string text = vantrel::native::system_report(ReportSources::live())
                               .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        // One extra byte for the terminating NUL, which memcpy copies too.
        char* out = static_cast<char*>(std::malloc(text.size() + 1));
        if (out == nullptr) {
            return nullptr;
        }
        std::memcpy(out, text.c_str(), text.size() + 1);
        return out;
    } catch (...) {
        return nullptr;
    }
}

// Frees strings from zn_system_info_json, which allocates with malloc.
extern "C" void zn_free_string(char* s) {
    std::free(s);
}
