#pragma once
// Waiting for a condition with a limit, instead of sleeping and then looking:
// on a busy machine things take longer, never a different course.

#include <chrono>
#include <functional>

namespace vantrel::test {

using namespace std::chrono_literals;

/// Polls `ok` until it holds or `limit` has passed; gives its last answer.
bool eventually(const std::function<bool()>& ok, std::chrono::milliseconds limit = 20s,
                std::chrono::milliseconds step = 10ms);

/// Runs the default GLib main context until `done` holds or `limit` has passed.
bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s);

/// Runs the default GLib main context for `span`.
void spin_for(std::chrono::milliseconds span);

} // namespace vantrel::test
