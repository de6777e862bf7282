#include "away_support.h"

#include "tests/support/caught_stderr.h"
#include "tests/support/wait.h"

namespace vantrel::app::testing {

using namespace std::chrono_literals;

bool heard_until_logged(const std::function<void(bool began)>& emit, const std::string& reason) {
    test::CaughtStderr caught;
    const auto logged = [&](const std::string& line) {
        return caught.so_far().find("[vantrel] " + reason + " " + line) != std::string::npos;
    };
    // Signals sent before the subscription are lost, not late: send again
    // until one is heard. The service sends in order, so once its "ended" is
    // heard, every "began" that will be heard has been.
    const bool began = test::eventually(
        [&] {
            emit(true);
            return test::eventually([&] { return logged("began"); }, 2s);
        },
        60s);
    emit(false);
    return began && test::eventually([&] { return logged("ended"); }, 60s);
}

} // namespace vantrel::app::testing
