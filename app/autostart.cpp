/*
 * Writes, removes and reads back the desktop entry that starts the program at login. set_autostart
 * removes the entry when disabling; when enabling it chooses the launch path (an AppImage named in
 * the environment, the install's current link, or the executable), builds the text with
 * autostart_text and replaces the file. The Exec value is escaped in two layers: quoted_argument
 * quotes the path as one argument, then entry_value escapes that whole string as a desktop-entry
 * value. autostart_enabled reads an entry back, looking only inside its [Desktop Entry] group.
 */
#include "app/autostart.h"

#include "app/paths.h"
#include "app/settings.h"
#include "libs/base/durable_write.h"
#include "libs/base/try.h"
#include "libs/base/utf8.h"

#include <cstdlib>
#include <fstream>
#include <string_view>

namespace vantrel::app {

namespace fs = std::filesystem;

namespace {

// One argument of an Exec line, quoted: inside double quotes the characters
// '"', '`', '$' and '\' take a backslash, and '%' (a field code's lead) is
// doubled.
std::string quoted_argument(std::string_view arg) {
    std::string out = "\"";
    for (char c : arg) {
        // Example: a"b%c becomes "a\"b%%c", with the surrounding quotes added by the first and
        // last lines.
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            out += '\\';
        } else if (c == '%') {
            out += '%';
        }
        out += c;
    }
    return out + "\"";
}

// A value of a desktop entry's string key: backslashes and line breaks escaped.
std::string entry_value(std::string_view value) {
    std::string out;
    for (char c : value) {
        // Runs on the already quoted argument, so the backslashes added there are doubled again:
        // a\"b becomes a\\"b in the file.
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += c;
        }
    }
    return out;
}

} // namespace

fs::path autostart_entry() {
    // The configuration folder's parent is $XDG_CONFIG_HOME or ~/.config.
    return config_dir().parent_path() / "autostart" / kAppId;
}

bool autostart_enabled(const fs::path& file) {
    std::error_code error;
    if (!fs::is_regular_file(file, error)) {
        return false;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return false;
    }
    // Tracks whether the last group header was [Desktop Entry]; lines before any header or inside
    // another group are skipped, so Hidden=true elsewhere does not count.
    bool in_entry = false;
    std::string line;
    while (std::getline(in, line)) {
        const std::string_view text = base::trim(line);
        if (text.starts_with('[')) {
            in_entry = text == "[Desktop Entry]";
            continue;
        }
        const auto equals = text.find('=');
        if (!in_entry || equals == std::string_view::npos) {
            continue;
        }
        // Key and value are both trimmed, so "Hidden = true" counts; the match is case-sensitive,
        // so "True" does not.
        if (base::trim(text.substr(0, equals)) == "Hidden" &&
            base::trim(text.substr(equals + 1)) == "true") {
            return false;
        }
    }
    // Reaching the end of the file is not a bad state; only a read error turns a readable entry
    // into false.
    return !in.bad();
}

fs::path launch_path(const fs::path& exe, const std::optional<fs::path>& appimage) {
    if (appimage && appimage->is_absolute()) {
        return *appimage;
    }
    // Example: exe <install>/versions/<v>/vantrel gives version = <install>/versions/<v> and
    // install = <install>.
    const fs::path version = exe.parent_path();
    const fs::path install = version.parent_path().parent_path();
    if (version.parent_path().filename() == "versions") {
        std::error_code ec;
        const fs::path current = install / "current";
        // Any filesystem error sets ec and makes this false, which falls back to the executable
        // itself.
        if (fs::is_symlink(current, ec) && fs::equivalent(current, version, ec)) {
            return current / exe.filename();
        }
    }
    return exe;
}

std::expected<std::string, std::string> autostart_text(const fs::path& program) {
    if (!base::is_valid_utf8(program.native())) {
        return std::unexpected(std::string("the program's path is not valid UTF-8 text"));
    }
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Vantrel\n"
           "Comment=Rolling screen buffer for QA testers\n"
           "Exec=" +
           entry_value(quoted_argument(program.native())) +
           " --hidden\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

std::expected<void, std::string> set_autostart(bool enabled) {
    const fs::path entry = autostart_entry();
    std::error_code ec;
    if (!enabled) {
        // remove returns false without an error when the entry is already absent, so disabling
        // twice succeeds.
        if (!fs::remove(entry, ec) && ec) {
            return std::unexpected(ec.message());
        }
        return {};
    }
    std::optional<fs::path> appimage;
    // An empty APPIMAGE counts as unset.
    if (const char* a = std::getenv("APPIMAGE"); a != nullptr && *a != '\0') {
        appimage = fs::path(a);
    }
    const fs::path exe = VANTREL_TRY(program_file());
    const std::string text = VANTREL_TRY(autostart_text(launch_path(exe, appimage)));
    // The autostart folder may not exist yet on a fresh account.
    fs::create_directories(entry.parent_path(), ec);
    if (ec) {
        return std::unexpected(entry.parent_path().string() + ": " + ec.message());
    }
    if (auto replaced = base::replace_file(entry, base::as_bytes(text)); !replaced) {
        return std::unexpected(replaced.error().text());
    }
    return {};
}

} // namespace vantrel::app
