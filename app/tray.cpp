/*
 * Turns recorder statuses and tray menu clicks into what the tray shows and does.
 * on_recorder_status maps a status to a kind and text with status_label, then update_tray stores
 * the kind in the shared TrayState and pushes texts and enabled flags to the Desktop; it then
 * calls the TraySeams hooks. A click goes through classify_menu_click, then either quits or
 * reaches dispatch_tray_action, which calls the matching seam only if it is set. update_tray and
 * update_tray_titles fetch the Desktop with app::state, while show_main_window and exit_now use
 * try_state and do nothing when none is registered.
 */
#include "app/tray.h"

#include "app/desktop.h"
#include "app/registry.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include <utility>

namespace vantrel::tray {

namespace {

// An empty std::function is skipped, so an unset seam does nothing.
template <typename F, typename... A> void run_if_set(const F& f, A&&... args) {
    if (f) {
        f(std::forward<A>(args)...);
    }
}

void log_line(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
}

} // namespace

// The fallbacks after each switch cover a value outside the listed enumerators.
const char* status_word(StatusKind kind) {
    switch (kind) {
    case StatusKind::Starting:
        return "starting";
    case StatusKind::Recording:
        return "recording";
    case StatusKind::Paused:
        return "paused";
    case StatusKind::Recovering:
        return "recovering";
    case StatusKind::NeedsPermission:
        return "needs-permission";
    }
    return "starting";
}

const char* toggle_text(StatusKind kind) {
    switch (kind) {
    case StatusKind::Starting:
        return "Starting…";
    case StatusKind::Recording:
        return "Pause";
    case StatusKind::Paused:
        return "Start Recording";
    case StatusKind::Recovering:
        return "Try Now";
    case StatusKind::NeedsPermission:
        return "Set Up…";
    }
    return "Starting…";
}

// With no source, the text is "Recording — " with nothing after it.
StatusLabel status_label(const capture::RecorderStatus& status) {
    using Kind = capture::RecorderStatus::Kind;
    switch (status.kind) {
    case Kind::Paused:
        return {StatusKind::Paused, "Paused"};
    case Kind::Recording:
        return {StatusKind::Recording,
                "Recording — " + (status.source ? status.source->name : std::string())};
    case Kind::Reconnecting:
        return {StatusKind::Recovering, "Reconnecting to the screen…"};
    case Kind::NeedsPermission:
        return {StatusKind::NeedsPermission, "Screen Recording permission needed"};
    }
    return {StatusKind::Paused, "Paused"};
}

// 60 gives "minute", 90 gives "90 seconds", 120 gives "2 minutes" and 0 gives "0 minutes".
std::string duration_text(std::uint64_t seconds) {
    if (seconds == 60) {
        return "minute";
    }
    if (seconds % 60 != 0) {
        return std::to_string(seconds) + " seconds";
    }
    return std::to_string(seconds / 60) + " minutes";
}

std::string duration_title(std::uint64_t seconds) {
    // The words are digits and ASCII letters, so the upper-case mapping of a
    // first character is a single ASCII byte.
    std::string text = duration_text(seconds);
    // "2 minutes" becomes "2 Minutes": a digit first character clears word_start without being
    // changed.
    bool word_start = true;
    for (char& c : text) {
        if (c == ' ') {
            word_start = true;
            continue;
        }
        if (word_start && c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
        word_start = false;
    }
    return text;
}

// 60 gives "Save Last Minute", the table's starting title; more_title(30) gives the "more" item's
// starting title.
std::string save_title(std::uint64_t buffer_seconds) {
    return "Save Last " + duration_title(buffer_seconds);
}
std::string more_title(std::uint64_t post_roll_seconds) {
    return "Save, Including the Next " + duration_title(post_roll_seconds);
}

// Built once; classify_menu_click and update_tray use these ids. Status, save and more start out
// disabled.
const std::vector<MenuEntry>& menu_entries() {
    static const std::vector<MenuEntry> entries = {
        {EntryType::Item, "status", "Starting…", false, std::nullopt},
        {EntryType::Item, "save", "Save Last Minute", false, "CmdOrCtrl+Shift+H"},
        {EntryType::Item, "more", "Save, Including the Next 30 Seconds", false,
         "CmdOrCtrl+Alt+Shift+H"},
        {EntryType::Separator, "", "", true, std::nullopt},
        {EntryType::Item, "open", "Open Vantrel…", true, std::nullopt},
        {EntryType::Item, "settings", "Settings…", true, std::nullopt},
        {EntryType::Separator, "", "", true, std::nullopt},
        {EntryType::Item, "toggle", "Starting…", true, std::nullopt},
        {EntryType::Separator, "", "", true, std::nullopt},
        {EntryType::Submenu, "displays", "Display", true, std::nullopt},
        {EntryType::Separator, "", "", true, std::nullopt},
        {EntryType::Item, "quit", "Quit Vantrel", true, std::nullopt},
    };
    return entries;
}

// Separators print as a dash, a submenu gets an arrow, and entries are joined with " | ".
std::string menu_line(const std::vector<MenuEntry>& entries) {
    std::string line = "[vantrel] system tray menu: ";
    bool first = true;
    for (const auto& e : entries) {
        if (!first) {
            line += " | ";
        }
        first = false;
        switch (e.type) {
        case EntryType::Separator:
            line += "—";
            break;
        case EntryType::Submenu:
            line += e.text + " ▸";
            break;
        case EntryType::Item:
            line += e.text;
            break;
        }
    }
    return line;
}

void update_tray(StatusKind kind, const std::string& text) {
    // The kind is stored first, so tray_status_kind reports the new kind even if a desktop update
    // then fails.
    app::state<TrayState>()->set_kind(kind);
    auto desktop = app::state<app::Desktop>();
    // The first failure is logged and ends the update, so later items keep their old state.
    auto fail = [](const std::string& error) {
        log_line("[vantrel] tray update failed: " + error);
    };
    if (auto r = desktop->set_item_text("status", text); !r) {
        return fail(r.error());
    }
    if (auto r = desktop->set_item_text("toggle", toggle_text(kind)); !r) {
        return fail(r.error());
    }
    // The toggle is disabled only while Starting; both save items are enabled only while
    // Recording.
    if (auto r = desktop->set_item_enabled("toggle", kind != StatusKind::Starting); !r) {
        return fail(r.error());
    }
    const bool saving = kind == StatusKind::Recording;
    if (auto r = desktop->set_item_enabled("save", saving); !r) {
        return fail(r.error());
    }
    if (auto r = desktop->set_item_enabled("more", saving); !r) {
        return fail(r.error());
    }
    // Without a tray icon there is nothing to mark as recording.
    if (!desktop->has_tray_icon()) {
        return;
    }
    if (auto r = desktop->set_tray_recording(saving); !r) {
        return fail(r.error());
    }
}

StatusKind tray_status_kind() {
    return app::state<TrayState>()->kind();
}

void update_tray_titles(std::uint64_t buffer_seconds, std::uint64_t post_roll_seconds) {
    auto desktop = app::state<app::Desktop>();
    // If the first rename fails, the second is not tried, and a single line is logged.
    auto r = desktop->set_item_text("save", save_title(buffer_seconds));
    if (r) {
        r = desktop->set_item_text("more", more_title(post_roll_seconds));
    }
    if (!r) {
        log_line("[vantrel] tray titles update failed: " + r.error());
    }
}

MenuClick classify_menu_click(std::string_view id) {
    MenuClick click;
    if (id == "toggle") {
        click.action = TrayAction{TrayActionKind::Toggle, {}};
    } else if (id == "save") {
        click.action = TrayAction{TrayActionKind::Save, {}};
    } else if (id == "more") {
        click.action = TrayAction{TrayActionKind::SaveMore, {}};
    } else if (id == "open") {
        click.action = TrayAction{TrayActionKind::OpenMain, {}};
    } else if (id == "settings") {
        click.action = TrayAction{TrayActionKind::OpenSettings, {}};
    } else if (id.starts_with("display:")) {
        // "display:" is 8 characters, so "display:DP-1" picks the source "DP-1"; an unknown id
        // gives an empty click.
        click.action = TrayAction{TrayActionKind::PickSource, std::string(id.substr(8))};
    } else if (id == "quit") {
        click.quit = true;
    }
    return click;
}

void on_tray_menu_event(std::string_view id) {
    MenuClick click = classify_menu_click(id);
    if (click.quit) {
        // When the desktop declines the exit request, exit_now ends the process itself.
        if (!app::state<app::Desktop>()->request_exit(0)) {
            exit_now();
        }
        return;
    }
    if (click.action) {
        dispatch_tray_action(*click.action);
    }
}

void dispatch_tray_action(const TrayAction& action) {
    const TraySeams seams = app::current_seams<TraySeams>();
    switch (action.kind) {
    case TrayActionKind::Toggle:
        return run_if_set(seams.toggle);
    case TrayActionKind::Save:
        return run_if_set(seams.save);
    case TrayActionKind::SaveMore:
        return run_if_set(seams.save_more);
    case TrayActionKind::OpenMain:
        return show_main_window();
    case TrayActionKind::OpenSettings:
        return run_if_set(seams.open_settings);
    case TrayActionKind::PickSource:
        return run_if_set(seams.pick_source, action.source);
    }
}

void show_main_window() {
    if (auto desktop = app::try_state<app::Desktop>()) {
        desktop->show_window("main");
    }
}

void on_recorder_status(const capture::RecorderStatus& status) {
    StatusLabel label = status_label(status);
    log_line("[vantrel] state -> " + label.text);
    const TraySeams seams = app::current_seams<TraySeams>();
    const bool recording = label.kind == StatusKind::Recording;
    run_if_set(seams.apply_input_setting, recording);
    // The old kind is read before update_tray overwrites it; it is needed to spot a move from
    // NeedsPermission to Recording, which hides the main window.
    StatusKind previous = tray_status_kind();
    update_tray(label.kind, label.text);
    if (recording) {
        if (previous == StatusKind::NeedsPermission) {
            app::state<app::Desktop>()->hide_window("main");
        }
        run_if_set(seams.refresh_display_menu);
    } else if (label.kind == StatusKind::NeedsPermission) {
        show_main_window();
    }
}

void exit_now() {
    if (auto desktop = app::try_state<app::Desktop>()) {
        desktop->clean_up_before_exit();
    }
    // _exit skips stdio flushing and exit handlers, so both streams are flushed by hand first.
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(0);
}

} // namespace vantrel::tray
