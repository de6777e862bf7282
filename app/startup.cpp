#include "app/startup.h"

#include "app/clips.h"
#include "app/desktop.h"
#include "app/paths.h"
#include "app/registry.h"
#include "app/settings.h"
#include "app/tray.h"
#include "libs/capture/native_capture.h"
#include "libs/capture/recorder.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace vantrel::app {

namespace {
std::mutex& args_mutex() {
    static std::mutex mu;
    return mu;
}
std::vector<std::string>& launch_args() {
    static std::vector<std::string> args;
    return args;
}
} // namespace

void set_launch_args(std::vector<std::string> args) {
    std::lock_guard lock(args_mutex());
    launch_args() = std::move(args);
}

bool launched_hidden(const std::vector<std::string>& args) {
    for (const auto& a : args) {
        if (a == "--hidden") {
            return true;
        }
    }
    return false;
}

std::optional<std::uint32_t> voice_folder_pid(std::string_view name) {
    constexpr std::string_view prefix = "vantrel-voice-";
    if (!name.starts_with(prefix)) {
        return std::nullopt;
    }
    std::string_view rest = name.substr(prefix.size());
    if (rest.starts_with('+')) {
        rest.remove_prefix(1);
    }
    if (rest.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (char c : rest) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + std::uint64_t(c - '0');
        if (value > 0xffffffffull) {
            return std::nullopt;
        }
    }
    return std::uint32_t(value);
}

void remove_stale_voice_folders(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    if (ec) {
        return;
    }
    const uid_t me = ::getuid();
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) {
            return;
        }
        auto pid = voice_folder_pid(it->path().filename().string());
        if (!pid) {
            continue;
        }
        // Only this user's own entries: the runtime folder is private, but a
        // shared one must never let us delete someone else's files.
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0 || st.st_uid != me) {
            continue;
        }
        bool gone = *pid > 0x7fffffffu;
        if (!gone) {
            gone = ::kill(static_cast<pid_t>(*pid), 0) != 0 && errno != EPERM;
        }
        if (gone) {
            std::error_code ignored;
            std::filesystem::remove_all(it->path(), ignored);
        }
    }
}

void remove_stale_voice_folders() {
    if (auto dir = runtime_dir()) {
        remove_stale_voice_folders(*dir);
    }
}

void start_up() {
    // Settings: settings.json, or the defaults.
    register_settings(read_settings_file());
    const Settings snapshot = settings_snapshot();

    // A remembered window is never restored; a remembered display is.
    std::optional<std::string> wanted;
    if (snapshot.display) {
        if (capture::key_is_window(snapshot.display->id)) {
            update_settings([](Settings& s) { s.display.reset(); });
        } else {
            wanted = snapshot.display->id;
        }
    }

    auto desktop = state<Desktop>();
    if (auto r = desktop->set_taskbar_visible(snapshot.dock); !r) {
        std::fprintf(stderr, "[vantrel] could not change the taskbar setting: %s\n",
                     r.error().c_str());
    }

    manage(std::make_shared<LastClip>());

    tray::update_tray_titles(snapshot.buffer_seconds, snapshot.post_roll_seconds);

    // The recorder starts paused; footage never outlives the process.
    auto recorder = capture::Recorder::create(
        std::make_unique<capture::NativeCapture>(),
        [](const capture::RecorderStatus& status) { tray::on_recorder_status(status); },
        snapshot.buffer_seconds);
    recorder->switch_target(wanted);
    std::error_code ignored;
    std::filesystem::remove_all(buffer_dir(), ignored);
    recorder->use_disk(buffer_dir());
    manage(recorder);

    std::vector<std::string> args;
    {
        std::lock_guard lock(args_mutex());
        args = launch_args();
    }
    const char* record_window = std::getenv("VANTREL_RECORD_WINDOW");
    if (!(record_window && *record_window)) {
        tray::on_recorder_status(capture::RecorderStatus::paused());
    }
    if (!launched_hidden(args)) {
        tray::show_main_window();
    }
}

std::expected<void, std::string> setup_app() {
    std::fprintf(stderr, "%s\n", tray::menu_line(tray::menu_entries()).c_str());
    manage(std::make_shared<tray::TrayState>());
    if (auto r = state<Desktop>()->create_tray(); !r) {
        return std::unexpected(r.error());
    }
    start_up();
    remove_stale_voice_folders();
    return {};
}

} // namespace vantrel::app
