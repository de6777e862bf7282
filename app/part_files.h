#pragma once
// Temporary ".part" files that an earlier run left behind when it stopped
// between writing a clip, a .zip or a review export and moving it into place.

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace vantrel::app {

/// A part file's name as this program's writers give it: a clip's name
/// ("Vantrel 2026-03-07 at 09.05.01", then anything), ".mp4" or ".zip", then
/// ".part", ".<n>.part", or, hidden behind a leading dot,
/// ".<process id>-<n>.part".
struct OwnPartName {
    bool own = false;
    int writer = 0; // the writing process, when the name tells it
};
OwnPartName own_part_file_name(std::string_view name);

/// Removes the regular files of this user in `folder` (not below it) whose
/// names are the program's own part files and whose writing process, when
/// the name tells it, has ended; gives how many went.
std::size_t remove_stale_part_files(const std::filesystem::path& folder);

/// Removes this user's part files in `folder` that name this process as their
/// writer, for when it ends before its writers could finish; gives how many went.
std::size_t remove_own_part_files(const std::filesystem::path& folder);

/// At start: removes them from the clip folder and says so in one line on
/// standard error when there were any.
void clean_up_stale_part_files(const std::filesystem::path& folder);

} // namespace vantrel::app
