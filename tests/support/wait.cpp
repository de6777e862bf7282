/*
 * Polling helpers: eventually sleeps between checks, while spin_until and spin_for also dispatch
 * pending events of the default GLib main context between checks.
 */
#include "tests/support/wait.h"

#include <glib.h>

#include <thread>

namespace vantrel::test {

bool eventually(const std::function<bool()>& ok, std::chrono::milliseconds limit,
                std::chrono::milliseconds step) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (ok()) {
            return true;
        }
        std::this_thread::sleep_for(step);
    }
    // One last check after the deadline, so a condition that came true during the final sleep
    // still counts.
    return ok();
}

bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        // Dispatches every pending event without blocking before sleeping 5 ms.
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void spin_for(std::chrono::milliseconds span) {
    spin_until([] { return false; }, span);
}

} // namespace vantrel::test
