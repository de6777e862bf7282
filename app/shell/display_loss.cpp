#include "app/shell/display_loss.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <utility>

// Xlib last: its macros (None, Status, Bool) clash with other headers.
#include <X11/Xlib.h>

namespace vantrel::shell {

namespace {

std::function<void()>& clean_up_step() {
    static std::function<void()> step;
    return step;
}

std::atomic_flag g_ending = ATOMIC_FLAG_INIT;

// Xlib calls this once per broken connection, from whichever thread used it.
// It must not return: Xlib would then end the process itself, before the
// clean-up is done. The first caller ends the process; the others wait for it.
int on_connection_lost(Display* display) {
    if (g_ending.test_and_set()) {
        for (;;) {
            ::pause();
        }
    }
    const char* name = display ? DisplayString(display) : "";
    std::fprintf(stderr,
                 "[vantrel] the display connection was lost (%s); the buffer is discarded and "
                 "the program ends\n",
                 name ? name : "");
    std::fflush(stderr);
    if (clean_up_step()) {
        clean_up_step()();
    }
    ::_exit(1);
}

} // namespace

void end_on_display_loss(std::function<void()> clean_up) {
    clean_up_step() = std::move(clean_up);
    XSetIOErrorHandler(on_connection_lost);
}

} // namespace vantrel::shell
