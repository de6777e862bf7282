#include "app/save.h"

#include "app/capture.h"
#include "app/hotkeys.h"
#include "app/input.h"
#include "app/open_targets.h"
#include "app/registry.h"
#include "app/review.h"
#include "app/runtime.h"
#include "app/settings.h"
#include "app/system_details.h"
#include "libs/base/durable_write.h"
#include "libs/bundle/lib.h"
#include "libs/capture/native.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>

#include <sys/stat.h>

namespace vantrel::app {

namespace fs = std::filesystem;
using capture::Footage;
using capture::Recorder;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kSaveStack = std::size_t(2) << 20;

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

} // namespace

void post_notice(const std::string& title, const std::string& body) {
    const ClipSeams seams = current_seams<ClipSeams>();
    if (!(seams.notify && seams.notify(title, body))) {
        std::fprintf(stderr, "[vantrel] %s: %s\n", title.c_str(), body.c_str());
    }
}

std::string SaveError::text() const {
    switch (kind) {
    case Kind::NotRecording:
        return "Vantrel isn't recording right now.";
    case Kind::NothingRecorded:
        return "Nothing has been recorded yet. Try again in a few seconds.";
    case Kind::Video:
        return "The footage couldn't be turned into a video (" + cause + ").";
    case Kind::Write:
        return "The clip couldn't be written to Videos/Vantrel (" + cause + ").";
    }
    return {};
}

