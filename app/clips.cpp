/*
 * Keeps the most recent saved clip behind the mutex of `LastClip` and builds the files that belong
 * to a clip. Readers take copies under the lock, and `replace_last_clip` swaps a newer record in.
 * `set_last_clip_zip` records a zip path only while the record still names the same clip, so a
 * bundle that finishes after a newer save is not attached to the wrong clip. `clip_folder` picks
 * where clips go, and `write_zip_bundle` packs the video and its system record into a free archive
 * name beside the clip.
 */
#include "app/clips.h"

#include "app/paths.h"
#include "app/system_details.h"
#include "libs/base/durable_write.h"
#include "libs/base/utf8.h"
#include "libs/bundle/zip.h"

namespace vantrel::app {
namespace fs = std::filesystem;

std::optional<SavedClip> last_clip(const LastClip& last) {
    std::lock_guard lock(last.mu);
    return last.clip;
}

std::optional<fs::path> last_clip_path(const LastClip& last) {
    std::lock_guard lock(last.mu);
    if (!last.clip) {
        return std::nullopt;
    }
    return last.clip->path;
}

void replace_last_clip(LastClip& last, SavedClip clip) {
    std::optional<SavedClip> old;
    {
        std::lock_guard lock(last.mu);
        // `old` takes the previous record out of the shared slot so that it outlives the lock
        // scope.
        old = std::exchange(last.clip, std::move(clip));
    }
    // The previous record is dropped here, outside the lock.
}

namespace {

// Paths compared component by component: repeated separators and "." parts
// do not make two paths different.
bool same_components(const fs::path& a, const fs::path& b) {
    auto parts = [](const fs::path& p) {
        std::vector<fs::path> out;
        for (const auto& c : p) {
            // Empty parts come from a trailing separator, so "a/b/" and "a/./b" both reduce to the
            // parts a, b.
            if (c != "." && !c.empty()) {
                out.push_back(c);
            }
        }
        return out;
    };
    return parts(a) == parts(b);
}

} // namespace

bool set_last_clip_zip(LastClip& last, const fs::path& clip_path, const fs::path& zip) {
    std::lock_guard lock(last.mu);
    // With no clip, or with a newer clip at a different path, nothing is recorded and the caller
    // learns so from the false result.
    if (!last.clip || !same_components(last.clip->path, clip_path)) {
        return false;
    }
    last.clip->zip = zip;
    return true;
}

nlohmann::ordered_json last_clip_view(const LastClip& last) {
    // The view is built from a copy, so the lock is not held while the JSON is assembled.
    auto clip = last_clip(last);
    if (!clip) {
        // No clip yet gives JSON null rather than an empty record.
        return nullptr;
    }
    nlohmann::ordered_json j;
    j["name"] = clip->name;
    j["seconds"] = clip->seconds;
    j["zipped"] = clip->zip.has_value();
    return j;
}

std::optional<fs::path> clip_folder(const std::optional<fs::path>& save_folder) {
    if (save_folder) {
        // A set folder is used as given, without appending "Vantrel".
        return *save_folder;
    }
    fs::path videos = videos_dir();
    if (videos.empty()) {
        return std::nullopt;
    }
    return videos / "Vantrel";
}

std::string clip_file_stem(const fs::path& clip) {
    return base::utf8_lossy(clip.stem().string());
}

std::expected<fs::path, std::string> write_zip_bundle(const SavedClip& clip) {
    fs::path folder = clip.path.parent_path();
    // A bare file name such as "clip.mp4" has an empty parent, so the archive goes into the
    // current directory.
    if (folder.empty()) {
        folder = ".";
    }
    const std::string stem = clip_file_stem(clip.path);
    const std::string json = system_json_text(clip.system);
    const fs::path archive = base::free_file_name(folder, stem, "zip");
    std::vector<bundle::ZipEntry> entries = {
        {"video.mp4", clip.path},
        {"system.json", std::vector<std::uint8_t>(json.begin(), json.end())}};
    // On success the archive's path is returned; on failure the error text from `write_zip` is
    // returned.
    return bundle::write_zip(archive, entries, bundle::ZipTime::now_local());
}

} // namespace vantrel::app
