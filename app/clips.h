#pragma once
// The saved clip record, the most recent clip, and where and how clip files
// are written.

#include "libs/capture/input_log.h"

#include <nlohmann/json.hpp>

#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::app {

/// One saved clip.
struct SavedClip {
    std::filesystem::path path;
    std::string name;                                // file name without extension
    std::optional<std::vector<capture::Step>> steps; // none when the steps were not listed
    std::optional<std::filesystem::path> zip;
    nlohmann::json system = nlohmann::json::object(); // the system-details record
    double seconds = 0;
};

/// The most recently saved clip, shared under one lock.
struct LastClip {
    mutable std::mutex mu;
    std::optional<SavedClip> clip;
};

/// A copy of the last clip.
std::optional<SavedClip> last_clip(const LastClip& last);
/// The last clip's path.
std::optional<std::filesystem::path> last_clip_path(const LastClip& last);
/// Replaces the last clip with a newer one.
void replace_last_clip(LastClip& last, SavedClip clip);
/// Records `zip` for the last clip when it is still the clip at `clip_path`.
bool set_last_clip_zip(LastClip& last, const std::filesystem::path& clip_path,
                       const std::filesystem::path& zip);

/// The overview's "lastClip" member: null, or {name, seconds, zipped} in that order.
nlohmann::ordered_json last_clip_view(const LastClip& last);

/// Where new clips go: the save_folder setting unchanged when set, else the
/// videos folder + "/Vantrel"; none when there is no home folder.
std::optional<std::filesystem::path>
clip_folder(const std::optional<std::filesystem::path>& save_folder);

/// The clip's file name without extension, invalid bytes replaced.
std::string clip_file_stem(const std::filesystem::path& clip);

/// Writes "<clip name>.zip" (or a free "(n)" name) beside the clip with
/// "video.mp4" and "system.json"; returns where it landed.
std::expected<std::filesystem::path, std::string> write_zip_bundle(const SavedClip& clip);

} // namespace vantrel::app
