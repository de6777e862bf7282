#pragma once
// The platform layer's C++ face: every entry of native/zn.h that the program
// calls, with C++ arguments and results. The rest of the program reaches the
// platform layer only through these functions; the callbacks handed to the
// capture and the input tap keep their zn.h shapes, and the zn.h constants
// name the codes.

#include "libs/capture/records.h"
#include "native/zn.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantrel::capture {

// ---- Screen capture ----

/// The callbacks of one capture and the pointer they get back.
struct CaptureCallbacks {
    zn_segment_cb on_segment = nullptr;
    zn_stop_cb on_stop = nullptr;
    zn_source_cb on_source = nullptr;
    void* user = nullptr;
};

/// Starts the process's one capture of `target` (none: the main display) and
/// waits until it runs, at most 20 s. The callbacks are called on the
/// capture's threads until stop_capture returns; after a failed start none is.
std::expected<void, CaptureError> start_capture(const CaptureCallbacks& callbacks,
                                                const std::optional<std::string>& target);

/// Stops the running capture, if any; no callback follows once it returns.
void stop_capture();

/// The error for a start result or stop code: no display NoDisplay, permission
/// refused PermissionDenied, not available DisplayNotConnected, anything else
/// Other with `message`.
CaptureError error_for_code(std::int32_t code, std::string_view message);

/// Keeps these applications (desktop-file ids) out of display captures.
void set_excluded_apps(const std::vector<std::string>& bundle_ids);

// ---- Listings ----

/// The connected displays, in the capture's terms.
std::expected<std::vector<CaptureSource>, std::string> list_displays();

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

/// (id, name) pairs of running applications.
using RunningApps = std::vector<std::pair<std::string, std::string>>;

/// The ordinary applications that run now.
RunningApps list_running_apps();

/// The callback of zn_list_running_apps: appends the pair to the RunningApps at `user`.
void on_running_app(void* user, const char* bundle_id, const char* name);

// ---- Input tap ----

/// Stops a running tap, then runs one at `level` (below 1: stays stopped),
/// calling `cb` with `user` on the tap's thread. Gives a ZN_INPUT_ start code.
std::int32_t start_input_tap(std::int32_t level, zn_input_cb cb, void* user);
void stop_input_tap();
/// ZN_INPUT_ALLOWED when the tap may run, else ZN_INPUT_DENIED; never asks.
std::int32_t input_access();
/// Asks for the tap's permission; the same answers as input_access.
std::int32_t request_input_access();

/// Keeps these applications' input out of the input log.
void set_input_excluded(const std::vector<std::string>& bundle_ids);

/// The host clock now, in seconds: the clock of segment starts and input records.
double host_seconds();

// ---- Microphone and voice-over ----

/// The microphone's ZN_MIC_ status, without asking.
std::int32_t mic_status();
/// Asks for the microphone and waits for the answer: ZN_MIC_ALLOWED or 0.
std::int32_t mic_request();

/// Why a voice recording did not start: its ZN_VOICE_ code and the platform
/// layer's message (possibly empty).
struct VoiceStartError {
    std::int32_t code = ZN_VOICE_FAILED;
    std::string message;
};

/// Starts the process's one voice recording into the new file `path`.
std::expected<void, VoiceStartError> start_voice(const std::string& path);
/// The recording's input level, 0 to 1; 0 without one.
float voice_level();
/// Stops the recording and keeps its file; its length in seconds (0 without
/// a recording, or when the file cannot be read back).
double stop_voice();
/// Stops the recording and deletes its file.
void cancel_voice();
/// Writes `video`'s picture with `keep` seconds of `audio` from `skip` on,
/// placed at `insert_at` seconds, to `out`; the error is the layer's message.
/// Blocks for the whole write: call it off the main thread.
std::expected<void, std::string> mux_voice(const std::string& video, const std::string& audio,
                                           const std::string& out, double insert_at, double skip,
                                           double keep);

// ---- Notices, away, the tray, the system report ----

/// Posts a notice; a ZN_NOTIFY_ code (ZN_NOTIFY_FAILED also for a text with a
/// NUL byte). Blocks up to 120 s.
int notify(std::string_view title, std::string_view body);

/// Installs the callback of a notice's "Review" action.
void setup_notifications(zn_review_cb on_review);

/// Reports each away reason (ZN_AWAY_) that begins or ends to `cb`, on the
/// watch thread, for the rest of the process.
void watch_away(zn_away_cb cb);

/// Whether the tray shows the program's icon: a ZN_TRAY_ code.
int status_item_hidden();

/// The system information report as JSON text; none when it cannot be made.
std::optional<std::string> system_info_json();

/// Joins ids with line feeds; none when the result would hold a NUL byte.
std::optional<std::string> join_id_list(const std::vector<std::string>& ids);

} // namespace vantrel::capture
