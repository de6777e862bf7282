#pragma once
// The input log: clicks, shortcuts, special keys and typed text seen while the
// screen is recorded, merged so that it reads like a description, and the numbered
// steps a saved clip lists.

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vantrel::capture {

/// A time on the host clock (CLOCK_MONOTONIC), the clock of capture timestamps.
using HostTime = std::chrono::nanoseconds;

/// Converts seconds on the host clock; none for a negative or non-finite value.
std::optional<HostTime> host_time_from_seconds(double seconds);

struct InputClick {
    std::uint8_t count = 1;  // 1 single, 2 double, 3 triple
    std::uint8_t button = 0; // 0 left, 1 right, 2 any other
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const InputClick&) const = default;
};
struct InputShortcut {
    std::string label;
    bool operator==(const InputShortcut&) const = default;
};
struct InputKey {
    std::string label;
    bool operator==(const InputKey&) const = default;
};
struct InputText {
    std::string text;
    bool operator==(const InputText&) const = default;
};

/// One observed action.
struct InputEvent {
    using Click = InputClick;
    using Shortcut = InputShortcut;
    using Key = InputKey;
    using Text = InputText;
    using Kind = std::variant<Click, Shortcut, Key, Text>;

    std::string app; // the application the event went to; may be empty
    HostTime at{};
    Kind kind;

    bool operator==(const InputEvent&) const = default;
};

/// Builds an event from the native tap's record (kind 0 click, 1 shortcut, 2 key,
/// 3 text); none for an unknown kind. A click's position is rounded to the nearest
/// point (halves away from zero); a negative, non-finite or too large time gives
/// time zero.
std::optional<InputEvent> input_event_from_native(std::int32_t kind, double t, double x, double y,
                                                  std::int32_t a, std::int32_t b, const char* label,
                                                  const char* app);

/// The log itself; one lock guards everything. Shared by reference between the
/// input state and the running tap.
class InputLog {
  public:
    explicit InputLog(std::chrono::seconds retention) : retention_(retention) {}

    /// Adds an event under the merge rules and the retention.
    void push(InputEvent event);
    /// Empties the log and drops the open typing run.
    void clear();
    /// How long events stay: buffer + post-roll + 20 seconds.
    void set_retention(std::chrono::seconds retention);
    HostTime retention() const;
    /// Copies of the events whose time lies in [from, to], oldest first, then the
    /// open typing run when its first character lies in the span.
    std::vector<InputEvent> steps_between(HostTime from, HostTime to) const;

  private:
    void close_run();
    void retain(HostTime now);

    mutable std::mutex mu_;
    std::deque<InputEvent> events_;
    std::optional<InputEvent> open_run_;
    HostTime last_activity_{};
    HostTime retention_;
};

/// The callback handed to start_input_tap; `user` is the InputLog. Runs on the tap's
/// thread; with VANTREL_DEBUG_INPUT set it prints one "[input] " line per call.
void on_input_event(void* user, std::int32_t kind, double t, double x, double y, std::int32_t a,
                    std::int32_t b, const char* label, const char* app);

/// One listed action of a saved clip.
struct Step {
    std::string text;
    std::string app;
    std::optional<std::int32_t> x;
    std::optional<std::int32_t> y;
    std::string kind; // "click", "shortcut", "key" or "text"
    double at = 0;    // seconds from the clip start, whole milliseconds

    bool operator==(const Step&) const = default;
};

/// One step per event, in order, timed relative to `start`.
std::vector<Step> render_steps(const std::vector<InputEvent>& events, HostTime start);

/// The step's JSON form for the review page: at, text, kind, app, x, y.
nlohmann::ordered_json step_to_json(const Step& step);

} // namespace vantrel::capture
