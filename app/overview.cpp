/*
 * Builds the "overview" answer the control page reads, and registers it together with the other
 * control commands. The answer draws on a settings snapshot, the tray status, the Desktop's status
 * item, the shared LastClip and the optional seams. A seam may be unset, and its field then falls
 * back: false for the hidden icon, null for a shortcut, and the settings' input mode for the input
 * view.
 */
#include "app/overview.h"

#include "app/clips.h"
#include "app/control_commands.h"
#include "app/desktop.h"
#include "app/registry.h"
#include "app/settings.h"
#include "app/tray.h"

namespace vantrel::app {

nlohmann::ordered_json overview(const ControlSeams& seams) {
    const Settings settings = settings_snapshot();
    const tray::StatusKind kind = tray::tray_status_kind();
    std::string label;
    // Without a Desktop or a status item the label stays empty.
    if (auto desktop = try_state<Desktop>()) {
        if (auto text = desktop->item_text("status")) {
            label = *text;
        }
    }
    const bool icon_hidden = seams.icon_hidden ? seams.icon_hidden() : false;
    // more picks which registered shortcut to ask for; an unset seam or no registered shortcut
    // gives null.
    auto shortcut = [&](bool more) -> nlohmann::ordered_json {
        if (seams.registered_shortcut) {
            if (auto text = seams.registered_shortcut(more)) {
                return *text;
            }
        }
        return nullptr;
    };
    nlohmann::ordered_json save_hotkey = shortcut(false);
    nlohmann::ordered_json more_hotkey = shortcut(true);
    nlohmann::ordered_json last = last_clip_view(*state<LastClip>());
    InputView input = seams.input_status ? unpack_input_status(seams.input_status())
                                         : InputView{input_mode_text(settings.input), false, false};

    nlohmann::ordered_json o;
    o["status"] = tray::status_word(kind);
    o["label"] = label;
    o["dock"] = settings.dock;
    o["iconHidden"] = icon_hidden;
    o["saveHotkey"] = save_hotkey;
    o["moreHotkey"] = more_hotkey;
    o["windowSeconds"] = settings.buffer_seconds;
    o["windowText"] = tray::duration_text(settings.buffer_seconds);
    o["moreSeconds"] = settings.post_roll_seconds;
    o["lastClip"] = last;
    write_input_view(o, input);
    return o;
}

void register_overview_command(ControlSeams seams) {
    // The seams are copied into the command, so the overview still has them after registration
    // returns.
    register_command("overview", [seams] { return overview(seams); });
}

void register_control_commands(ControlSeams seams) {
    register_capture_commands();
    register_length_commands(seams);
    register_action_commands(seams);
    // overview is registered last and takes the seams by move, since nothing after it needs them.
    register_overview_command(std::move(seams));
}

} // namespace vantrel::app
