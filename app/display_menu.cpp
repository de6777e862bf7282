/*
 * Builds the list of capture sources the user can pick from and puts it into the tray's display
 * submenu. `capture_sources` combines a display listing, the remembered choice from settings and
 * the recorder's status into `SourceChoice` entries; `sources_json` and `display_menu_line` render
 * that list for the pages and for the log. `rebuild_display_menu` takes the list under a mutex,
 * logs it and replaces the submenu entries, prefixing each id with "display:".
 * `refresh_display_menu` runs that rebuild on a detached thread, so callers on the main thread do
 * not block on the menu work.
 */
#include "app/display_menu.h"

#include "app/desktop.h"
#include "app/registry.h"
#include "app/runtime.h"
#include "libs/capture/recorder.h"

#include <cstdio>
#include <mutex>

namespace vantrel::app {

namespace {

// Keeps two rebuilds from interleaving their menu changes.
std::mutex& rebuild_mutex() {
    // A function-local static, so the mutex exists from its first use on, whatever the order of
    // start-up.
    static std::mutex mu;
    return mu;
}

} // namespace

std::vector<SourceChoice>
capture_sources(const std::expected<std::vector<capture::CaptureSource>, std::string>& displays,
                const std::optional<SavedDisplay>& remembered,
                const capture::RecorderStatus& status) {
    static const std::vector<capture::CaptureSource> none;
    // A failed listing counts as no displays, so the list still holds "main" and the remembered
    // source instead of failing.
    const auto& listed = displays ? *displays : none;
    std::vector<SourceChoice> list;
    // "main" comes first, is always enabled, and is checked exactly when nothing is remembered.
    list.push_back({"main", kMainDisplayTitle, !remembered, true});
    bool remembered_listed = false;
    for (const auto& d : listed) {
        const bool chosen = remembered && remembered->id == d.key;
        remembered_listed = remembered_listed || chosen;
        list.push_back({d.key,
                        d.name + " — " + std::to_string(d.width) + "×" + std::to_string(d.height),
                        chosen, true});
    }
    if (!remembered) {
        return list;
    }
    // A remembered window is checked, but enabled only while the recorder is recording that very
    // key; otherwise its title ends in " (closed)", for example "Window — Editor (closed)",
    // disabled.
    if (capture::key_is_window(remembered->id)) {
        const bool live = status.kind == capture::RecorderStatus::Kind::Recording &&
                          status.source && status.source->key == remembered->id;
        list.push_back({remembered->id, "Window — " + remembered->name + (live ? "" : " (closed)"),
                        true, live});
    } else if (!remembered_listed) {
        list.push_back({remembered->id, remembered->name + " (not connected)", true, false});
    }
    return list;
}

std::vector<SourceChoice> capture_sources() {
    auto rec = state<capture::Recorder>();
    auto displays = rec->displays();
    auto remembered = settings_snapshot().display;
    auto status = rec->status();
    return capture_sources(displays, remembered, status);
}

nlohmann::ordered_json sources_json(const std::vector<SourceChoice>& sources) {
    auto out = nlohmann::ordered_json::array();
    for (const auto& s : sources) {
        nlohmann::ordered_json o;
        o["id"] = s.id;
        o["title"] = s.title;
        o["checked"] = s.checked;
        o["enabled"] = s.enabled;
        out.push_back(std::move(o));
    }
    return out;
}

std::string display_menu_line(const std::vector<SourceChoice>& sources) {
    std::string line = "[vantrel] display menu: ";
    for (std::size_t i = 0; i < sources.size(); ++i) {
        if (i > 0) {
            line += " | ";
        }
        line += sources[i].checked ? "[x] " : "[ ] ";
        line += sources[i].title;
    }
    return line;
}

void rebuild_display_menu() {
    // The lock is held through `set_display_entries`, so two rebuilds cannot interleave their menu
    // changes.
    std::lock_guard lock(rebuild_mutex());
    const auto sources = capture_sources();
    std::fprintf(stderr, "%s\n", display_menu_line(sources).c_str());
    std::vector<Desktop::SubmenuEntry> entries;
    entries.reserve(sources.size());
    for (const auto& s : sources) {
        entries.push_back({"display:" + s.id, s.title, s.checked, s.enabled});
    }
    if (auto r = state<Desktop>()->set_display_entries(entries); !r) {
        std::fprintf(stderr, "[vantrel] display menu update failed: %s\n", r.error().c_str());
    }
}

void refresh_display_menu() {
    spawn_detached([] { rebuild_display_menu(); });
}

} // namespace vantrel::app
