#pragma once
// The CPU time a process and everything it started have used, for benchmarks
// of whole programs (a program and its web processes), and this process's
// resident memory figures.

#include <sys/types.h>

#include <vector>

namespace vantrel::test {

/// User plus system time of `root` and all its descendants, in clock ticks
/// (sysconf(_SC_CLK_TCK) a second), as /proc has them now.
long long tree_cpu_ticks(pid_t root);

/// `root` and all its descendants as /proc has them now, `root` first.
std::vector<pid_t> process_tree(pid_t root);

/// A figure of /proc/self/status in KiB ("VmRSS:", "VmHWM:"); -1 when missing.
long status_kib(const char* key);

/// Starts this process's peak resident figure (VmHWM) afresh from the current one.
void reset_peak();

} // namespace vantrel::test
