/*
 * Answers the shell's window-free operations: program facts from AppInfo, and path work on
 * std::filesystem paths that is purely lexical apart from the working folder and the standard
 * folders GLib reports. answer_plain_op routes "app.*" and "path.*" names and returns nothing for
 * any other, so the caller can try its other handlers. Failures come back as the error side of
 * OpResult, carrying the text a page sees. valid_event_name serves the event readers.
 */
#include "app/shell/page_ops.h"

#include <glib.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <system_error>
#include <vector>

namespace vantrel::shell {

namespace fs = std::filesystem;

namespace {

std::unexpected<std::string> fail(std::string text) {
    return std::unexpected(std::move(text));
}

// A text argument, or the dispatcher-style complaint.
std::expected<std::string, std::string> text_arg(const nlohmann::json& args, const char* key,
                                                 const std::string& op) {
    // A missing key and a non-string value give the same complaint.
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) {
        return std::unexpected("invalid args `" + std::string(key) + "` for operation `" + op +
                               "`: expected a string");
    }
    return it->get<std::string>();
}

std::expected<std::vector<std::string>, std::string> list_arg(const nlohmann::json& args,
                                                              const std::string& op) {
    auto it = args.find("paths");
    if (it == args.end() || !it->is_array()) {
        return std::unexpected("invalid args `paths` for operation `" + op +
                               "`: expected a list of strings");
    }
    std::vector<std::string> out;
    // Any non-string element fails the whole list; an empty list is accepted and yields an empty
    // vector.
    for (const auto& p : *it) {
        if (!p.is_string()) {
            return std::unexpected("invalid args `paths` for operation `" + op +
                                   "`: expected a list of strings");
        }
        out.push_back(p.get<std::string>());
    }
    return out;
}

// "a/./b/../c/" reads "a/c"; an empty path reads ".".
std::string normal(const fs::path& p) {
    // lexically_normal keeps a trailing slash, so "a/b/" stays "a/b/" until it is dropped here; a
    // path of only "/" keeps it.
    std::string s = p.lexically_normal().string();
    if (s.size() > 1 && s.back() == '/') {
        s.pop_back();
    }
    return s.empty() ? "." : s;
}

std::optional<fs::path> user_dir(GUserDirectory which) {
    // GLib gives null when the folder is not set, which reaches the page as no such standard
    // folder.
    const char* dir = g_get_user_special_dir(which);
    return dir ? std::optional<fs::path>(dir) : std::nullopt;
}

// The standard folders by the names the pages use.
std::optional<fs::path> standard_dir(const std::string& name, const AppInfo& app) {
    // All four bases are read before the name is checked; the App* folders put the identifier
    // under them, so AppLog is the data folder, then the identifier, then logs.
    const fs::path home = g_get_home_dir();
    const fs::path config = g_get_user_config_dir();
    const fs::path data = g_get_user_data_dir();
    const fs::path cache = g_get_user_cache_dir();
    if (name == "Home") {
        return home;
    }
    if (name == "Config") {
        return config;
    }
    // Data and LocalData name the same folder, as do AppData and AppLocalData.
    if (name == "Data" || name == "LocalData") {
        return data;
    }
    if (name == "Cache") {
        return cache;
    }
    if (name == "Temp") {
        return fs::path(g_get_tmp_dir());
    }
    if (name == "Runtime") {
        return fs::path(g_get_user_runtime_dir());
    }
    if (name == "AppConfig") {
        return config / app.identifier;
    }
    if (name == "AppData" || name == "AppLocalData") {
        return data / app.identifier;
    }
    if (name == "AppCache") {
        return cache / app.identifier;
    }
    if (name == "AppLog") {
        return data / app.identifier / "logs";
    }
    static const std::map<std::string, GUserDirectory> special = {
        {"Desktop", G_USER_DIRECTORY_DESKTOP},    {"Document", G_USER_DIRECTORY_DOCUMENTS},
        {"Download", G_USER_DIRECTORY_DOWNLOAD},  {"Audio", G_USER_DIRECTORY_MUSIC},
        {"Picture", G_USER_DIRECTORY_PICTURES},   {"Public", G_USER_DIRECTORY_PUBLIC_SHARE},
        {"Template", G_USER_DIRECTORY_TEMPLATES}, {"Video", G_USER_DIRECTORY_VIDEOS},
    };
    if (auto it = special.find(name); it != special.end()) {
        return user_dir(it->second);
    }
    return std::nullopt;
}

OpResult path_op(const std::string& op, const nlohmann::json& args, const AppInfo& app) {
    if (op == "path.resolve_directory") {
        auto name = text_arg(args, "directory", op);
        if (!name) {
            return fail(name.error());
        }
        auto dir = standard_dir(*name, app);
        if (!dir) {
            return fail("There is no standard folder called " + *name + ".");
        }
        fs::path out = *dir;
        if (auto rest = args.find("path"); rest != args.end() && rest->is_string()) {
            // relative_path drops any root, so a path of "/notes" still lands under the chosen
            // folder, as <dir>/notes.
            out /= fs::path(rest->get<std::string>()).relative_path();
        }
        return normal(out);
    }
    if (op == "path.resolve" || op == "path.join") {
        auto parts = list_arg(args, op);
        if (!parts) {
            return fail(parts.error());
        }
        fs::path out;
        // Only resolve starts from the working folder; if it cannot be read, ec takes the error
        // and the parts start from an empty path. Appending an absolute part replaces what came
        // before: ["a", "/tmp", "b"] gives "/tmp/b".
        if (op == "path.resolve") {
            std::error_code ec;
            out = fs::current_path(ec);
        }
        for (const auto& part : *parts) {
            out /= part;
        }
        return normal(out);
    }
    // Every remaining operation needs a "path" string, so an unknown "path.*" name without one
    // gets this argument complaint, not the unavailable text.
    auto path = text_arg(args, "path", op);
    if (!path) {
        return fail(path.error());
    }
    const fs::path p(*path);
    if (op == "path.normalize") {
        return normal(p);
    }
    if (op == "path.is_absolute") {
        return p.is_absolute();
    }
    // The last part of the path, its trailing slash aside.
    fs::path last = p.filename().empty() ? p.parent_path() : p;
    if (op == "path.dirname") {
        // A single part such as "b" has no parent, and "/" is its own root; both fail.
        if (!last.has_parent_path() || last == last.root_path()) {
            return fail("The path " + *path + " has no folder above it.");
        }
        return last.parent_path().string();
    }
    if (op == "path.extname") {
        std::string ext = last.extension().string();
        // Sizes below two mean no extension or a bare "."; for "archive.tar.gz" only "gz" comes
        // back.
        if (ext.size() < 2) {
            return fail("The path " + *path + " has no extension.");
        }
        return ext.substr(1);
    }
    if (op == "path.basename") {
        std::string base = last.filename().string();
        if (base.empty()) {
            return fail("The path " + *path + " has no last part.");
        }
        // The ext argument may come with or without its dot: "txt" and ".txt" both turn
        // "notes.txt" into "notes"; the size check keeps a name that is only the extension, so
        // ".txt" stays ".txt".
        if (auto ext = args.find("ext"); ext != args.end() && ext->is_string()) {
            std::string e = ext->get<std::string>();
            if (!e.empty() && e.front() != '.') {
                e.insert(e.begin(), '.');
            }
            if (!e.empty() && base.size() > e.size() && base.ends_with(e)) {
                base.resize(base.size() - e.size());
            }
        }
        return base;
    }
    return fail(unavailable_op_text(op));
}

} // namespace

std::optional<OpResult> answer_plain_op(const std::string& op, const nlohmann::json& args,
                                        const AppInfo& app) {
    if (op == "app.name") {
        return app.name;
    }
    if (op == "app.version") {
        return app.version;
    }
    if (op == "app.identifier") {
        return app.identifier;
    }
    if (op == "app.bundle_type") {
        // Nothing in the running program says which package brought it.
        return nlohmann::json(nullptr);
    }
    if (op == "app.supports_multiple_windows") {
        return true;
    }
    if (op.starts_with("path.")) {
        return path_op(op, args, app);
    }
    return std::nullopt;
}

std::string unavailable_op_text(const std::string& op) {
    return op + " is not available in Vantrel on Linux.";
}

// The unsigned char loop variable keeps bytes above 127 in the range std::isalnum accepts.
bool valid_event_name(const std::string& name) {
    if (name.empty()) {
        return false;
    }
    for (unsigned char c : name) {
        if (!std::isalnum(c) && c != '-' && c != '/' && c != ':' && c != '_') {
            return false;
        }
    }
    return true;
}

} // namespace vantrel::shell