std::string clip_name_at(std::time_t when) {
    std::tm tm{};
    localtime_r(&when, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "Vantrel %04d-%02d-%02d at %02d.%02d.%02d", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

// ---- Joining the post-roll's footage to the first snapshot ----

bool append_continuation(Footage& first, const Footage& second) {
    if (first.segments.empty() || second.init.empty() || first.init != second.init) {
        return false;
    }
    const capture::BufferedSegment& newest = first.segments.back();
    auto newest_span = bundle::fragment_start(newest.data);
    if (!newest_span) {
        return false;
    }
    // The newest segment of the first snapshot must still be there: otherwise
    // the buffer was trimmed past it or restarted, and anything appended
    // would be spliced across a gap.
    std::size_t i = 0;
    for (; i < second.segments.size(); ++i) {
        const auto& s = second.segments[i];
        if (s.start == newest.start && s.data == newest.data) {
            break;
        }
    }
    if (i == second.segments.size()) {
        return false;
    }
    std::uint64_t next = newest_span->second;
    bool appended = false;
    for (++i; i < second.segments.size(); ++i) {
        const auto& s = second.segments[i];
        auto span = bundle::fragment_start(s.data);
        if (!span) {
            break; // unreadable: whatever follows would not join on
        }
        if (span->first != next) {
            break;
        }
        first.segments.push_back(s);
        next = span->second;
        appended = true;
    }
    return appended;
}

// ---- The pipeline ----

namespace {

using SnapshotResult = std::expected<Footage, SaveError>;

// Waits for the segment that holds this moment, then reads the buffer.
SnapshotResult fresh_snapshot(Recorder& recorder, bool log_integrity) {
    const std::uint64_t count = recorder.segments_received();
    recorder.wait_for_segment_after(count);
    auto snap = recorder.snapshot();
    if (!snap) {
        if (log_integrity) {
            std::fprintf(stderr, "[vantrel] the buffer failed its integrity check: %s\n",
                         snap.error().text().c_str());
        }
        return std::unexpected(SaveError::nothing_recorded());
    }
    if (!*snap || (*snap)->init.empty() || (*snap)->segments.empty()) {
        return std::unexpected(SaveError::nothing_recorded());
    }
    return std::move(**snap);
}

// The steps of the clip's span, or none when they are not listed.
std::optional<std::vector<capture::Step>> list_steps(const ClipSeams& seams, const Footage& footage,
                                                     double clip_seconds,
                                                     const capture::CaptureSource& source) {
    const auto& newest = footage.segments.back();
    if (newest.start.count() == 0 || !seams.input_watching || !seams.input_watching()) {
        return std::nullopt;
    }
    const capture::HostTime end = newest.start + newest.duration;
    capture::HostTime start =
        end - std::chrono::round<capture::HostTime>(std::chrono::duration<double>(clip_seconds));
    if (start.count() < 0) {
        start = capture::HostTime{0};
    }
    std::vector<capture::InputEvent> events;
    if (seams.input_events) {
        events = seams.input_events(start, end);
    }
    const std::vector<std::string> shortcuts =
        seams.save_shortcut_texts ? seams.save_shortcut_texts() : std::vector<std::string>{};
    const std::string window_app = source.is_window ? window_app_name(source.name) : "";
    std::erase_if(events, [&](const capture::InputEvent& e) {
        if (const auto* s = std::get_if<capture::InputShortcut>(&e.kind)) {
            if (std::find(shortcuts.begin(), shortcuts.end(), s->label) != shortcuts.end()) {
                return true;
            }
        }
        return source.is_window && e.app != window_app;
    });
    std::vector<capture::Step> steps = capture::render_steps(events, start);
    if (std::getenv("VANTREL_DEBUG_TIMES")) {
        std::fprintf(stderr, "[times] clip covers host clock %.3f to %.3f: %zu steps\n",
                     std::chrono::duration<double>(start).count(),
                     std::chrono::duration<double>(end).count(), steps.size());
    }
    if (std::getenv("VANTREL_DEBUG_INPUT")) {
        for (const auto& s : steps) {
            std::fprintf(stderr, "[input] step at %.3f: %s\n", s.at, s.text.c_str());
        }
    }
    return steps;
}

} // namespace

std::expected<SavedClip, SaveError> save_clip_pipeline(Recorder& recorder, PostRoll post_roll) {
    const capture::RecorderStatus status = recorder.status();
    if (status.kind != capture::RecorderStatus::Kind::Recording || !status.source) {
        return std::unexpected(SaveError::not_recording());
    }
    const capture::CaptureSource source = *status.source;
    const auto t0 = Clock::now();
    const ClipSeams seams = current_seams<ClipSeams>();

    const Settings at_start = settings_snapshot();
    DetailsSettings details_settings;
    details_settings.buffer_seconds = static_cast<std::uint32_t>(at_start.buffer_seconds);
    for (const auto& app : at_start.hidden_apps) {
        details_settings.hidden_app_ids.push_back(app.id);
    }
    nlohmann::json system = build_system_details(source, details_settings, seams.app_version);
    std::fprintf(
        stderr, "[vantrel] system details gathered in %lld ms\n",
        static_cast<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count()));

    const std::uint64_t buffer_seconds = settings_snapshot().buffer_seconds;
    std::chrono::nanoseconds window = std::chrono::seconds(buffer_seconds);

    // While the post-roll runs the buffer keeps trimming; it is held open so
    // that the footage between the two snapshots is still there at the second.
    PostRollHold hold;
    if (post_roll) {
        hold = hold_window_for_post_roll(std::uint64_t(post_roll->count()));
    }
    const std::uint64_t generation = recorder.generation();
    SnapshotResult footage = fresh_snapshot(recorder, true);
    if (!footage) {
        return std::unexpected(footage.error());
    }

    if (post_roll) {
        if (post_roll->count() > 0) {
            if (seams.sleep) {
                seams.sleep(*post_roll);
            } else {
                std::this_thread::sleep_for(*post_roll);
            }
        }
        SnapshotResult later = fresh_snapshot(recorder, false);
        // A buffer reset in between means another capture, whatever its bytes.
        if (later && recorder.generation() == generation && append_continuation(*footage, *later)) {
            window += *post_roll;
        }
        hold.release();
    }

    std::vector<bundle::ByteView> views;
    views.reserve(footage->segments.size());
    for (const auto& s : footage->segments) {
        views.emplace_back(s.data);
    }
    auto assembled = bundle::assemble_clip(footage->init, views, window);
    if (!assembled) {
        return std::unexpected(SaveError::video(assembled.error().text()));
    }
    const double clip_seconds = std::chrono::duration<double>(assembled->length).count();

    std::optional<std::vector<capture::Step>> steps =
        list_steps(seams, *footage, clip_seconds, source);

    const Settings now = settings_snapshot();
    const auto folder = clip_folder(now.save_folder);
    if (!folder) {
        return std::unexpected(SaveError::write("no Videos folder"));
    }
    const std::string stem = clip_name_at(std::time(nullptr));
    auto written = base::write_file_at_free_name(*folder, stem, "mp4", assembled->bytes);
    if (!written) {
        return std::unexpected(SaveError::write(written.error().code.message()));
    }

    SavedClip clip;
    clip.path = *written;
    clip.name = clip_file_stem(*written);
    clip.steps = std::move(steps);
    clip.seconds = clip_seconds;
    char tail[64];
    if (clip.steps) {
        std::snprintf(tail, sizeof tail, "%zu steps listed", clip.steps->size());
    } else {
        std::snprintf(tail, sizeof tail, "not listing what was done");
    }
    std::fprintf(stderr, "[vantrel] saved \"%s\": %.1fs of video, %.1f MB, ready in %.1fs, %s\n",
                 clip.name.c_str(), clip_seconds,
                 static_cast<double>(assembled->bytes.size()) / 1048576.0, seconds_since(t0), tail);

    std::optional<std::uint64_t> post_seconds;
    if (post_roll) {
        post_seconds = std::uint64_t(post_roll->count());
    }
    set_recording_times(system, post_seconds, clip_seconds);
    clip.system = std::move(system);

    if (settings_snapshot().zip_with_clip) {
        auto zip = write_zip_bundle(clip);
        if (zip) {
            clip.zip = *zip;
        } else {
            std::fprintf(stderr, "[vantrel] could not write the .zip: %s\n", zip.error().c_str());
            const std::string body = "The clip itself is saved (" + zip.error() + ").";
            spawn_detached([body] { post_notice("Couldn't save the .zip", body); }, kSaveStack);
        }
    }
    return clip;
}

// ---- The save thread ----

void run_save(Recorder& recorder, LastClip& last, PostRoll post_roll) {
    if (post_roll) {
        const std::string body =
            "Vantrel will save your clip in " + std::to_string(post_roll->count()) + " seconds.";
        spawn_detached([body] { post_notice("Recording a bit longer", body); }, kSaveStack);
    }
    auto saved = save_clip_pipeline(recorder, post_roll);
    if (!saved) {
        const std::string text = saved.error().text();
        std::fprintf(stderr, "[vantrel] could not save a clip: %s\n", text.c_str());
        post_notice("Couldn't save the clip", text);
        return;
    }
    const fs::path path = saved->path;
    replace_last_clip(last, std::move(*saved));
    auto desktop = state<Desktop>();
    emit_new_clip(*desktop);
    if (auto opened = open_review_window(*desktop, last); !opened) {
        std::fprintf(stderr, "[vantrel] could not open the review window: %s\n",
                     opened.error().c_str());
        if (const auto seams = current_seams<ClipSeams>(); seams.reveal) {
            seams.reveal(path);
        }
    }
}

void save_clip_thread(PostRoll post_roll) {
    run_save(*state<Recorder>(), *state<LastClip>(), post_roll);
}

void spawn_save_clip(PostRoll post_roll) {
    spawn_detached([post_roll] { save_clip_thread(post_roll); }, kSaveStack);
}

void spawn_save_clip_seconds(std::optional<std::uint64_t> post_roll_seconds) {
    PostRoll post_roll;
    if (post_roll_seconds) {
        post_roll = std::chrono::seconds(*post_roll_seconds);
    }
    spawn_save_clip(post_roll);
}

void save_for_action(SaveAction action) {
    if (action == SaveAction::SaveNow) {
        spawn_save_clip(std::nullopt);
    } else {
        // The post-roll is read at the press: a later change does not alter this save.
        spawn_save_clip(std::chrono::seconds(settings_snapshot().post_roll_seconds));
    }
}

// ---- The clip commands ----

namespace {

bool path_exists(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

void reveal(const std::filesystem::path& path) {
    if (const auto seams = current_seams<ClipSeams>(); seams.reveal) {
        seams.reveal(path);
    }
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
}

} // namespace vantrel::app
