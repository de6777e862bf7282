#include "native/x11_apps.h"

#include "libs/base/utf8.h"
#include "native/display_keys.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>

namespace vantrel::native {
namespace {

struct XFreeDeleter {
    void operator()(void* p) const {
        if (p != nullptr) {
            XFree(p);
        }
    }
};

// Reads a property; returns its items (format 8, 16 or 32) as raw memory.
struct Property {
    std::unique_ptr<unsigned char, XFreeDeleter> data;
    unsigned long count = 0;
    int format = 0;
    Atom type = None;
};

std::optional<Property> get_property(Display* dpy, Window w, const char* name, Atom req_type,
                                     long max_items = 1 << 16) {
    Atom atom = XInternAtom(dpy, name, True);
    if (atom == None) {
        return std::nullopt;
    }
    Property p;
    unsigned long after = 0;
    unsigned char* raw = nullptr;
    if (XGetWindowProperty(dpy, w, atom, 0, max_items, False, req_type, &p.type, &p.format,
                           &p.count, &after, &raw) != Success) {
        return std::nullopt;
    }
    p.data.reset(raw);
    if (raw == nullptr || p.type == None) {
        return std::nullopt;
    }
    return p;
}

std::vector<Window> window_list(Display* dpy, const char* name) {
    std::vector<Window> out;
    auto p = get_property(dpy, DefaultRootWindow(dpy), name, XA_WINDOW);
    if (!p || p->format != 32) {
        return out;
    }
    // Format-32 items are longs in Xlib's memory.
    auto* items = reinterpret_cast<unsigned long*>(p->data.get());
    out.assign(items, items + p->count);
    return out;
}

std::optional<std::string> utf8_property(Display* dpy, Window w, const char* name) {
    Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
    auto p = get_property(dpy, w, name, utf8);
    if (!p || p->format != 8) {
        return std::nullopt;
    }
    return std::string(reinterpret_cast<char*>(p->data.get()), p->count);
}

// Errors from windows that vanish between listing and reading them are
// ignored on this connection only; the reads see them as missing values.
struct ErrorGuard {
    explicit ErrorGuard(Display* d) : dpy(d), quiet(d) { XSync(dpy, False); }
    ~ErrorGuard() { XSync(dpy, False); }
    Display* dpy;
    QuietXErrors quiet;
};

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::vector<DesktopEntry> scan_entries() {
    std::vector<DesktopEntry> out;
    std::map<std::string, bool> seen;
    for (const auto& dir : application_dirs()) {
        std::error_code ec;
        std::filesystem::recursive_directory_iterator it(
            dir, std::filesystem::directory_options::skip_permission_denied, ec);
        if (ec) {
            continue;
        }
        for (; it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            if (ec) {
                break;
            }
            const auto& path = it->path();
            if (path.extension() != ".desktop" || !it->is_regular_file(ec)) {
                continue;
            }
            std::string rel = std::filesystem::relative(path, dir, ec).string();
            if (ec) {
                continue;
            }
            rel.resize(rel.size() - std::string_view(".desktop").size());
            std::replace(rel.begin(), rel.end(), '/', '-');
            if (seen.contains(rel)) {
                continue; // an earlier folder's entry of the same id wins
            }
            seen[rel] = true;
            if (auto e = read_desktop_file(path.string(), rel)) {
                out.push_back(std::move(*e));
            }
        }
    }
    return out;
}

} // namespace

XConnection::XConnection(const char* name) : display_(XOpenDisplay(name)) {}

std::vector<std::filesystem::path> application_dirs() {
    std::vector<std::filesystem::path> dirs;
    const char* data_home = std::getenv("XDG_DATA_HOME");
    if (data_home != nullptr && data_home[0] == '/') {
        dirs.emplace_back(std::filesystem::path(data_home) / "applications");
    } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        dirs.emplace_back(std::filesystem::path(home) / ".local/share/applications");
    }
    std::string data_dirs = "/usr/local/share:/usr/share";
    if (const char* d = std::getenv("XDG_DATA_DIRS"); d != nullptr && d[0] != '\0') {
        data_dirs = d;
    }
    std::size_t start = 0;
    while (start <= data_dirs.size()) {
        auto end = data_dirs.find(':', start);
        auto piece =
            data_dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!piece.empty() && piece[0] == '/') {
            dirs.emplace_back(std::filesystem::path(piece) / "applications");
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return dirs;
}

std::vector<Window> client_windows(Display* dpy) {
    return window_list(dpy, "_NET_CLIENT_LIST");
}

std::vector<Window> stacked_client_windows(Display* dpy) {
    auto w = window_list(dpy, "_NET_CLIENT_LIST_STACKING");
    return w.empty() ? client_windows(dpy) : w;
}

std::optional<Window> active_window(Display* dpy) {
    auto w = window_list(dpy, "_NET_ACTIVE_WINDOW");
    if (w.empty() || w.front() == None) {
        return std::nullopt;
    }
    return w.front();
}

std::string window_title(Display* dpy, Window w) {
    ErrorGuard guard(dpy);
    if (auto t = utf8_property(dpy, w, "_NET_WM_NAME")) {
        return *t;
    }
    XTextProperty prop;
    if (XGetWMName(dpy, w, &prop) == 0 || prop.value == nullptr) {
        return {};
    }
    std::unique_ptr<unsigned char, XFreeDeleter> value(prop.value);
    char** list = nullptr;
    int count = 0;
    std::string title;
    if (Xutf8TextPropertyToTextList(dpy, &prop, &list, &count) >= Success && count > 0 &&
        list != nullptr) {
        title = list[0];
    } else {
        title.assign(reinterpret_cast<char*>(prop.value), prop.nitems);
    }
    if (list != nullptr) {
        XFreeStringList(list);
    }
    return title;
}

std::optional<pid_t> window_pid(Display* dpy, Window w) {
    ErrorGuard guard(dpy);
    auto p = get_property(dpy, w, "_NET_WM_PID", XA_CARDINAL, 1);
    if (!p || p->format != 32 || p->count < 1) {
        return std::nullopt;
    }
    return static_cast<pid_t>(*reinterpret_cast<unsigned long*>(p->data.get()));
}

bool is_own_window(Display* dpy, Window w) {
    auto pid = window_pid(dpy, w);
    return pid && *pid == getpid();
}

std::optional<WindowClass> window_class(Display* dpy, Window w) {
    ErrorGuard guard(dpy);
    XClassHint hint{nullptr, nullptr};
    if (XGetClassHint(dpy, w, &hint) == 0) {
        return std::nullopt;
    }
    WindowClass c;
    if (hint.res_name != nullptr) {
        c.instance = hint.res_name;
        XFree(hint.res_name);
    }
    if (hint.res_class != nullptr) {
        c.cls = hint.res_class;
        XFree(hint.res_class);
    }
    return c;
}

AppIdentity app_for_window(Display* dpy, Window w) {
    std::optional<std::string> gtk_id;
    {
        ErrorGuard guard(dpy);
        gtk_id = utf8_property(dpy, w, "_GTK_APPLICATION_ID");
    }
    return identify_app(gtk_id, window_class(dpy, w));
}

AppIdentity identify_app(const std::optional<std::string>& gtk_application_id,
                         const std::optional<WindowClass>& wm_class) {
    auto entries = desktop_entries();
    auto by_id = [&](std::string_view id) -> const DesktopEntry* {
        for (const auto& e : entries) {
            if (e.id == id) {
                return &e;
            }
        }
        return nullptr;
    };
    if (gtk_application_id && !gtk_application_id->empty()) {
        if (const auto* e = by_id(*gtk_application_id)) {
            return {e->id, e->name};
        }
        std::string name = wm_class && !wm_class->cls.empty() ? wm_class->cls : *gtk_application_id;
        return {*gtk_application_id, name};
    }
    if (!wm_class || (wm_class->cls.empty() && wm_class->instance.empty())) {
        return {};
    }
    const std::string& cls = wm_class->cls.empty() ? wm_class->instance : wm_class->cls;
    const std::string& inst = wm_class->instance;
    for (const auto& e : entries) {
        if (!e.startup_wm_class.empty() &&
            (e.startup_wm_class == cls || (!inst.empty() && e.startup_wm_class == inst))) {
            return {e.id, e.name};
        }
    }
    const std::string lcls = lower(cls);
    const std::string linst = lower(inst);
    for (const auto& e : entries) {
        std::string lid = lower(e.id);
        auto dot = lid.rfind('.');
        std::string last = dot == std::string::npos ? lid : lid.substr(dot + 1);
        if (lid == lcls || (!linst.empty() && lid == linst) || last == lcls ||
            (!linst.empty() && last == linst)) {
            return {e.id, e.name};
        }
    }
    return {cls, cls};
}

std::optional<DesktopEntry> read_desktop_file(const std::string& path, std::string id) {
    g_autoptr(GKeyFile) kf = g_key_file_new();
    if (!g_key_file_load_from_file(kf, path.c_str(), G_KEY_FILE_NONE, nullptr)) {
        return std::nullopt;
    }
    constexpr const char* group = "Desktop Entry";
    g_autofree char* type = g_key_file_get_string(kf, group, "Type", nullptr);
    if (type == nullptr || std::string_view(type) != "Application") {
        return std::nullopt;
    }
    DesktopEntry e;
    e.id = std::move(id);
    e.path = path;
    g_autofree char* name = g_key_file_get_locale_string(kf, group, "Name", nullptr, nullptr);
    e.name = name != nullptr ? name : e.id;
    g_autofree char* wm = g_key_file_get_string(kf, group, "StartupWMClass", nullptr);
    if (wm != nullptr) {
        e.startup_wm_class = wm;
    }
    e.hidden = g_key_file_get_boolean(kf, group, "NoDisplay", nullptr) ||
               g_key_file_get_boolean(kf, group, "Hidden", nullptr);
    return e;
}

std::optional<AppIdentity> app_from_desktop_file(const std::filesystem::path& path) {
    namespace fs = std::filesystem;
    g_autoptr(GKeyFile) kf = g_key_file_new();
    if (!g_key_file_load_from_file(kf, path.c_str(), G_KEY_FILE_NONE, nullptr)) {
        return std::nullopt;
    }
    constexpr const char* group = "Desktop Entry";
    g_autofree char* type = g_key_file_get_string(kf, group, "Type", nullptr);
    if (type == nullptr || std::string_view(type) != "Application" ||
        g_key_file_get_boolean(kf, group, "Hidden", nullptr)) {
        return std::nullopt;
    }
    // The stem of the name as given; a name that is not UTF-8 shows replacement characters.
    const std::string stem = base::utf8_lossy(path.stem().string());
    AppIdentity app{stem, stem};
    std::error_code ec;
    // The folder is resolved, the file's own name kept: a link in an
    // applications folder is named by its own name, as the scan names it.
    const fs::path given = fs::absolute(path, ec);
    const fs::path file = fs::weakly_canonical(given.parent_path(), ec) / given.filename();
    for (const auto& dir : application_dirs()) {
        const fs::path base = fs::weakly_canonical(dir, ec);
        if (ec || base.empty()) {
            continue;
        }
        fs::path rel = file.lexically_relative(base);
        if (rel.empty() || *rel.begin() == ".." || file.extension() != ".desktop") {
            continue;
        }
        std::string id = rel.replace_extension().string();
        std::replace(id.begin(), id.end(), '/', '-');
        app.id = id;
        break;
    }
    g_autofree char* name = g_key_file_get_locale_string(kf, group, "Name", nullptr, nullptr);
    if (name != nullptr) {
        app.name = name;
    }
    return app;
}

std::vector<DesktopEntry> desktop_entries() {
    static std::mutex mu;
    static std::vector<DesktopEntry> cache;
    static std::chrono::steady_clock::time_point loaded;
    static std::string loaded_for;
    std::lock_guard lock(mu);
    auto now = std::chrono::steady_clock::now();
    std::string key;
    for (const auto& d : application_dirs()) {
        key += d.string() + ":";
    }
    if (loaded_for != key || now - loaded > std::chrono::seconds(5) ||
        loaded == std::chrono::steady_clock::time_point{}) {
        cache = scan_entries();
        loaded = now;
        loaded_for = key;
    }
    return cache;
}

} // namespace vantrel::native
