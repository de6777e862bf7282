/*
 * Handles the commands that ask the desktop to pick a path: the folder clips are saved to and the
 * desktop file of an application to hide. A chosen folder is checked with save_folder_problem,
 * created, and proved writable by creating and removing a probe file before it is stored in the
 * settings; a chosen file is read as a desktop entry and added as a hidden app. Both commands
 * answer with the settings view, also when the dialog is cancelled.
 */
#include "app/choose_commands.h"

#include "app/clips.h"
#include "app/desktop.h"
#include "app/registry.h"
#include "app/settings_view.h"
#include "libs/base/fd.h"
#include "libs/base/try.h"
#include "libs/xdg/desktop_apps.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace vantrel::app {

namespace fs = std::filesystem;

namespace {

// Probe names tried before the folder is given up on: the process id, then
// the process id with a counter.
constexpr int kProbeNames = 1000;

std::string cannot_save_there(const std::string& reason) {
    return "Vantrel cannot save clips there (" + reason + ").";
}

// Where the choice of an application starts: the first system-wide
// applications folder that exists.
std::optional<fs::path> applications_folder() {
    // The default used when XDG_DATA_DIRS is unset or empty.
    std::string dirs = "/usr/local/share:/usr/share";
    if (const char* d = std::getenv("XDG_DATA_DIRS"); d != nullptr && *d != '\0') {
        dirs = d;
    }
    std::size_t start = 0;
    // The <= lets the last entry be read. Example: "/a:/b" gives "/a" (end 2), then "/b" (find
    // gives npos, clamped to 5), then start 6 ends the loop; an empty entry gives a relative path,
    // which is skipped.
    while (start <= dirs.size()) {
        const auto end = std::min(dirs.find(':', start), dirs.size());
        const fs::path folder = fs::path(dirs.substr(start, end - start)) / "applications";
        std::error_code ec;
        if (folder.is_absolute() && fs::is_directory(folder, ec)) {
            return folder;
        }
        start = end + 1;
    }
    return std::nullopt;
}

} // namespace

std::expected<void, std::string> prove_folder_takes_files(const fs::path& folder) {
    if (auto problem = save_folder_problem(folder)) {
        return std::unexpected(*problem);
    }
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        return std::unexpected(cannot_save_there(ec.message()));
    }
    // The process id keeps concurrent instances on different names; the counter steps past names
    // left by others.
    const std::string name = ".vantrel-write-test-" + std::to_string(::getpid());
    for (int n = 0; n < kProbeNames; ++n) {
        const fs::path probe = folder / (n == 0 ? name : name + "-" + std::to_string(n));
        // O_CREAT with O_EXCL and O_NOFOLLOW only ever makes a new file, never opens an existing
        // one or follows a link at that name.
        base::Fd fd(
            ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!fd) {
            if (errno == EEXIST) {
                continue; // someone else's file: never touched
            }
            return std::unexpected(cannot_save_there(std::strerror(errno)));
        }
        // The descriptor is dropped before the probe is removed.
        fd = base::Fd();
        if (::unlink(probe.c_str()) != 0) {
            return std::unexpected(cannot_save_there(std::strerror(errno)));
        }
        return {};
    }
    // All 1000 names were taken, reported with the text for EEXIST.
    return std::unexpected(cannot_save_there(std::strerror(EEXIST)));
}

std::expected<void, std::string> use_save_folder(const fs::path& folder) {
    if (auto proved = prove_folder_takes_files(folder); !proved) {
        return proved;
    }
    std::expected<void, std::string> stored;
    // The result of set_save_folder is carried out of the settings update through the captured
    // reference.
    update_settings([&](Settings& s) { stored = set_save_folder(s, folder); });
    return stored;
}

std::expected<HiddenApp, std::string> app_from_file(const fs::path& file) {
    auto app = xdg::app_from_desktop_file(file);
    if (!app) {
        // Any failure to read the file as an application gives the same message.
        return std::unexpected(std::string(kNotAnApp));
    }
    return HiddenApp{std::move(app->id), std::move(app->name)};
}

void register_choose_commands() {
    register_command("choose_save_folder", Waits::Outside, []() -> CommandResult {
        PathRequest request{
            PathRequest::Kind::Folder, "Where should Vantrel save clips?", {}, {}, {}};
        // The dialog starts in the remembered folder only when it is still a directory.
        if (auto folder = clip_folder(settings_snapshot().save_folder)) {
            std::error_code ec;
            if (fs::is_directory(*folder, ec)) {
                request.start = *folder;
            }
        }
        const auto chosen = VANTREL_TRY(state<Desktop>()->choose_path(request));
        // An empty choice means the dialog was cancelled; nothing is stored.
        if (chosen) {
            VANTREL_TRY(use_save_folder(*chosen));
        }
        return settings_view_answer();
    });
    register_command("choose_app_to_hide", Waits::Outside, []() -> CommandResult {
        const PathRequest request{PathRequest::Kind::File, "Choose an app to hide from recordings",
                                  applications_folder(), "Applications", "*.desktop"};
        const auto chosen = VANTREL_TRY(state<Desktop>()->choose_path(request));
        if (chosen) {
            add_hidden_app(VANTREL_TRY(app_from_file(*chosen)));
        }
        return settings_view_answer();
    });
}

} // namespace vantrel::app
