#pragma once
// The input watcher: runs the input tap at the level the `input` setting asks for,
// exactly while the screen is recorded, and keeps the input log's retention in
// line with the buffer and post-roll lengths.

#include "libs/capture/input.h"
#include "libs/capture/native.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace vantrel::app {

/// What the watcher reads of the settings. `input` is the numeric value of the
/// `input` setting: clicks 0, shortcuts 1, everything 2, off 3.
struct InputWatchSettings {
    std::uint8_t input = 3;
    std::uint64_t buffer_seconds = 60;
    std::uint64_t post_roll_seconds = 30;
};

/// The platform entries the watcher drives; the platform layer's unless a test
/// replaces them.
struct InputTapEntries {
    int32_t (*start)(int32_t level, zn_input_cb cb, void* user) = capture::start_input_tap;
    void (*stop)() = capture::stop_input_tap;
    int32_t (*access)() = capture::input_access;
    int32_t (*request_access)() = capture::request_input_access;
};

/// The shared input state: the log, and the level the tap runs at.
class InputState {
  public:
    /// `settings` gives a fresh copy of the settings; `is_recording` whether the
    /// recorder records now (used when access is first seen).
    InputState(std::function<InputWatchSettings()> settings, std::function<bool()> is_recording,
               InputTapEntries tap = {});
    ~InputState();
    InputState(const InputState&) = delete;
    InputState& operator=(const InputState&) = delete;

    /// The log; the clip save reads its steps.
    const std::shared_ptr<capture::InputLog>& log() const { return log_; }

    /// Brings the retention and the tap in line with the current settings;
    /// `recording` is true exactly while the recorder records.
    void apply_input_setting(bool recording);
    /// Bits 16-23 the `input` value, bit 8 the tap runs, bit 0 access allowed.
    std::uint32_t input_status();
    /// True while the tap runs.
    bool input_watching() const;
    /// Asks the system to allow the tap when it does not yet; the system may
    /// show its prompt. The answer comes through `input_status` later.
    void ask_for_access();

  private:
    void start_at(std::uint8_t level);

    std::function<InputWatchSettings()> settings_;
    std::function<bool()> is_recording_;
    InputTapEntries tap_;
    std::shared_ptr<capture::InputLog> log_;
    mutable std::mutex mu_;
    std::uint8_t tap_level_ = 0;
    std::shared_ptr<capture::InputLog> tap_log_;
    std::atomic<bool> access_seen_{false};
};

struct Settings;

/// The watcher's view of a settings record.
InputWatchSettings input_watch_settings(const Settings& settings);

/// The retention of the log for these settings: buffer + post-roll + 20 seconds.
std::chrono::seconds input_retention(const InputWatchSettings& s);

/// The registered InputState's operations, for the recorder's status callback and
/// the commands (the process stops when no InputState is registered).
void apply_input_setting(bool recording);
std::uint32_t input_status();
bool input_watching();
void ask_for_input_access();

} // namespace vantrel::app
