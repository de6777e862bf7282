/*
 * Runs the application's side of the recorder. Starts, stops, toggles and source changes are
 * posted to one serial capture queue, so each sees the effects of those queued before it; the
 * waiting variants block on a promise that the queued action fulfils. The away flag is shared with
 * the away pause and checked inside queued actions, so a late away stop or message does nothing
 * once recording was started again. Post-roll holds live in a static table under its mutex: each
 * hold adds an entry, and every change recomputes the recorder's window from the buffer length and
 * the longest hold.
 */
#include "app/capture.h"

#include "app/display_menu.h"
#include "app/registry.h"
#include "app/settings.h"
#include "app/tray.h"
#include "libs/capture/native.h"

#include <cstdio>
#include <future>
#include <map>
#include <mutex>

namespace vantrel::app {

namespace {

using capture::RecorderStatus;
using tray::StatusKind;

void log_line(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
}

std::shared_ptr<capture::Recorder> recorder() {
    return state<capture::Recorder>();
}

// Post-roll holds: each live hold's post-roll length, and the buffer length
// last given to the recorder (none until the first change or hold).
struct Holds {
    std::mutex mu;
    // Keyed by hold id; ids start at 1 because a PostRollHold with id 0 holds nothing.
    std::map<std::uint64_t, std::uint64_t> post_rolls;
    std::uint64_t next_id = 1;
    // Kept so that releasing a hold can restore the last length given, not a fresh settings read.
    std::optional<std::uint64_t> buffer_seconds;
};
Holds& holds() {
    static Holds h;
    return h;
}

std::uint64_t window_locked(const Holds& h, std::uint64_t buffer_seconds) {
    std::uint64_t longest = 0;
    for (const auto& [id, seconds] : h.post_rolls) {
        longest = std::max(longest, seconds);
    }
    // With no holds the window is the buffer length itself.
    if (h.post_rolls.empty()) {
        return buffer_seconds;
    }
    // Example: buffer 60 s with holds of 5 s and 20 s gives 60 + 20 + 10 = 90 s; both sums
    // saturate at UINT64_MAX instead of wrapping.
    const std::uint64_t extra = longest > UINT64_MAX - 10 ? UINT64_MAX : longest + 10;
    return buffer_seconds > UINT64_MAX - extra ? UINT64_MAX : buffer_seconds + extra;
}

// Gives the recorder the window for the current holds; holds' lock held.
void apply_window_locked(Holds& h) {
    // Before any explicit length, the setting at this moment is used and then kept.
    if (!h.buffer_seconds) {
        h.buffer_seconds = settings_snapshot().buffer_seconds;
    }
    // With no recorder registered yet the length is only remembered.
    if (auto rec = try_state<capture::Recorder>()) {
        rec->set_buffer_seconds(window_locked(h, *h.buffer_seconds));
    }
}

} // namespace

std::atomic<bool>& paused_for_away() {
    static std::atomic<bool> flag{false};
    return flag;
}

SerialQueue& capture_queue() {
    static SerialQueue queue("capture");
    return queue;
}

std::shared_ptr<capture::Recorder> create_recorder(std::unique_ptr<capture::CaptureBackend> backend,
                                                   const Settings& settings,
                                                   std::optional<std::filesystem::path> spill_dir,
                                                   capture::RecorderOptions options) {
    auto made = capture::Recorder::create(
        std::move(backend), [](const RecorderStatus& status) { tray::on_recorder_status(status); },
        settings.buffer_seconds, std::move(options));
    if (spill_dir) {
        made->use_disk(*spill_dir);
    }
    // A remembered window id is not applied here; only a display is.
    if (settings.display && !capture::key_is_window(settings.display->id)) {
        made->switch_target(settings.display->id);
    }
    return manage(std::move(made));
}

void start_recording() {
    // Cleared before posting, so an away stop already queued finds the flag false and leaves this
    // start alone.
    paused_for_away().store(false);
    tray::update_tray(StatusKind::Starting, "Starting…");
    auto rec = recorder();
    capture_queue().post([rec] {
        rec->enable_recording();
        if (auto started = rec->start(true); !started) {
            // The recorder has already reported Reconnecting or NeedsPermission.
            log_line("[vantrel] could not start capture: " + started.error().text());
        }
    });
}

void toggle_capture() {
    switch (tray::tray_status_kind()) {
    // A press while starting does nothing, so a double press does not queue a stop behind the
    // start.
    case StatusKind::Starting:
        return;
    case StatusKind::Recording: {
        // A pause by hand clears the away flag, so the user's return does not restart what the
        // user paused.
        paused_for_away().store(false);
        auto rec = recorder();
        capture_queue().post([rec] { rec->stop(); });
        return;
    }
    case StatusKind::Paused:
    case StatusKind::Recovering:
        start_recording();
        return;
    case StatusKind::NeedsPermission:
        tray::show_main_window();
        return;
    }
}

void choose_source(std::string_view id) {
    // Windows are chosen only through pick_window, which carries their name.
    if (id.size() >= 7 && id.starts_with("window:")) {
        return;
    }
    auto rec = recorder();
    capture_queue().post([rec, id = std::string(id)] { apply_display_choice(*rec, id); });
}

void pick_window(std::string id, std::string name) {
    auto rec = recorder();
    capture_queue().post(
        [rec, id = std::move(id), name = std::move(name)] { apply_window_choice(*rec, id, name); });
}

void apply_display_choice(capture::Recorder& rec, const std::string& id) {
    std::optional<SavedDisplay> remembered;
    std::optional<std::string> target;
    // "main" clears the remembered display and passes no target; other ids keep the id as name
    // when the listing fails or does not contain it.
    if (id != "main") {
        std::string name = id;
        if (auto listed = rec.displays()) {
            for (const auto& display : *listed) {
                if (display.key == id) {
                    name = display.name;
                    break;
                }
            }
        }
        remembered = SavedDisplay{id, name};
        target = id;
    }
    // The choice is stored and the menu rebuilt before the recorder is retargeted.
    update_settings([&](Settings& s) { s.display = remembered; });
    rebuild_display_menu();
    rec.switch_target(target);
}

void apply_window_choice(capture::Recorder& rec, const std::string& id, const std::string& name) {
    update_settings([&](Settings& s) { s.display = SavedDisplay{id, name}; });
    rebuild_display_menu();
    rec.set_target(id);
    rebuild_display_menu();
}

std::vector<std::string> usable_hidden_ids(const Settings& settings) {
    std::vector<std::string> ids;
    ids.reserve(settings.hidden_apps.size());
    for (const auto& app : settings.hidden_apps) {
        // Such ids are dropped; the name is stripped of NUL bytes because log_line prints through
        // c_str, which would end the line at the first one.
        if (app.id.find('\0') != std::string::npos) {
            std::string name = app.name;
            std::erase(name, '\0');
            log_line("[vantrel] left out hidden app \"" + name + "\": its id contains a NUL byte");
            continue;
        }
        ids.push_back(app.id);
    }
    return ids;
}

void restart_capture(bool restart) {
    const std::vector<std::string> ids = usable_hidden_ids(settings_snapshot());
    const auto to = current_seams<ExclusionSeams>();
    // Either seam may be unset and is then skipped.
    if (to.capture) {
        to.capture(ids);
    }
    if (to.input) {
        to.input(ids);
    }
    if (!restart) {
        return;
    }
    // The status is read when the action runs, after whatever was queued
    // before it, so a stop already on its way leaves the capture stopped.
    auto rec = recorder();
    capture_queue().post([rec] {
        const auto kind = rec->status().kind;
        if (kind != RecorderStatus::Kind::Recording && kind != RecorderStatus::Kind::Reconnecting) {
            return;
        }
        rec->stop();
        // Called from inside a queued action, this posts a new action that runs after this one
        // finishes.
        start_recording();
    });
}

bool is_recording() {
    return recorder()->status().kind == RecorderStatus::Kind::Recording;
}

void stop_recording_and_wait() {
    auto rec = recorder();
    // The promise is shared with the queued action, so it lives until set_value even if the queue
    // outlasts this frame.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    capture_queue().post([rec, done] {
        rec->stop();
        done->set_value();
    });
    finished.wait();
}

