#pragma once
// The one screen capture of the process, behind zn_capture_start,
// zn_capture_stop and zn_set_excluded_apps.

#include <chrono>

namespace vantrel::native {

/// How long zn_capture_start waits for a capture to run before it gives up:
/// 20 s unless changed here (tests shorten it).
void set_capture_start_limit(std::chrono::milliseconds limit);

/// The host clock: CLOCK_MONOTONIC in seconds, the clock of segment starts.
double host_clock_seconds();

} // namespace vantrel::native
