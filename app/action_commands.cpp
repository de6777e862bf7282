// The immediate actions of the pages: each hands its work on and answers at
// once; the outcome shows in the tray, the overview or a notification.

#include "app/capture.h"
#include "app/control_commands.h"
#include "app/settings.h"

#include <cstdio>

namespace vantrel::app {

void register_action_commands(ControlSeams seams) {
    register_command("retry", [] { start_recording(); });
    register_command("toggle_recording", [] { toggle_capture(); });
    register_command("save_clip", [save = seams.spawn_save_clip](bool more) -> CommandResult {
        if (!save) {
            return std::unexpected(std::string(kCommandNotBuilt));
        }
        // The post-roll is read now: a later change does not alter this save.
        std::optional<std::uint64_t> post_roll;
        if (more) {
            post_roll = settings_snapshot().post_roll_seconds;
        }
        save(post_roll);
        return nullptr;
    });
    register_command("pick_display", [](const std::string& id) { choose_source(id); });
    register_command("pick_window", [](std::string id, std::string name) {
        pick_window(std::move(id), std::move(name));
    });
    register_command("review_log", [](const std::string& message) {
        // Written as sent, inner NUL bytes included.
        std::string line = "[vantrel] review: " + message + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
    });
    register_command("restart_app", [restart = seams.restart_app]() -> CommandResult {
        if (!restart) {
            return std::unexpected(std::string(kCommandNotBuilt));
        }
        restart();
        return nullptr;
    });
}

} // namespace vantrel::app
