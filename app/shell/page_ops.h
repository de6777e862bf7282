#pragma once
// The shell's own operations that need no window: reading what the program
// is, and the path helpers. The window and webview operations are in
// window_ops.h; the event operations in window_events.h, and what they read
// and keep in page_events.h.

#include <nlohmann/json.hpp>

#include <expected>
#include <optional>
#include <string>

namespace vantrel::shell {

/// What the pages may read of the program.
struct AppInfo {
    std::string name;       // "Vantrel"
    std::string version;    // "1.1.0"
    std::string identifier; // "app.vantrel.desktop"
};

using OpResult = std::expected<nlohmann::json, std::string>;

/// Answers an "app.*" or "path.*" operation; nothing when `op` is not one of
/// those this file answers.
std::optional<OpResult> answer_plain_op(const std::string& op, const nlohmann::json& args,
                                        const AppInfo& app);

/// The answer to an operation the grants allow but that this shell has no
/// use for (images, menus, the tray icon, resource handles, app listeners).
std::string unavailable_op_text(const std::string& op);

/// Whether an event name is one the pages may send: letters, digits and
/// "-", "/", ":", "_".
bool valid_event_name(const std::string& name);

} // namespace vantrel::shell
