#pragma once
// Command bodies of the capture control: the capture commands (windows,
// displays, screen_permission, open_screen_settings), the length commands,
// the immediate actions and the overview record. Each group registers its
// bodies with the command table; what they need of areas built elsewhere
// comes in through `ControlSeams`.

#include "app/commands.h"
#include "libs/capture/native.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::app {

/// What the bodies use of other areas. A body whose seam is empty answers
/// `kCommandNotBuilt`, except the overview, which answers without that member's
/// source (no shortcut text, icon shown, input neither allowed nor running).
struct ControlSeams {
    /// The whole settings view, the answer of the settings commands.
    std::function<Answer()> settings_view;
    /// Switches the input watcher and renews the input log's retention.
    std::function<void(bool recording)> apply_input_setting;
    /// Starts a clip save; with a post-roll the save first records that long.
    std::function<void(std::optional<std::uint64_t> post_roll_seconds)> spawn_save_clip;
    /// Restarts the program.
    std::function<void()> restart_app;
    /// The shortcut text of the save (false) or more (true) slot while it is
    /// registered, else none.
    std::function<std::optional<std::string>(bool more)> registered_shortcut;
    /// The input state: bits 16-23 the input setting (clicks 0, shortcuts 1,
    /// everything 2, off 3), bit 8 the tap runs, bit 0 access allowed.
    std::function<std::uint32_t()> input_status;
    /// The tray icon has no room to be shown.
    std::function<bool()> icon_hidden;
};

/// Registers every body below with these seams.
void register_control_commands(ControlSeams seams);

/// windows, displays, screen_permission, open_screen_settings.
void register_capture_commands();
/// set_buffer_seconds, set_post_roll_seconds.
void register_length_commands(ControlSeams seams);
/// retry, toggle_recording, save_clip, pick_display, pick_window, review_log,
/// restart_app.
void register_action_commands(ControlSeams seams);
/// overview.
void register_overview_command(ControlSeams seams);

/// The answer of `windows` for a listing: the windows {id, app, title, width,
/// height} in order, or the error's text.
CommandResult windows_answer(
    const std::expected<std::vector<capture::CapturableWindow>, capture::CaptureError>& listed);

/// "Choose one of the listed lengths."
inline constexpr const char* kUnlistedLength = "Choose one of the listed lengths.";

} // namespace vantrel::app
