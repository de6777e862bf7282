/*
 * Makes the export of a reviewed clip. read_save_request turns the page's request into a
 * SaveRequest. write_review_export_blocking checks that the request still names the last clip,
 * cuts the kept range and picks the steps. It then writes either a bare .mp4, or a .zip with the
 * video, an optional system.json and notes.md, in the clip's folder. Only on success does it
 * record the path in LastExport under that record's mutex. register_review_export_commands runs
 * this write on the blocking pool and answers with the file's name.
 */
#include "app/review_export.h"

#include "app/commands.h"
#include "app/registry.h"
#include "app/request_reading.h"
#include "app/report.h"
#include "app/review.h"
#include "app/runtime.h"
#include "app/send_preparation.h"
#include "app/system_details.h"
#include "libs/base/durable_write.h"
#include "libs/base/try.h"
#include "libs/base/utf8.h"
#include "libs/bundle/zip.h"

#include <array>
#include <cstdio>

namespace vantrel::app {

namespace {

bool is_control(char32_t c) {
    // These are the C0 controls, DEL and the C1 range 0x80 to 0x9F.
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

bool is_forbidden_in_names(char32_t c) {
    return std::u32string_view(U"/\\:*?\"<>|").find(c) != std::u32string_view::npos;
}

// The first character of the text's remainder at `i`; an ill-formed byte
// counts as a character of its own.
std::size_t next_char(std::string_view text, std::size_t i, char32_t& c) {
    const std::size_t len = base::decode_utf8_at(text, i, c);
    // An ill-formed byte still advances by one, so the loop in safe_title always moves forward.
    // That function copies the raw byte, not U+FFFD, since U+FFFD is neither a control, forbidden
    // nor white space.
    if (len == 0) {
        c = 0xFFFD;
        return 1;
    }
    return len;
}

} // namespace

std::string safe_title(std::string_view title) {
    // Forbidden and control characters become spaces; white space runs one.
    std::string joined;
    bool gap = false;
    for (std::size_t i = 0; i < title.size();) {
        char32_t c = 0;
        const std::size_t len = next_char(title, i, c);
        if (is_control(c) || is_forbidden_in_names(c) || base::is_white_space(c)) {
            // A gap is marked only after something was kept, and a space is added only before the
            // next kept character. This drops leading and trailing separators: "  a//b\t" becomes
            // "a b".
            gap = !joined.empty();
        } else {
            if (gap) {
                joined += ' ';
                gap = false;
            }
            joined.append(title.substr(i, len));
        }
        i += len;
    }
    if (joined.size() > kSafeTitleBytes) {
        std::size_t cut = kSafeTitleBytes;
        // joined[cut] is the first byte to drop. Stepping back over continuation bytes (10xxxxxx)
        // puts the cut on a character start. If bytes 99 and 100 form "é", cut ends at 99 and the
        // whole "é" goes.
        while (cut > 0 && (static_cast<unsigned char>(joined[cut]) & 0xC0) == 0x80) {
            --cut;
        }
        joined.resize(cut);
    }
    // Dots and spaces are trimmed at both ends. A title of only dots, such as "...", gives an
    // empty result, so export_stem falls back to its suffix.
    const std::size_t first = joined.find_first_not_of(". ");
    if (first == std::string::npos) {
        return {};
    }
    return joined.substr(first, joined.find_last_not_of(". ") - first + 1);
}

bool is_trimmed(double start, double end, double clip_seconds) {
    // There is a 0.05 s tolerance at each end. For a 10 s clip, start 0 and end 9.9 counts as
    // trimmed (9.9 < 9.95), while start 0.02 and end 9.97 does not.
    return start > 0.05 || end < clip_seconds - 0.05;
}

std::string export_stem(std::string_view clip_stem, std::string_view title, bool trimmed) {
    const std::string safe = safe_title(title);
    if (!safe.empty()) {
        return std::string(clip_stem) + " - " + safe;
    }
    // With an empty safe title, a stem of "clip" gives "clip (trimmed)" or "clip (copy)".
    return std::string(clip_stem) + (trimmed ? " (trimmed)" : " (copy)");
}

std::optional<std::string> notes_markdown(std::string_view title, std::string_view notes,
                                          const std::vector<capture::Step>& kept_steps) {
    std::vector<std::string> parts;
    // A title or notes made only of white space is left out of the file.
    if (auto t = base::trim(title); !t.empty()) {
        parts.push_back("# " + std::string(t));
    }
    if (auto n = base::trim(notes); !n.empty()) {
        parts.emplace_back(n);
    }
    if (!kept_steps.empty()) {
        std::string list = "## What I did\n";
        const auto lines = step_lines(kept_steps);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            // Numbering starts at 1, so the first step reads like "1. 0:05 text".
            list.append("\n").append(std::to_string(i + 1)).append(". ").append(lines[i]);
        }
        parts.push_back(std::move(list));
    }
    if (parts.empty()) {
        return std::nullopt;
    }
    std::string text;
    for (const auto& p : parts) {
        // Parts are joined by one blank line, and the text ends in a single newline.
        text += (text.empty() ? "" : "\n\n") + p;
    }
    return text + "\n";
}

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kRequestType = "struct SaveRequest";
// This order is the member order that the array form of a request is read in.
constexpr std::array<const char*, 8> kRequestKeys = {"clip",  "start",          "end",   "title",
                                                     "notes", "includeDetails", "steps", "zip"};

std::string file_name_text(const fs::path& path) {
    return base::utf8_lossy(path.filename().string());
}

} // namespace

