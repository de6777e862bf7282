#pragma once
// The one screen capture of the process, behind zn_capture_start,
// zn_capture_stop and zn_set_excluded_apps.

namespace vantrel::native {

/// The host clock: CLOCK_MONOTONIC in seconds, the clock of segment starts.
double host_clock_seconds();

} // namespace vantrel::native
