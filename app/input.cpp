/*
 * Runs the platform input tap at a level taken from the `input` setting while the recorder
 * records, feeding events into one shared InputLog whose retention follows the buffer and
 * post-roll lengths. apply_input_setting compares the wanted level with tap_level_ under mu_,
 * stops a running tap, and hands a restart to start_at. tap_log_ is a second reference to the log
 * that exists only while the tap may write into it. input_status polls access and reapplies the
 * setting the first time access turns allowed, so a tap refused earlier starts then. The free
 * functions forward to the registered InputState.
 */
#include "app/input.h"

#include "app/registry.h"
#include "app/settings.h"

#include <cstdio>
#include <cstdlib>

namespace vantrel::app {

namespace {

const char* level_name(std::uint8_t level) {
    switch (level) {
    case 1:
        return "Clicks";
    case 2:
        return "Shortcuts";
    default:
        return "Everything";
    }
}

// The tap level for the `input` value while recording: clicks 1, shortcuts 2,
// everything 3; off and not recording 0.
std::uint8_t level_for(std::uint8_t input, bool recording) {
    // Any value above 2, off (3) included, gives 0 and so stops the tap; clicks (0) while
    // recording gives 1.
    if (!recording || input > 2) {
        return 0;
    }
    return static_cast<std::uint8_t>(input + 1);
}

} // namespace

InputWatchSettings input_watch_settings(const Settings& settings) {
    return InputWatchSettings{static_cast<std::uint8_t>(settings.input), settings.buffer_seconds,
                              settings.post_roll_seconds};
}

// With the defaults, 60 + 30 + 20 gives 110 seconds.
std::chrono::seconds input_retention(const InputWatchSettings& s) {
    return std::chrono::seconds(
        static_cast<std::chrono::seconds::rep>(s.buffer_seconds + s.post_roll_seconds + 20));
}

// The retention is computed from one settings read here; the tap does not start until
// apply_input_setting is called.
InputState::InputState(std::function<InputWatchSettings()> settings,
                       std::function<bool()> is_recording, InputTapEntries tap)
    : settings_(std::move(settings)), is_recording_(std::move(is_recording)), tap_(tap),
      log_(std::make_shared<capture::InputLog>(input_retention(settings_()))) {}

// Stopping under the lock ends the tap's writes before tap_log_ and the log go away.
InputState::~InputState() {
    std::lock_guard lock(mu_);
    if (tap_level_ != 0) {
        tap_.stop();
        tap_log_.reset();
        tap_level_ = 0;
    }
}

// Called with mu_ held. tap_level_ is zeroed first so a failed start reads as not watching, and
// the log is cleared so events of an earlier session do not mix in; tap_log_ keeps the log alive
// while its raw pointer is the tap's user data.
void InputState::start_at(std::uint8_t level) {
    tap_level_ = 0;
    log_->clear();
    tap_log_ = log_;
    int32_t result = tap_.start(level, capture::on_input_event, tap_log_.get());
    if (result == ZN_INPUT_STARTED) {
        std::fprintf(stderr, "[vantrel] input: watching (%s)\n", level_name(level));
        tap_level_ = level;
        return;
    }
    tap_log_.reset();
    if (result == ZN_INPUT_NOT_ALLOWED) {
        std::fprintf(stderr,
                     "[vantrel] input: Linux has not allowed Input Monitoring for Vantrel yet\n");
        // The access prompt is requested here only when VANTREL_DEBUG_INPUT is set; otherwise
        // ask_for_access raises it.
        if (std::getenv("VANTREL_DEBUG_INPUT") != nullptr) {
            tap_.request_access();
        }
        return;
    }
    std::fprintf(stderr, "[vantrel] input: the watcher could not be set up\n");
}

// An unchanged level returns early, so repeated calls neither restart the tap nor clear the log.
// Moving between two non-zero levels stops the tap and falls through to start_at, which clears the
// log.
void InputState::apply_input_setting(bool recording) {
    const InputWatchSettings s = settings_();
    log_->set_retention(input_retention(s));
    const std::uint8_t level = level_for(s.input, recording);
    std::lock_guard lock(mu_);
    if (level == tap_level_) {
        return;
    }
    if (tap_level_ != 0) {
        tap_.stop();
        tap_log_.reset();
        if (level == 0) {
            tap_level_ = 0;
            log_->clear();
            std::fprintf(stderr, "[vantrel] input: not watching\n");
            return;
        }
    }
    start_at(level);
}

// access_seen_ lets only the change to allowed reapply the setting; losing access resets it so the
// next grant reapplies again. Example: input 2, watching, allowed gives (2 << 16) | (1 << 8) | 1 =
// 131329.
std::uint32_t InputState::input_status() {
    const bool allowed = tap_.access() == ZN_INPUT_ALLOWED;
    if (!allowed) {
        access_seen_.store(false);
    } else if (!access_seen_.exchange(true)) {
        apply_input_setting(is_recording_());
    }
    const InputWatchSettings s = settings_();
    return (std::uint32_t{s.input} << 16) | (input_watching() ? 1u << 8 : 0u) | (allowed ? 1u : 0u);
}

bool InputState::input_watching() const {
    std::lock_guard lock(mu_);
    return tap_level_ != 0;
}

void InputState::ask_for_access() {
    // Any answer other than ZN_INPUT_DENIED leaves the system unasked.
    if (tap_.access() == ZN_INPUT_DENIED) {
        tap_.request_access();
    }
}

void apply_input_setting(bool recording) {
    state<InputState>()->apply_input_setting(recording);
}

std::uint32_t input_status() {
    return state<InputState>()->input_status();
}

bool input_watching() {
    return state<InputState>()->input_watching();
}

void ask_for_input_access() {
    state<InputState>()->ask_for_access();
}

} // namespace vantrel::app
