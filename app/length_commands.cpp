// The length commands: how much footage the buffer keeps, and how long a save
// "including the next" records on.

#include "app/capture.h"
#include "app/control_commands.h"
#include "app/settings.h"
#include "app/tray.h"

#include <algorithm>
#include <iterator>

namespace vantrel::app {

namespace {

// N is deduced from the array, so each fixed list of choices can be passed directly.
template <std::size_t N> bool listed(const std::uint64_t (&choices)[N], std::uint64_t seconds) {
    return std::find(std::begin(choices), std::end(choices), seconds) != std::end(choices);
}

// Steps shared by both commands once the new length is stored.
CommandResult after_change(const ControlSeams& seams) {
    // Reapplies the input setting for the current recording state, then retitles the tray from a
    // fresh snapshot. The settings view is returned as the command's result.
    seams.apply_input_setting(is_recording());
    const Settings now = settings_snapshot();
    tray::update_tray_titles(now.buffer_seconds, now.post_roll_seconds);
    return seams.settings_view();
}

} // namespace

void register_length_commands(ControlSeams seams) {
    // Computed once at registration. The length check runs before it, so an unlisted value gives
    // kUnlistedLength even when the seams are missing.
    const bool ready = seams.settings_view && seams.apply_input_setting;
    register_command("set_buffer_seconds", [seams, ready](std::uint64_t seconds) -> CommandResult {
        if (!listed(kBufferLengths, seconds)) {
            return std::unexpected(std::string(kUnlistedLength));
        }
        if (!ready) {
            return std::unexpected(std::string(kCommandNotBuilt));
        }
        update_settings([&](Settings& s) { s.buffer_seconds = seconds; });
        // Only the buffer length is also pushed to capture right away; the post-roll command just
        // stores its value.
        apply_buffer_seconds(seconds);
        return after_change(seams);
    });
    register_command("set_post_roll_seconds",
                     [seams, ready](std::uint64_t seconds) -> CommandResult {
                         if (!listed(kPostRollLengths, seconds)) {
                             return std::unexpected(std::string(kUnlistedLength));
                         }
                         if (!ready) {
                             return std::unexpected(std::string(kCommandNotBuilt));
                         }
                         update_settings([&](Settings& s) { s.post_roll_seconds = seconds; });
                         return after_change(seams);
                     });
}

} // namespace vantrel::app
