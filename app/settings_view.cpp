/*
 * Builds the settings screen's record from a snapshot of the settings, the shared hotkeys, the
 * login autostart entry and the packed input status, adding memory and disk estimates and a
 * home-relative save folder. settings_view gathers the record, settings_view_json turns it into
 * ordered JSON, and settings_view_answer chains the two for commands. add_hidden_app changes the
 * settings first and restarts capture only after that change succeeds. register_settings_commands
 * exposes these operations to the pages.
 */
#include "app/settings_view.h"

#include "app/autostart.h"
#include "app/capture.h"
#include "app/clips.h"
#include "app/commands.h"
#include "app/desktop.h"
#include "app/input.h"
#include "app/paths.h"
#include "app/registry.h"
#include "app/tray.h"

namespace vantrel::app {

namespace fs = std::filesystem;

namespace {

// The buffer estimates assume this byte rate, and only the first kMemorySeconds stay in memory.
constexpr std::uint64_t kBytesPerSecond = 500'000;
constexpr std::uint64_t kMemorySeconds = 300;
constexpr std::uint64_t kMiB = 1'048'576;

// Ceiling division: 60 s gives 30,000,000 bytes, and (30,000,000 + 1,048,575) / 1,048,576 gives 29
// MiB, where plain division would give 28.
std::uint64_t mib_rounded_up(std::uint64_t seconds) {
    return (seconds * kBytesPerSecond + kMiB - 1) / kMiB;
}

// The non-empty components of a path; a trailing separator adds none.
std::vector<std::string> components(const fs::path& path) {
    std::vector<std::string> parts;
    for (const auto& part : path) {
        if (!part.empty()) {
            parts.push_back(part.string());
        }
    }
    return parts;
}

// The home folder when it is known: an absolute path other than the root,
// which is only what the paths fall back to without one.
std::optional<fs::path> known_home() {
    // A relative path or the bare root counts as unknown, because "/" has an empty relative_path.
    fs::path home = home_dir();
    if (!home.is_absolute() || home.relative_path().empty()) {
        return std::nullopt;
    }
    return home;
}

} // namespace

InputView unpack_input_status(std::uint32_t status) {
    static const char* const kModes[] = {"clicks", "shortcuts", "everything", "off"};
    // Bits 16-23 index kModes, and values 4-255 read as "off". For example, 0x00020101 gives
    // "everything", allowed and running.
    const std::uint32_t value = (status >> 16) & 0xff;
    return InputView{value < 4 ? kModes[value] : "off", (status & 1) != 0, (status & 0x100) != 0};
}

std::uint64_t buffer_memory_mb(std::uint64_t buffer_seconds) {
    // 600 s is capped at 300 s, which is 150,000,000 bytes, or 144 MiB rounded up.
    return mib_rounded_up(std::min(buffer_seconds, kMemorySeconds));
}

std::uint64_t buffer_disk_mb(std::uint64_t buffer_seconds) {
    // At or below 300 s nothing spills, and the check keeps the unsigned subtraction from
    // wrapping.
    return mib_rounded_up(buffer_seconds > kMemorySeconds ? buffer_seconds - kMemorySeconds : 0);
}

std::string shown_save_folder(const std::optional<fs::path>& folder,
                              const std::optional<fs::path>& home) {
    if (!folder) {
        return {};
    }
    if (home) {
        // Comparing whole components keeps /home/al from matching /home/alice. Home /home/u with
        // folder /home/u/Clips gives "~/Clips", and the folder /home/u itself gives "~".
        const auto home_parts = components(*home);
        const auto parts = components(*folder);
        if (parts.size() >= home_parts.size() &&
            std::equal(home_parts.begin(), home_parts.end(), parts.begin())) {
            std::string shown = "~";
            for (std::size_t i = home_parts.size(); i < parts.size(); ++i) {
                shown += "/" + parts[i];
            }
            return shown;
        }
    }
    // Outside home, or with home unknown, the path is shown in its native form.
    return folder->string();
}

SettingsView settings_view() {
    const Settings settings = settings_snapshot();
    SettingsView view;
    view.buffer_seconds = settings.buffer_seconds;
    view.buffer_choices.assign(std::begin(kBufferLengths), std::end(kBufferLengths));
    view.buffer_memory_mb = buffer_memory_mb(settings.buffer_seconds);
    view.buffer_disk_mb = buffer_disk_mb(settings.buffer_seconds);
    view.post_roll_seconds = settings.post_roll_seconds;
    view.post_roll_choices.assign(std::begin(kPostRollLengths), std::end(kPostRollLengths));
    // The shown folder is whatever clip_folder resolves, while save_folder_is_default only
    // reflects whether a folder was ever chosen.
    view.save_folder = shown_save_folder(clip_folder(settings.save_folder), known_home());
    view.save_folder_is_default = !settings.save_folder.has_value();
    view.zip_with_clip = settings.zip_with_clip;
    // One hotkey lock at a time, never with the settings lock.
    const auto hotkeys = state<Hotkeys>();
    // Both shortcuts are read through the same hotkeys handle, so they come from one consistent
    // state.
    view.save_shortcut = shortcut_view(*hotkeys, ShortcutSlotId::Save);
    view.more_shortcut = shortcut_view(*hotkeys, ShortcutSlotId::More);
    view.launch_at_login = autostart_enabled(autostart_entry());
    view.hidden_apps = settings.hidden_apps;
    // input_status arrives packed and is unpacked by the same bit layout described above.
    view.input = unpack_input_status(input_status());
    return view;
}

void write_input_view(nlohmann::ordered_json& object, const InputView& input) {
    object["input"] = nlohmann::ordered_json{
        {"mode", input.mode}, {"allowed", input.allowed}, {"running", input.running}};
}

nlohmann::ordered_json settings_view_json(const SettingsView& view) {
    // Starting from an empty array makes zero hidden apps serialize as [] rather than null.
    nlohmann::ordered_json apps = nlohmann::ordered_json::array();
    for (const auto& app : view.hidden_apps) {
        apps.push_back(nlohmann::ordered_json{{"id", app.id}, {"name", app.name}});
    }
    nlohmann::ordered_json o;
    // ordered_json keeps insertion order, so the members appear exactly in this sequence.
    o["bufferSeconds"] = view.buffer_seconds;
    o["bufferChoices"] = view.buffer_choices;
    o["bufferMemoryMb"] = view.buffer_memory_mb;
    o["bufferDiskMb"] = view.buffer_disk_mb;
    o["postRollSeconds"] = view.post_roll_seconds;
    o["postRollChoices"] = view.post_roll_choices;
    o["saveFolder"] = view.save_folder;
    o["saveFolderIsDefault"] = view.save_folder_is_default;
    o["zipWithClip"] = view.zip_with_clip;
    o["saveShortcut"] = view.save_shortcut;
    o["moreShortcut"] = view.more_shortcut;
    o["launchAtLogin"] = view.launch_at_login;
    o["hiddenApps"] = std::move(apps);
    write_input_view(o, view.input);
    return o;
}

std::string write_settings_view(const SettingsView& view) {
    // A folder name that is not UTF-8 is shown with replacement characters.
    return answer_text(settings_view_json(view));
}

Answer settings_view_answer() {
    return settings_view_json(settings_view());
}

bool add_hidden_app(const HiddenApp& app) {
    // Set inside the update callback. Hitting the limit or a duplicate id leaves the settings
    // unchanged and the result false.
    bool appended = false;
    update_settings([&](Settings& s) {
        if (s.hidden_apps.size() >= kMaxHiddenApps) {
            return;
        }
        // Duplicates are judged by id alone, so a new name under a known id is dropped.
        for (const auto& hidden : s.hidden_apps) {
            if (hidden.id == app.id) {
                return;
            }
        }
        s.hidden_apps.push_back(app);
        appended = true;
    });
    // Capture restarts outside update_settings, and only when the list actually grew.
    if (appended) {
        restart_capture(true);
    }
    return appended;
}

void open_settings(const std::optional<std::string>& tab) {
    tray::show_main_window();
    // Without a Desktop state, the window is still shown but no event is sent.
    if (auto desktop = try_state<Desktop>()) {
        desktop->emit_to("main", "open-settings",
                         tab ? nlohmann::json(*tab) : nlohmann::json(nullptr));
    }
}

void register_settings_commands() {
    register_command("settings", [] { return settings_view_answer(); });
    register_command("hide_app", [](std::string id, std::string name) {
        add_hidden_app(HiddenApp{std::move(id), std::move(name)});
        // The fresh view is answered whether or not the app was appended.
        return settings_view_answer();
    });
    register_command("show_settings",
                     [](const std::optional<std::string>& tab) { open_settings(tab); });
}

} // namespace vantrel::app
