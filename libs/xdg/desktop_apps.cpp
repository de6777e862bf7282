/*
 * Finds installed desktop applications in the XDG application folders and maps a window's GTK
 * application id or WM_CLASS to a desktop-entry id and name. application_dirs lists the folders in
 * priority order, scan_entries walks them and reads each .desktop file with read_desktop_file, and
 * desktop_entries keeps the result in a mutex-guarded cache shared by all callers. identify_app
 * matches against that cache, while app_from_desktop_file names one given file the way the scan
 * would.
 */
#include "libs/xdg/desktop_apps.h"

#include "libs/base/utf8.h"

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>

namespace vantrel::xdg {
namespace {

std::string lower(std::string s) {
    // The cast to unsigned char keeps std::tolower defined for bytes above 127; only ASCII letters
    // change.
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::vector<DesktopEntry> scan_entries() {
    std::vector<DesktopEntry> out;
    // Holds ids already taken; an id is marked before its file is read, so a file that is
    // unreadable or not an Application still hides same-id files in later folders.
    std::map<std::string, bool> seen;
    for (const auto& dir : application_dirs()) {
        std::error_code ec;
        std::filesystem::recursive_directory_iterator it(
            dir, std::filesystem::directory_options::skip_permission_denied, ec);
        // A folder that cannot be opened is skipped; an error while walking ends that folder's
        // walk but not the scan.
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
            // The id is the path below the folder without ".desktop", with '/' turned to '-':
            // "kde/konsole.desktop" becomes "kde-konsole".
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

// Returns the user folder first, then the system folders in XDG_DATA_DIRS order; scan_entries
// relies on this order for precedence.
std::vector<std::filesystem::path> application_dirs() {
    std::vector<std::filesystem::path> dirs;
    const char* data_home = std::getenv("XDG_DATA_HOME");
    // Only an absolute XDG_DATA_HOME is used; otherwise HOME's default is taken, and with neither
    // absolute there is no user folder.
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
    // Splits on ':' keeping order; empty and relative pieces are dropped, so "/a::b:/c" yields
    // /a/applications and /c/applications.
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
    // A GTK application id wins outright: it is returned even without a matching entry, then named
    // by the window class when there is one.
    if (gtk_application_id && !gtk_application_id->empty()) {
        if (const auto* e = by_id(*gtk_application_id)) {
            return {e->id, e->name};
        }
        std::string name = wm_class && !wm_class->cls.empty() ? wm_class->cls : *gtk_application_id;
        return {*gtk_application_id, name};
    }
    // With neither class nor instance there is nothing to match, and an empty identity is
    // returned.
    if (!wm_class || (wm_class->cls.empty() && wm_class->instance.empty())) {
        return {};
    }
    const std::string& cls = wm_class->cls.empty() ? wm_class->instance : wm_class->cls;
    const std::string& inst = wm_class->instance;
    // First an exact, case-sensitive match of StartupWMClass against the class, or the instance
    // when present; hidden entries are matched too.
    for (const auto& e : entries) {
        if (!e.startup_wm_class.empty() &&
            (e.startup_wm_class == cls || (!inst.empty() && e.startup_wm_class == inst))) {
            return {e.id, e.name};
        }
    }
    const std::string lcls = lower(cls);
    const std::string linst = lower(inst);
    // Then a case-insensitive match of the whole id or its part after the last dot, so class
    // "Firefox" finds id "org.mozilla.firefox".
    for (const auto& e : entries) {
        std::string lid = lower(e.id);
        auto dot = lid.rfind('.');
        std::string last = dot == std::string::npos ? lid : lid.substr(dot + 1);
        if (lid == lcls || (!linst.empty() && lid == linst) || last == lcls ||
            (!linst.empty() && last == linst)) {
            return {e.id, e.name};
        }
    }
    // No entry matched, so the class serves as both id and name.
    return {cls, cls};
}

std::optional<DesktopEntry> read_desktop_file(const std::string& path, std::string id) {
    g_autoptr(GKeyFile) kf = g_key_file_new();
    if (!g_key_file_load_from_file(kf, path.c_str(), G_KEY_FILE_NONE, nullptr)) {
        return std::nullopt;
    }
    constexpr const char* group = "Desktop Entry";
    g_autofree char* type = g_key_file_get_string(kf, group, "Type", nullptr);
    // Only entries of Type Application are kept; any other type, or none, gives no entry.
    if (type == nullptr || std::string_view(type) != "Application") {
        return std::nullopt;
    }
    DesktopEntry e;
    e.id = std::move(id);
    e.path = path;
    g_autofree char* name = g_key_file_get_locale_string(kf, group, "Name", nullptr, nullptr);
    // The localized Name falls back to the id when absent.
    e.name = name != nullptr ? name : e.id;
    g_autofree char* wm = g_key_file_get_string(kf, group, "StartupWMClass", nullptr);
    if (wm != nullptr) {
        e.startup_wm_class = wm;
    }
    // A missing key reads as false, so only an explicit true hides the entry.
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
    // Unlike read_desktop_file, a NoDisplay entry is accepted here; only Hidden is refused.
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
        // A path outside the folder starts with "..", and a file without the .desktop extension
        // gets no folder id; the first folder holding the file gives the id, otherwise the stem
        // stays.
        if (rel.empty() || *rel.begin() == ".." || file.extension() != ".desktop") {
            continue;
        }
        std::string id = rel.replace_extension().string();
        std::replace(id.begin(), id.end(), '/', '-');
        app.id = id;
        break;
    }
    // The localized Name replaces the stem when present.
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
    // Scanning happens under the lock, so concurrent callers wait for one scan instead of each
    // running their own.
    std::lock_guard lock(mu);
    auto now = std::chrono::steady_clock::now();
    std::string key;
    for (const auto& d : application_dirs()) {
        key += d.string() + ":";
    }
    // Rescans when the folder list changed, after five seconds, or on the first call, when loaded
    // still holds the zero time point.
    if (loaded_for != key || now - loaded > std::chrono::seconds(5) ||
        loaded == std::chrono::steady_clock::time_point{}) {
        cache = scan_entries();
        loaded = now;
        loaded_for = key;
    }
    // A copy is returned, so callers keep using it after the lock is released.
    return cache;
}

} // namespace vantrel::xdg
