#include "app/send_preparation.h"

#include "app/registry.h"
#include "app/review.h"
#include "app/runtime.h"
#include "app/system_details.h"

#include <cmath>
#include <cstdio>
#include <set>

namespace vantrel::app {

std::string cut_failure_text(const bundle::TrimError& error) {
    using Kind = bundle::TrimError::Kind;
    switch (error.kind) {
    case Kind::BadRange:
        break;
    case Kind::Unreadable:
        return "The clip couldn't be read (" + error.detail + ").";
    case Kind::Uncuttable:
        return "The clip couldn't be cut (" + error.detail + ").";
    case Kind::VoiceMix:
        return "The voice-over couldn't be added to the video (" + error.detail + ").";
    }
    return "That part of the clip makes no sense.";
}

std::expected<bundle::TrimmedClip, std::string> cut_clip(const SavedClip& clip, double start,
                                                         double end) {
    const VoiceSeams voice = current_seams<VoiceSeams>();
    std::optional<bundle::VoiceTake> take;
    if (voice.take_for) {
        take = voice.take_for(clip.name);
    }
    auto cut = bundle::trim_clip(clip.path, take, start, end, voice.mixer);
    if (!cut) {
        return std::unexpected(cut_failure_text(cut.error()));
    }
    return std::move(*cut);
}

std::vector<capture::Step> pick_steps(const SavedClip& clip,
                                      const std::vector<std::uint64_t>& positions, double start,
                                      double end) {
    std::vector<capture::Step> kept;
    if (!clip.steps) {
        return kept;
    }
    const std::set<std::uint64_t> wanted(positions.begin(), positions.end());
    std::uint64_t position = 0;
    for (const auto& listed : *clip.steps) {
        if (wanted.contains(position++)) {
            capture::Step step = listed;
            if (start <= step.at && step.at <= end) {
                step.at -= start;
                kept.push_back(std::move(step));
            }
        }
    }
    return kept;
}

double kept_video_seconds(double start, double end, double clip_seconds) {
    return std::fmax(std::fmin(end, clip_seconds) - start, 0.0);
}

std::expected<PreparedClip, std::string> prepare_send(const LastClip& last,
                                                      const std::string& clip_name,
                                                      const std::vector<std::uint64_t>& positions,
                                                      double start, double end, bool need_video) {
    auto clip = current_clip(last, clip_name);
    if (!clip) {
        return std::unexpected(clip.error());
    }
    PreparedClip prepared;
    prepared.steps = pick_steps(*clip, positions, start, end);
    if (need_video) {
        // The cut is handed back through this frame, which outlives the wait.
        std::expected<bundle::TrimmedClip, std::string> cut;
        Runtime::global()
            .spawn_blocking([&cut, &clip, start, end] { cut = cut_clip(*clip, start, end); })
            .get();
        if (!cut) {
            return std::unexpected(cut.error());
        }
        prepared.video = std::move(cut->bytes);
    }
    prepared.system = clip->system;
    set_video_seconds(prepared.system, kept_video_seconds(start, end, clip->seconds));
    prepared.clip = std::move(*clip);
    return prepared;
}

std::shared_ptr<jira::ProgressReporter> start_upload_progress(Desktop& desktop, std::string event,
                                                              std::uint64_t total) {
    return std::make_shared<jira::ProgressReporter>(
        [&desktop](const std::string& name, const nlohmann::ordered_json& payload) {
            desktop.emit_to("review", name, nlohmann::json::parse(payload.dump()));
        },
        std::move(event), "video", 0, total);
}

std::string size_text(std::uint64_t bytes) {
    char text[64];
    if (bytes < 1024) {
        std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
    } else if (bytes < 1048576) {
        std::snprintf(text, sizeof text, "%.0f KB", double(bytes) / 1024.0);
    } else {
        std::snprintf(text, sizeof text, "%.1f MB", double(bytes) / 1048576.0);
    }
    return text;
}

} // namespace vantrel::app
