// The command seams that the program's own areas fill.

#include "app/control_commands.h"
#include "app/hotkeys.h"
#include "app/input.h"
#include "app/registry.h"
#include "app/settings_view.h"

namespace vantrel::app {

// Fills only the settings view, input setting, input status and shortcut seams; `spawn_save_clip`,
// `restart_app` and `icon_hidden` stay empty.
ControlSeams program_control_seams() {
    ControlSeams seams;
    seams.settings_view = [] { return settings_view_answer(); };
    seams.apply_input_setting = [](bool recording) { apply_input_setting(recording); };
    seams.input_status = [] { return input_status(); };
    seams.registered_shortcut = [](bool more) -> std::optional<std::string> {
        // Before `Hotkeys` is registered the seam gives no text instead of failing.
        auto hotkeys = try_state<Hotkeys>();
        if (!hotkeys) {
            return std::nullopt;
        }
        const ShortcutView view =
            shortcut_view(*hotkeys, more ? ShortcutSlotId::More : ShortcutSlotId::Save);
        // A slot whose shortcut is not active gives none, so text shows only while it is
        // registered.
        if (!view.active) {
            return std::nullopt;
        }
        return view.text;
    };
    return seams;
}

} // namespace vantrel::app
