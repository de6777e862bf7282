#pragma once
// The capture sources the user can choose from (the main display, each
// connected display, the remembered display or window) and the tray's
// "Display" submenu that shows them.

#include "app/settings.h"
#include "libs/capture/records.h"

#include <nlohmann/json.hpp>

#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::app {

/// One entry of the source list.
struct SourceChoice {
    std::string id; // "main", a display key, or "window:" and a number
    std::string title;
    bool checked = false;
    bool enabled = true;
    bool operator==(const SourceChoice&) const = default;
};

/// "Main display (follows the system)".
inline constexpr const char* kMainDisplayTitle = "Main display (follows the system)";

/// The list for these displays (or a failed listing), the remembered source and
/// the recorder's status.
std::vector<SourceChoice>
capture_sources(const std::expected<std::vector<capture::CaptureSource>, std::string>& displays,
                const std::optional<SavedDisplay>& remembered,
                const capture::RecorderStatus& status);
/// The list from the shared recorder and settings. Never fails.
std::vector<SourceChoice> capture_sources();

/// The list as the pages read it: objects {id, title, checked, enabled}.
nlohmann::ordered_json sources_json(const std::vector<SourceChoice>& sources);
/// The diagnostic line: "[vantrel] display menu: " and "[x] "/"[ ] " titles.
std::string display_menu_line(const std::vector<SourceChoice>& sources);

/// Replaces the submenu's items with the current list and logs it. Blocks on
/// the main thread's menu work: call it off the main thread.
void rebuild_display_menu();
/// Runs rebuild_display_menu on a short-lived thread.
void refresh_display_menu();

} // namespace vantrel::app
