/*
 * Works out the program's folders from environment variables, the password database and /proc.
 * absolute_env is the single gate for HOME and the XDG variables, so any value that is unset,
 * empty or relative falls back to a default under home_dir. videos_dir also reads user-dirs.dirs
 * from the config base folder and falls back to ~/Videos.
 */
#include "app/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace vantrel::app {
namespace {

std::optional<std::filesystem::path> absolute_env(const char* name) {
    const char* v = std::getenv(name);
    // Testing the first character against '/' also rejects the empty string.
    if (v == nullptr || *v != '/') {
        return std::nullopt; // unset, empty or relative values are ignored, as XDG says
    }
    return std::filesystem::path(v);
}

} // namespace

std::filesystem::path home_dir() {
    if (auto h = absolute_env("HOME")) {
        return *h;
    }
    if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) {
        return pw->pw_dir;
    }
    // "/" is the last fallback when neither HOME nor the password entry gives a folder.
    return "/";
}

std::expected<std::filesystem::path, std::string> program_file() {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        return std::unexpected("/proc/self/exe: " + ec.message());
    }
    return exe;
}

std::expected<std::filesystem::path, std::string> resource_dir() {
    auto exe = program_file();
    if (!exe) {
        // The error string is passed through unchanged, since both functions return the same
        // expected type.
        return exe;
    }
    return exe->parent_path();
}

std::filesystem::path config_dir() {
    auto base = absolute_env("XDG_CONFIG_HOME").value_or(home_dir() / ".config");
    return base / kAppId;
}

std::filesystem::path cache_dir() {
    auto base = absolute_env("XDG_CACHE_HOME").value_or(home_dir() / ".cache");
    return base / kAppId;
}

std::filesystem::path buffer_dir() {
    return cache_dir() / "buffer";
}

std::optional<std::filesystem::path> runtime_dir() {
    return absolute_env("XDG_RUNTIME_DIR");
}

std::filesystem::path videos_dir() {
    auto config = absolute_env("XDG_CONFIG_HOME").value_or(home_dir() / ".config");
    // An unreadable or missing file makes the first getline fail, so the loop is skipped and
    // ~/Videos is used.
    std::ifstream in(config / "user-dirs.dirs");
    std::string line;
    while (std::getline(in, line)) {
        constexpr std::string_view key = "XDG_VIDEOS_DIR=";
        if (!line.starts_with(key)) {
            continue;
        }
        std::string value = line.substr(key.size());
        // Quotes are stripped only when the value both starts and ends with one.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        std::string out;
        for (std::size_t i = 0; i < value.size(); ++i) {
            // A backslash keeps the next character literally; a lone trailing backslash is kept as
            // is.
            if (value[i] == '\\' && i + 1 < value.size()) {
                out.push_back(value[++i]);
            } else {
                out.push_back(value[i]);
            }
        }
        // "$HOME/Films" becomes the home folder followed by "/Films".
        if (out.starts_with("$HOME")) {
            out = home_dir().string() + out.substr(5);
        }
        // A videos folder equal to home means the user turned it off.
        if (!out.empty() && out.front() == '/' && std::filesystem::path(out) != home_dir()) {
            return out;
        }
    }
    return home_dir() / "Videos";
}

} // namespace vantrel::app
