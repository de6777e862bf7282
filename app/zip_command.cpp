// The .zip of the last clip on request, and the commands of the clip save and
// the review window.

#include "app/registry.h"
#include "app/review.h"
#include "app/review_export.h"
#include "app/runtime.h"
#include "app/save.h"
#include "app/settings.h"
#include "app/tray.h"
#include "libs/capture/native.h"

#include <sys/stat.h>

namespace vantrel::app {

namespace {

void reveal(const std::filesystem::path& path) {
    if (const auto hooks = clip_hooks(); hooks.reveal) {
        hooks.reveal(path);
    }
}

bool path_exists(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

} // namespace

std::expected<void, std::string> zip_last_clip_blocking(LastClip& last) {
    auto clip = last_clip(last);
    if (!clip) {
        return std::unexpected(std::string("There is no clip to zip."));
    }
    if (clip->zip && path_exists(*clip->zip)) {
        reveal(*clip->zip);
        return {};
    }
    auto zip = write_zip_bundle(*clip);
    if (!zip) {
        return std::unexpected("The .zip couldn't be written (" + zip.error() + ").");
    }
    set_last_clip_zip(last, clip->path, *zip);
    reveal(*zip);
    return {};
}

void register_clip_commands() {
    register_command("zip_clip", [] {
        return Runtime::global()
            .spawn_blocking([] { return zip_last_clip_blocking(*state<LastClip>()); })
            .get();
    });
    register_command("review_info",
                     [] { return review_info(*state<Desktop>(), *state<LastClip>()); });
    register_command("review_clip", [] { return open_review_window(); });
    register_review_export_commands();
}

void install_clip_save(std::string app_version) {
    set_clip_hooks(program_clip_hooks(std::move(app_version)));
    register_clip_commands();
    tray::set_action_body(tray::TrayActionKind::Save,
                          [](const std::string&) { spawn_save_clip(std::nullopt); });
    tray::set_action_body(tray::TrayActionKind::SaveMore, [](const std::string&) {
        save_for_action(SaveAction::SaveWithPostRoll);
    });
    store_notification_handle();
    capture::setup_notifications(on_notification_review);
}

} // namespace vantrel::app