std::expected<SaveRequest, std::string> read_save_request(const json& value) {
    json object = json::object();
    // Array values are moved under their keys, so both forms go through the same member reading.
    // Any length other than 8 is refused.
    if (value.is_array()) {
        if (value.size() != kRequestKeys.size()) {
            return std::unexpected("invalid length " + std::to_string(value.size()) +
                                   ", expected " + kRequestType + " with 8 elements");
        }
        for (std::size_t i = 0; i < kRequestKeys.size(); ++i) {
            object[kRequestKeys[i]] = value[i];
        }
    } else if (value.is_object()) {
        // Extra keys in an object form are ignored.
        object = value;
    } else {
        return std::unexpected(invalid_type_text(value, kRequestType));
    }
    // zip is read after the shared members, so a fault in those members is reported first.
    auto shared = read_review_request(object, StepsMember::required);
    if (!shared) {
        return std::unexpected(shared.error());
    }
    const auto zip = object.find("zip");
    if (zip == object.end()) {
        return std::unexpected(std::string("missing field `zip`"));
    }
    auto zipped = read_bool(*zip);
    if (!zipped) {
        return std::unexpected(zipped.error());
    }
    return SaveRequest{std::move(*shared), *zipped};
}

std::expected<fs::path, std::string> write_review_export_blocking(const LastClip& last,
                                                                  LastExport& exported,
                                                                  const SaveRequest& request) {
    auto clip = current_clip(last, request.clip);
    if (!clip) {
        return std::unexpected(clip.error());
    }
    auto cut = cut_clip(*clip, request.start, request.end);
    if (!cut) {
        return std::unexpected(cut.error());
    }
    const double kept = std::chrono::duration<double>(cut->kept).count();
    const auto steps = pick_steps(*clip, request.steps, request.start, request.end);
    // Only this copy of the system record gets the kept seconds before system.json is written;
    // clip->system stays as it was.
    json system = clip->system;
    set_video_seconds(system, kept);

    fs::path folder = clip->path.parent_path();
    // A clip path with no folder part gives an empty parent, so the export goes to the working
    // directory.
    if (folder.empty()) {
        folder = ".";
    }
    const std::string name = export_stem(clip_file_stem(clip->path), request.title,
                                         is_trimmed(request.start, request.end, clip->seconds));
    const auto notes = notes_markdown(request.title, request.notes, steps);

    std::expected<fs::path, std::string> written;
    if (request.zip) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) {
            return std::unexpected("The file couldn't be written (" + ec.message() + ").");
        }
        std::vector<bundle::ZipEntry> entries;
        // The cut bytes are moved into the entry and are not used again.
        entries.push_back({"video.mp4", std::move(cut->bytes)});
        if (request.include_details) {
            const std::string text = system_json_text(system);
            entries.push_back({"system.json", std::vector<std::uint8_t>(text.begin(), text.end())});
        }
        if (notes) {
            entries.push_back(
                {"notes.md", std::vector<std::uint8_t>(notes->begin(), notes->end())});
        }
        written = bundle::write_zip(base::free_file_name(folder, name, "zip"), entries,
                                    bundle::ZipTime::now_local());
    } else {
        const std::span<const std::uint8_t> pieces[] = {cut->bytes};
        auto video = base::write_file_at_free_name(folder, name, "mp4", pieces);
        if (video) {
            written = std::move(*video);
        } else {
            // In the video branch, a write failure is reduced to its error code's message. Both
            // branches are then wrapped in the same user sentence below.
            written = std::unexpected(video.error().code.message());
        }
    }
    if (!written) {
        return std::unexpected("The file couldn't be written (" + written.error() + ").");
    }
    std::fprintf(stderr, "[vantrel] reviewed \"%s\": kept %.1fs of %.1fs, saved \"%s\"\n",
                 clip->name.c_str(), kept, clip->seconds, file_name_text(*written).c_str());
    {
        // The last export changes only after a successful write, so a failed save keeps the
        // previous path.
        std::lock_guard lock(exported.mu);
        exported.path = *written;
    }
    return written;
}

void register_review_export_commands() {
    register_command("review_save", [](SaveRequest request) -> CommandResult {
        // The request is moved into the job. The command's thread waits on the future while the
        // blocking pool does the file work.
        const fs::path written =
            VANTREL_TRY(Runtime::global()
                            .spawn_blocking([r = std::move(request)] {
                                return write_review_export_blocking(*state<LastClip>(),
                                                                    *state<LastExport>(), r);
                            })
                            .get());
        Answer answer;
        answer["name"] = file_name_text(written);
        return answer;
    });
}

} // namespace vantrel::app
