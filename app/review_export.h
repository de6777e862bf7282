#pragma once
// Keeping a reviewed clip on the computer: the kept part as a video, or a .zip
// with that video, the notes and the system details, beside the clip under a
// name made from the clip's name and the tester's title.

#include "libs/capture/input_log.h"

#include <optional>
#include <string>
#include <string_view>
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

} // namespace vantrel::app
