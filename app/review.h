#pragma once
// The review window's back end: opening it on the last saved clip, telling an
// open page about a newer clip, the clip's details for the page, and the rule
// that the page may act only on the last saved clip.

#include "app/clips.h"
#include "app/commands.h"
#include "app/desktop.h"

#include <expected>
#include <filesystem>
#include <string>

namespace vantrel::app {

inline constexpr const char* kNoClipToReview = "There is no clip to review yet.";
inline constexpr const char* kClipMoved = "The clip is no longer where it was saved.";
inline constexpr const char* kNewerClip =
    "A newer clip was saved. Press \u201cReview it instead\u201d at the top of this window to "
    "carry on with that one; this clip's file is still in your clips folder.";

/// Brings an open review window forward (and tells it about the clip) or
/// builds it as the shared `Launch` describes it; "There is no clip to review
/// yet." without a clip.
std::expected<void, std::string> open_review_window(Desktop& desktop, const LastClip& last);
/// The same with the shared desktop and last clip.
std::expected<void, std::string> open_review_window();

/// Sends "new-clip" to an open review window; nothing otherwise.
void emit_new_clip(Desktop& desktop);
void emit_new_clip();

/// Marks the program ready for the notification's review action; start-up
/// calls it once before it installs the notification handling.
void store_notification_handle();
/// The notification's "review" action: opens the review window once start-up
/// stored the handle, logging a failure.
void on_notification_review();

/// A copy of the last clip when its name is `name`, else the user's sentence.
std::expected<SavedClip, std::string> current_clip(const LastClip& last, const std::string& name);
std::expected<SavedClip, std::string> current_clip(const std::string& name);

/// The answer of "review_info": name, path, seconds, sizeBytes, details, steps.
/// Allows the clip file on the desktop's asset server first.
CommandResult review_info(Desktop& desktop, const LastClip& last);

} // namespace vantrel::app
