#pragma once
// The program's wiring, in one place: what each area reaches in the others.
// Every area takes what it needs of the rest as a `...Seams` struct of
// functions; the builders below fill them with the program's own areas, and
// tests build their own. Main calls `wire_program` before the shell runs;
// start-up passes the remaining seams to the objects it makes.

#include "app/away.h"
#include "app/control_commands.h"
#include "app/hotkeys.h"
#include "app/save.h"
#include "app/tray.h"
#include "app/watchers.h"

#include <functional>

namespace vantrel::app {

struct ExclusionSeams;

/// The command bodies' seams: the settings view, the input watcher, the clip
/// save, the restart, the registered shortcuts and the tray icon's room.
ControlSeams program_control_seams();
/// The tray's actions and status reports: the capture control, the clip save,
/// the settings screen, the input watcher and the display menu.
tray::TraySeams program_tray_seams();
/// The clip save's notices, files shown in the file manager, the input log's
/// steps, the shortcuts' texts and the version (from the shared `Launch`).
ClipSeams program_clip_seams();
/// The hidden applications go to the capture's mask and the input tap.
ExclusionSeams program_exclusion_seams();
/// The shortcuts store into the settings, show their accelerators on the
/// tray's save items and start saves with `save`.
HotkeySeams program_hotkey_seams(ShortcutFacility& facility, std::function<void(SaveAction)> save);
/// The away pause stops, reports and restarts recording through the capture
/// control.
AwaySeams program_away_seams();
/// A display change stamps the shared recorder and rebuilds the display menu.
DisplaySeams program_display_seams();
/// The watchers ask the platform about the tray icon, list windows and start
/// or report recording through the capture control.
WatcherSeams program_watcher_seams();

/// Plugs in every command body of the program.
void wire_commands();

/// Plugs in the command bodies and installs the seams that areas look up when
/// they act (tray, clip save, hidden applications).
void wire_program();

} // namespace vantrel::app
