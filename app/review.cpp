/*
 * The back end of the review window, which the Desktop finds by the label "review".
 * open_review_window either shows the existing window and emits "new-clip", or builds the window
 * from the shared Launch. current_clip lets page commands act only on the last saved clip, going
 * by its name. An atomic flag set at start-up gates the notification's review action. review_info
 * stats the clip file, allows it on the desktop and gathers its facts into the answer.
 */
#include "app/review.h"

#include "app/launch.h"
#include "app/registry.h"
#include "libs/base/try.h"
#include "libs/base/utf8.h"
#include "libs/capture/input_log.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdio>
#include <sys/stat.h>

namespace vantrel::app {

namespace {

constexpr const char* kReviewLabel = "review";

// A function-local static is made on first use. Being atomic, it can be stored and loaded from
// different threads without a data race.
std::atomic<bool>& notification_handle() {
    static std::atomic<bool> stored{false};
    return stored;
}

} // namespace

void emit_new_clip(Desktop& desktop) {
    if (desktop.window_exists(kReviewLabel)) {
        desktop.emit("new-clip", nullptr);
    }
}

void emit_new_clip() {
    emit_new_clip(*state<Desktop>());
}

std::expected<void, std::string> open_review_window(Desktop& desktop, const LastClip& last) {
    // The clip is checked first, so no window opens or comes forward without a clip.
    if (!last_clip(last)) {
        return std::unexpected(std::string(kNoClipToReview));
    }
    if (desktop.window_exists(kReviewLabel)) {
        desktop.show_window(kReviewLabel);
        emit_new_clip(desktop);
        return {};
    }
    // A window just built reads the clip itself when its page loads.
    desktop.open_window(state<Launch>()->review_window);
    desktop.show_window(kReviewLabel);
    return {};
}

std::expected<void, std::string> open_review_window() {
    return open_review_window(*state<Desktop>(), *state<LastClip>());
}

void store_notification_handle() {
    notification_handle().store(true);
}

void on_notification_review() {
    // Before store_notification_handle has run, the action returns silently.
    if (!notification_handle().load()) {
        return;
    }
    if (auto r = open_review_window(); !r) {
        std::fprintf(stderr, "[vantrel] could not open the review window: %s\n", r.error().c_str());
    }
}

std::expected<SavedClip, std::string> current_clip(const LastClip& last, const std::string& name) {
    auto clip = last_clip(last);
    if (!clip) {
        return std::unexpected(std::string(kNoClipToReview));
    }
    // A clip saved after the page loaded changes the last clip's name, so a request naming the
    // older clip gets kNewerClip.
    if (clip->name != name) {
        return std::unexpected(std::string(kNewerClip));
    }
    return std::move(*clip);
}

std::expected<SavedClip, std::string> current_clip(const std::string& name) {
    return current_clip(*state<LastClip>(), name);
}

CommandResult review_info(Desktop& desktop, const LastClip& last) {
    auto clip = last_clip(last);
    if (!clip) {
        return std::unexpected(std::string(kNoClipToReview));
    }
    struct stat st {};
    // The stat both confirms that the file is still at its saved path and supplies the size for
    // sizeBytes. The file is allowed on the desktop only after that check.
    if (::stat(clip->path.c_str(), &st) != 0) {
        return std::unexpected(std::string(kClipMoved));
    }
    VANTREL_TRY(desktop.allow_file(clip->path));
    Answer info;
    info["name"] = clip->name;
    info["path"] = base::utf8_lossy(clip->path.string());
    info["seconds"] = number_answer(clip->seconds);
    info["sizeBytes"] = static_cast<std::uint64_t>(st.st_size);
    // The system record is sent as JSON text indented by two spaces, with non-ASCII kept as is.
    // Invalid UTF-8 is replaced instead of throwing.
    info["details"] = clip->system.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    // The answer is null when the clip has no step list, but an empty list becomes [], so the page
    // can tell the two apart.
    info["steps"] = nullptr;
    if (clip->steps) {
        info["steps"] = Answer::array();
        for (const auto& step : *clip->steps) {
            info["steps"].push_back(capture::step_to_json(step));
        }
    }
    return info;
}

} // namespace vantrel::app