void report_paused_state() {
    tray::on_recorder_status(RecorderStatus::paused());
}

void stop_recording_for_away() {
    // Queued by a thread of the away pause, possibly after a start that the
    // user's return (or a start by hand) queued meanwhile: it stops only while
    // the away pause still stands.
    auto rec = recorder();
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    capture_queue().post([rec, done] {
        if (paused_for_away().load()) {
            rec->stop();
        }
        done->set_value();
    });
    finished.wait();
}

void show_away_pause(StatusKind kind, const std::string& text) {
    capture_queue().post([kind, text] {
        // Dropped once the user is back, so a late paused message cannot overwrite the status of a
        // restarted capture.
        if (paused_for_away().load()) {
            tray::update_tray(kind, text);
        }
    });
}

PostRollHold& PostRollHold::operator=(PostRollHold&& other) noexcept {
    // Releases this hold's own entry first, so moving into a live hold does not leave its entry in
    // the table.
    if (this != &other) {
        release();
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

void PostRollHold::release() {
    // Id 0 means empty or moved from, so the destructor after a move does nothing.
    if (id_ == 0) {
        return;
    }
    Holds& h = holds();
    std::lock_guard lock(h.mu);
    h.post_rolls.erase(std::exchange(id_, 0));
    apply_window_locked(h);
}

PostRollHold hold_window_for_post_roll(std::uint64_t post_roll_seconds) {
    Holds& h = holds();
    std::lock_guard lock(h.mu);
    // Ids only grow and are never reused, so a released id cannot remove a newer hold.
    const std::uint64_t id = h.next_id++;
    h.post_rolls.emplace(id, post_roll_seconds);
    apply_window_locked(h);
    return PostRollHold(id);
}

void apply_buffer_seconds(std::uint64_t buffer_seconds) {
    Holds& h = holds();
    std::lock_guard lock(h.mu);
    // Stored so that later hold changes widen the new length.
    h.buffer_seconds = buffer_seconds;
    apply_window_locked(h);
}

// Computes the window without giving it to the recorder.
std::uint64_t held_window_seconds(std::uint64_t buffer_seconds) {
    Holds& h = holds();
    std::lock_guard lock(h.mu);
    return window_locked(h, buffer_seconds);
}

} // namespace vantrel::app
