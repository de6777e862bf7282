#pragma once
// The system-details record of a saved clip (system.json): the platform
// layer's report of the machine plus the program's own members, with keys
// sorted at every level.

#include "libs/capture/records.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::app {

/// What the record takes from the settings.
struct DetailsSettings {
    std::uint32_t buffer_seconds = 60;
    std::vector<std::string> hidden_app_ids;
};

/// Local date and time with its UTC offset, e.g. "2026-03-07T09:05:01+01:00".
std::string captured_at_text(std::time_t when);

/// The application part of a window source's name: the text before the first
/// " — ", or the whole name.
std::string window_app_name(std::string_view source_name);

/// Builds the record from the platform report (none: it could not be made),
/// with clipSeconds and postRollSeconds null.
nlohmann::json system_details_from(const std::optional<std::string>& native_report,
                                   const capture::CaptureSource& recorded,
                                   const DetailsSettings& settings, std::string_view app_version,
                                   const std::string& captured_at);

/// Asks the platform layer for its report and builds the record; never fails.
nlohmann::json build_system_details(const capture::CaptureSource& recorded,
                                    const DetailsSettings& settings, std::string_view app_version);

/// Sets recording.clipSeconds (one decimal; null when not finite) and
/// recording.postRollSeconds.
void set_recording_times(nlohmann::json& record, std::optional<std::uint64_t> post_roll_seconds,
                         double clip_seconds);

/// Sets recording.videoSeconds to the kept length (one decimal; null when not finite).
void set_video_seconds(nlohmann::json& record, double seconds);

/// The record as system.json: two-space indentation, no final line break,
/// invalid UTF-8 replaced by U+FFFD.
std::string system_json_text(const nlohmann::json& record);

} // namespace vantrel::app
