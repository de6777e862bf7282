/*
 * Turns native away events into pausing and resuming the recording. on_away_changed maps reason
 * codes to indices 0 to 3 and passes them to the one handler in a process-wide slot; pause_reasons
 * keeps a bitmask of active reasons under its mutex and reports only the transitions from none to
 * some (Left) and from some to none (Back). On Left a recording or reconnecting recorder is
 * stopped on a detached thread and the shared away flag is set; on Back recording restarts only if
 * that flag was set. Display changes log, stamp the recorder and rebuild the menu after a settle
 * delay.
 */
#include "app/away.h"

#include "app/registry.h"
#include "app/tray.h"
#include "libs/capture/native.h"
#include "libs/capture/recorder.h"

#include <cstdio>
#include <thread>

namespace vantrel::app {

namespace {

// The index must be 0 to 3; on_away_changed only passes that range.
const char* reason_name(std::uint8_t index) {
    static const char* names[] = {"Locked", "Asleep", "DisplayOff", "ScreenSaver"};
    return names[index];
}

OnceSlot<std::shared_ptr<AwayHandler>>& away_slot() {
    static OnceSlot<std::shared_ptr<AwayHandler>> slot;
    return slot;
}

} // namespace

std::optional<AwayChange> AwayHandler::pause_reasons(std::uint8_t index, bool began) {
    std::optional<AwayChange> change;
    {
        std::lock_guard lock(mu_);
        // Example: Locked (bit 0b0001) begins, giving Left; ScreenSaver begins (0b1001), no
        // change; Locked ends (0b1000), no change; ScreenSaver ends (0), giving Back.
        const auto bit = static_cast<std::uint8_t>(1u << index);
        const std::uint8_t before = reasons_;
        reasons_ = began ? (before | bit) : (before & ~bit);
        if (before == 0 && reasons_ != 0) {
            change = AwayChange::Left;
        } else if (before != 0 && reasons_ == 0) {
            change = AwayChange::Back;
        }
    }
    // Logged after the lock is released.
    std::fprintf(stderr, "[vantrel] %s %s -> %s\n", reason_name(index), began ? "began" : "ended",
                 !change                       ? "None"
                 : *change == AwayChange::Left ? "Some(Left)"
                                               : "Some(Back)");
    if (change == AwayChange::Left) {
        using Kind = capture::RecorderStatus::Kind;
        Kind kind = seams_.recorder_status();
        if (kind == Kind::Recording || kind == Kind::Reconnecting) {
            // Set before the stop thread starts, so a Back arriving while that stop is still
            // pending finds it and restarts; the thread copies the seams, so it does not depend on
            // this handler.
            seams_.paused_for_away->store(true);
            std::thread([c = seams_] {
                c.stop_recorder();
                c.update_tray(tray::StatusKind::Paused, "Paused while you are away");
            }).detach();
        }
    } else if (change == AwayChange::Back) {
        // exchange reads and clears in one step, so only one Back restarts, and a recording
        // stopped by hand (flag false) stays stopped.
        if (seams_.paused_for_away->exchange(false)) {
            seams_.start_recording();
        }
    }
    return change;
}

bool install_away_handler(std::shared_ptr<AwayHandler> handler) {
    return away_slot().fill(std::move(handler));
}

void on_away_changed(std::int32_t reason, bool away) {
    // Codes outside the locked to screen-saver range are dropped before being turned into a bit
    // index.
    if (reason < ZN_AWAY_LOCKED || reason > ZN_AWAY_SCREEN_SAVER) {
        return;
    }
    const auto* handler = away_slot().get();
    if (handler == nullptr) {
        return;
    }
    (*handler)->pause_reasons(static_cast<std::uint8_t>(reason - ZN_AWAY_LOCKED), away);
}

void on_display_reconfigured(std::uint32_t, std::uint32_t flags, void* context) {
    // Bit 0 marks a reconfiguration beginning; only its completion is acted on.
    if ((flags & 1u) != 0 || context == nullptr) {
        return;
    }
    on_displays_changed(*static_cast<const DisplaySeams*>(context));
}

void on_displays_changed(const DisplaySeams& seams) {
    std::fprintf(stderr, "[vantrel] displays changed\n");
    seams.note_display_change();
    // The rebuild function and delay are copied into the thread, so it does not refer to the seams
    // after this returns.
    std::thread([rebuild = seams.rebuild_display_menu, settle = seams.settle] {
        std::this_thread::sleep_for(settle);
        rebuild();
    }).detach();
}

} // namespace vantrel::app
