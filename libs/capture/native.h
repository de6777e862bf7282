#pragma once
// The capture engine's side of the platform layer: the capture backend and the
// thin wrappers over the listings, exclusions and notifications.

#include "libs/capture/native_capture.h"
#include "libs/capture/records.h"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantrel::capture {

/// One window that can be recorded on its own.
struct CapturableWindow {
    std::string id; // "window:" and the window number
    std::string app;
    std::string title;
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    bool operator==(const CapturableWindow&) const = default;
};

/// The windows that can be recorded, sorted by lower-cased application name,
/// then lower-cased title. Blocks up to 10 s: call it off the main thread.
std::expected<std::vector<CapturableWindow>, CaptureError> list_windows();

/// Sorts windows as list_windows does (stable).
void sort_windows(std::vector<CapturableWindow>& windows);

/// Keeps these applications (desktop-file ids) out of display captures.
void set_excluded_apps(const std::vector<std::string>& bundle_ids);

/// Keeps these applications' input out of the input log.
void set_input_excluded(const std::vector<std::string>& bundle_ids);

/// Posts a notice; 0 shown, 1 not run from an installed program, 2 not allowed,
/// 3 failed (also for a text with a NUL byte). Blocks up to 120 s.
int notify(std::string_view title, std::string_view body);

/// (id, name) pairs collected by on_running_app.
using RunningApps = std::vector<std::pair<std::string, std::string>>;

/// The callback of zn_list_running_apps: appends the pair to the RunningApps at `user`.
void on_running_app(void* user, const char* bundle_id, const char* name);

/// Joins ids with line feeds; none when the result would hold a NUL byte.
std::optional<std::string> join_id_list(const std::vector<std::string>& ids);

} // namespace vantrel::capture
