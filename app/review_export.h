#pragma once
// Keeping a reviewed clip on the computer: the kept part as a video, or a .zip
// with that video, the notes and the system details, beside the clip under a
// name made from the clip's name and the tester's title.

#include "app/clips.h"
#include "app/open_targets.h"
#include "app/request_reading.h"
#include "libs/capture/input_log.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace vantrel::app {

/// Longest safe title, in bytes.
inline constexpr std::size_t kSafeTitleBytes = 100;

/// The title made fit for a file name: control characters and / \ : * ? " < > |
/// become spaces, white space runs become one space, at most 100 bytes (cut at
/// a character boundary), no dots or spaces at either end.
std::string safe_title(std::string_view title);

/// True when the kept part leaves out more than 0.05 s at either end.
bool is_trimmed(double start, double end, double clip_seconds);

/// The export's name without extension: "{stem} - {safe title}", else
/// "{stem} (trimmed)" or "{stem} (copy)".
std::string export_stem(std::string_view clip_stem, std::string_view title, bool trimmed);

/// The text of notes.md: "# title", the notes and "## What I did" with the
/// numbered step lines, each present only when not empty; none when all are.
std::optional<std::string> notes_markdown(std::string_view title, std::string_view notes,
                                          const std::vector<capture::Step>& kept_steps);

/// What the review page asks to keep (the `request` of "review_save").
struct SaveRequest : ReviewRequest {
    bool zip = false;
};

/// Reads a request: an object with all eight keys, or an array of the eight
/// values in order. Otherwise the reason, in the JSON reader's words.
std::expected<SaveRequest, std::string> read_save_request(const nlohmann::json& value);
/// The same, as the command table reads a request record.
inline std::expected<SaveRequest, std::string> read_request(const nlohmann::json& value,
                                                            std::type_identity<SaveRequest>) {
    return read_save_request(value);
}

/// Cuts the kept part and writes the export beside the clip, then records it
/// as the last export. Gives the written path, or the user's sentence.
std::expected<std::filesystem::path, std::string>
write_review_export_blocking(const LastClip& last, LastExport& exported,
                             const SaveRequest& request);

/// Plugs in "review_save": the export on the blocking pool, answered as
/// {"name": the written file's name}.
void register_review_export_commands();

} // namespace vantrel::app
