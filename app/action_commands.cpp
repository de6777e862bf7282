// The immediate actions of the pages: each hands its work on and answers at
// once; the outcome shows in the tray, the overview or a notification.

#include "app/capture.h"
#include "app/control_commands.h"
#include "app/settings.h"

#include <cstdio>

namespace vantrel::app {

void register_action_commands(ControlSeams seams) {
    register_command("retry", [](const CommandArgs&) -> CommandResult {
        start_recording();
        return nullptr;
    });
    register_command("toggle_recording", [](const CommandArgs&) -> CommandResult {
        toggle_capture();
        return nullptr;
    });
    register_command("save_clip",
                     [save = seams.spawn_save_clip](const CommandArgs& args) -> CommandResult {
                         auto more = args.boolean("more");
                         if (!more) {
                             return std::unexpected(more.error());
                         }
                         if (!save) {
                             return std::unexpected(std::string(kCommandNotBuilt));
                         }
                         // The post-roll is read now: a later change does not alter this save.
                         std::optional<std::uint64_t> post_roll;
                         if (*more) {
                             post_roll = settings_snapshot().post_roll_seconds;
                         }
                         save(post_roll);
                         return nullptr;
                     });
    register_command("pick_display", [](const CommandArgs& args) -> CommandResult {
        auto id = args.string("id");
        if (!id) {
            return std::unexpected(id.error());
        }
        choose_source(*id);
        return nullptr;
    });
    register_command("pick_window", [](const CommandArgs& args) -> CommandResult {
        auto id = args.string("id");
        if (!id) {
            return std::unexpected(id.error());
        }
        auto name = args.string("name");
        if (!name) {
            return std::unexpected(name.error());
        }
        pick_window(*id, *name);
        return nullptr;
    });
    register_command("review_log", [](const CommandArgs& args) -> CommandResult {
        auto message = args.string("message");
        if (!message) {
            return std::unexpected(message.error());
        }
        // Written as sent, inner NUL bytes included.
        std::string line = "[vantrel] review: " + *message + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        return nullptr;
    });
    register_command("restart_app",
                     [restart = seams.restart_app](const CommandArgs&) -> CommandResult {
                         if (!restart) {
                             return std::unexpected(std::string(kCommandNotBuilt));
                         }
                         restart();
                         return nullptr;
                     });
}

} // namespace vantrel::app
