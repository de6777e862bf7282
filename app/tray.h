#pragma once
// The tray: its menu table, the status kinds and their texts, the save items'
// titles, menu clicks and the actions they run, and bringing the main window
// forward. The shell draws the menu; this file decides what it says.

#include "libs/capture/records.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::tray {

enum class StatusKind : std::uint8_t {
    Starting = 0,
    Recording = 1,
    Paused = 2,
    Recovering = 3,
    NeedsPermission = 4,
};

/// "starting", "recording", "paused", "recovering", "needs-permission".
const char* status_word(StatusKind kind);
/// "Starting…", "Pause", "Start Recording", "Try Now", "Set Up…".
const char* toggle_text(StatusKind kind);

struct StatusLabel {
    StatusKind kind;
    std::string text;
    bool operator==(const StatusLabel&) const = default;
};
/// The kind and status text of a recorder status.
StatusLabel status_label(const capture::RecorderStatus& status);

/// "minute", "N seconds", "N minutes".
std::string duration_text(std::uint64_t seconds);
/// `duration_text` with each word's first character upper-cased.
std::string duration_title(std::uint64_t seconds);
std::string save_title(std::uint64_t buffer_seconds);
std::string more_title(std::uint64_t post_roll_seconds);

enum class EntryType { Item, Separator, Submenu };
struct MenuEntry {
    EntryType type;
    std::string id;
    std::string text;
    bool enabled;
    std::optional<std::string> accelerator;
};
/// The twelve entries of the tray menu as created, top to bottom.
const std::vector<MenuEntry>& menu_entries();
/// The start-up diagnostic: "[vantrel] system tray menu: " and the texts.
std::string menu_line(const std::vector<MenuEntry>& entries);

inline constexpr const char* kTrayTooltip = "Vantrel";
inline constexpr const char* kTrayIconId = "main";

/// The tray's shared state: the current kind under a lock of its own.
class TrayState {
  public:
    StatusKind kind() const {
        std::lock_guard lock(mu_);
        return kind_;
    }
    void set_kind(StatusKind kind) {
        std::lock_guard lock(mu_);
        kind_ = kind;
    }

  private:
    mutable std::mutex mu_;
    StatusKind kind_ = StatusKind::Starting;
};

/// Stores the kind and shows it: status text, toggle item, save items, icon.
void update_tray(StatusKind kind, const std::string& text);
/// The kind last stored; Starting before the first update.
StatusKind tray_status_kind();
/// Renames the save items after the kept lengths.
void update_tray_titles(std::uint64_t buffer_seconds, std::uint64_t post_roll_seconds);

enum class TrayActionKind {
    Toggle = 0,
    Save = 1,
    SaveMore = 2,
    OpenMain = 3,
    OpenSettings = 4,
    PickSource = 5
};
struct TrayAction {
    TrayActionKind kind;
    std::string source; // PickSource only
    bool operator==(const TrayAction&) const = default;
};

/// What a click on the item `id` does: an action, the quit request, or nothing.
struct MenuClick {
    std::optional<TrayAction> action;
    bool quit = false;
};
MenuClick classify_menu_click(std::string_view id);

/// The tray's menu handler: runs the click on this (the main) thread.
void on_tray_menu_event(std::string_view id);
void dispatch_tray_action(const TrayAction& action);

/// What the tray's menu and the recorder's status reports reach in other
/// areas (the capture control, saving, settings, the input watcher); an empty
/// one does nothing. Installed with `app::install_seams`.
struct TraySeams {
    std::function<void()> toggle;
    std::function<void()> save;
    std::function<void()> save_more;
    std::function<void()> open_settings;
    std::function<void(const std::string& source)> pick_source;
    /// The input watcher follows whether the recorder records.
    std::function<void(bool recording)> apply_input_setting;
    /// A start of recording rebuilds the display menu.
    std::function<void()> refresh_display_menu;
};

/// Shows and focuses the main window; nothing when it does not exist.
void show_main_window();

/// The recorder's status callback.
void on_recorder_status(const capture::RecorderStatus& status);

/// Ends the process at once with status 0 after the shell could not take the
/// quit request, once the shell has cleaned up.
[[noreturn]] void exit_now();

} // namespace vantrel::tray
