// The capture commands of the pages: the windows that can be recorded, the
// capture sources, and the screen-recording permission.

#include "app/capture.h"
#include "app/control_commands.h"
#include "app/display_menu.h"
#include "app/registry.h"
#include "app/runtime.h"

#include <exception>

namespace vantrel::app {

CommandResult windows_answer(
    const std::expected<std::vector<capture::CapturableWindow>, capture::CaptureError>& listed) {
    if (!listed) {
        return std::unexpected(listed.error().text());
    }
    auto out = nlohmann::ordered_json::array();
    for (const auto& w : *listed) {
        nlohmann::ordered_json o;
        o["id"] = w.id;
        o["app"] = w.app;
        o["title"] = w.title;
        o["width"] = w.width;
        o["height"] = w.height;
        out.push_back(std::move(o));
    }
    return out;
}

void register_capture_commands() {
    register_command("windows", []() -> CommandResult {
        // The listing may wait up to 10 s for the X server: the blocking pool.
        auto listing = Runtime::global().spawn_blocking([] { return capture::list_windows(); });
        try {
            return windows_answer(listing.get());
        } catch (const std::exception& e) {
            return std::unexpected(std::string(e.what()));
        }
    });
    register_command("displays", [] { return sources_json(capture_sources()); });
    register_command("screen_permission",
                     [] { return !state<capture::Recorder>()->permission_missing(); });
    // An X11 session has no screen-recording gate and no settings pane for one:
    // the request is made for the backend's sake and there is nothing to open.
    register_command("open_screen_settings",
                     [] { state<capture::Recorder>()->request_permission(); });
}

} // namespace vantrel::app
