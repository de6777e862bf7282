/*
 * Records voice-overs for the review window into a folder for this process and keeps at most one
 * finished take. voice_start checks the clip and offset and makes sure the microphone is allowed.
 * It then numbers a file in voice_folder under VoiceState's counter and starts the native capture,
 * and only then marks the recording live. voice_stop ends the recording, drops takes shorter than
 * 0.3 s, and replaces the previous take, deleting that take's file. VoiceState::mu guards live,
 * take and counter, and voice_start releases it around the microphone question and the capture
 * start. install_voice_over wires the commands, the take lookup and mixer for cuts, and the exit
 * clean-up to one shared VoiceState.
 */
#include "app/voiceover.h"

#include "app/desktop.h"
#include "app/exit.h"
#include "app/paths.h"
#include "app/registry.h"
#include "app/review.h"
#include "app/runtime.h"
#include "app/send_preparation.h"
#include "libs/base/utf8.h"
#include "libs/capture/native.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace vantrel::app {

namespace {

namespace fs = std::filesystem;

// Seconds. A take shorter than this is deleted in voice_stop.
constexpr double kShortestTake = 0.3;

void remove_quietly(const fs::path& file) {
    std::error_code ignored;
    // Errors are ignored, so a file that is already gone is no problem.
    fs::remove(file, ignored);
}

// A path the platform layer can take: UTF-8 without NUL bytes.
bool usable_path(const fs::path& path) {
    const std::string& text = path.native();
    // A NUL inside the text would cut the path short wherever it is read as a C string.
    return base::is_valid_utf8(text) && text.find('\0') == std::string::npos;
}

// The microphone may be used: asks once when nobody was asked yet. The
// question blocks until answered, so it waits on the blocking pool.
bool microphone_allowed() {
    switch (capture::mic_status()) {
    case ZN_MIC_ALLOWED:
        return true;
    case ZN_MIC_NOT_ASKED:
        // get() waits for the user's answer. Only ZN_MIC_ALLOWED counts; any other answer refuses.
        return Runtime::global().spawn_blocking([] { return capture::mic_request(); }).get() ==
               ZN_MIC_ALLOWED;
    // Any other status, such as an earlier refusal, refuses without asking again.
    default:
        return false;
    }
}

} // namespace

Answer take_answer(const VoiceTake& take) {
    Answer a = Answer::object();
    a["clip"] = take.clip;
    a["path"] = take.path.string();
    a["offset"] = number_answer(take.offset);
    a["duration"] = number_answer(take.duration);
    return a;
}

std::expected<fs::path, std::string> voice_folder() {
    const auto run = runtime_dir();
    if (!run) {
        return std::unexpected(std::string("XDG_RUNTIME_DIR is not set"));
    }
    // The name carries the pid, so each process gets its own folder. clean_up_voice_over rebuilds
    // the same name to remove it.
    const fs::path dir = *run / ("vantrel-voice-" + std::to_string(::getpid()));
    // EEXIST is expected from the second take on, since the folder stays between takes. The checks
    // below apply to a new folder and an existing one alike.
    if (::mkdir(dir.c_str(), 0700) == 0) {
        // The mode may have lost bits to the umask; the folder is ours alone.
        ::chmod(dir.c_str(), 0700);
    } else if (errno != EEXIST) {
        return std::unexpected(std::string(std::strerror(errno)));
    }
    // On a shared machine someone else may have put something in its place.
    struct stat st {};
    // lstat does not follow links, so a link put in the folder's place is seen as not a folder and
    // refused.
    if (::lstat(dir.c_str(), &st) != 0) {
        return std::unexpected(std::string(std::strerror(errno)));
    }
    if (!S_ISDIR(st.st_mode)) {
        return std::unexpected(dir.string() + " is not a folder");
    }
    if (st.st_uid != ::getuid()) {
        return std::unexpected(dir.string() + " belongs to someone else");
    }
    // The mask includes the setuid, setgid and sticky bits, so any mode other than exactly 0700,
    // such as 0750, is refused.
    if ((st.st_mode & 07777) != 0700) {
        return std::unexpected(dir.string() + " is open to others");
    }
    return dir;
}

std::expected<void, std::string> voice_start(VoiceState& voice, const std::string& clip,
                                             double offset) {
    auto current = current_clip(clip);
    if (!current) {
        return std::unexpected(current.error());
    }
    // NaN and infinities fail isfinite. The offset may run one second past the clip's end, so a 10
    // s clip accepts 0 to 11.
    if (!std::isfinite(offset) || offset < 0 || offset > current->seconds + 1.0) {
        return std::unexpected(std::string(kVoiceOffsetNonsense));
    }
    {
        std::lock_guard lock(voice.mu);
        // Checked before the microphone question, so a busy recorder never prompts. The lock is
        // released because the question may block.
        if (voice.live) {
            return std::unexpected(std::string(kVoiceBusy));
        }
    }
    if (!microphone_allowed()) {
        return std::unexpected(std::string(kMicRefused));
    }
    fs::path file;
    {
        std::lock_guard lock(voice.mu);
        // The counter rises even when the folder then fails. Each start still gets a new name; the
        // third start writes voice-3.m4a.
        ++voice.counter;
        auto folder = voice_folder();
        if (!folder) {
            return std::unexpected("Vantrel couldn't make room for the voice-over (" +
                                   folder.error() + ").");
        }
        file = *folder / ("voice-" + std::to_string(voice.counter) + ".m4a");
    }
    if (!usable_path(file)) {
        return std::unexpected(
            std::string("Vantrel couldn't start recording (that file name can't be used)."));
    }
    if (auto started = capture::start_voice(file.string()); !started) {
        // The capture layer's refusal and busy codes map to the same sentences as the checks
        // above. Any other code shows its message.
        switch (started.error().code) {
        case ZN_VOICE_NOT_ALLOWED:
            return std::unexpected(std::string(kMicRefused));
        case ZN_VOICE_ALREADY_RECORDING:
            return std::unexpected(std::string(kVoiceBusy));
        default:
            return std::unexpected("Vantrel couldn't start recording (" + started.error().message +
                                   ").");
        }
    }
    std::fprintf(stderr, "[vantrel] voice-over: recording from %.1fs\n", offset);
    std::fflush(stderr);
    // live is set only once capture has started, so a failed start leaves no live recording
    // behind.
    std::lock_guard lock(voice.mu);
    voice.live = VoiceState::Live{current->name, file, offset};
    return {};
}

CommandResult voice_stop(VoiceState& voice) {
    std::lock_guard lock(voice.mu);
    if (!voice.live) {
        return Answer(nullptr);
    }
    // The live entry is cleared before stopping, so the state is idle whether the take is kept or
    // dropped.
    const VoiceState::Live live = std::move(*voice.live);
    voice.live.reset();
    const double duration = capture::stop_voice();
    // Written as a negation so a NaN duration is dropped too; a 0.2 s take is deleted.
    if (!(duration >= kShortestTake)) {
        remove_quietly(live.file);
        std::fputs("[vantrel] voice-over: too short, dropped\n", stderr);
        std::fflush(stderr);
        return Answer(nullptr);
    }
    // On failure the error is returned, the earlier take stays as it was, and the new file remains
    // in the folder until clean-up.
    if (auto allowed = state<Desktop>()->allow_file(live.file); !allowed) {
        return std::unexpected(allowed.error());
    }
    VoiceTake take{live.clip, live.file, live.offset, duration};
    // The old take's file is deleted unless it is the very file just recorded.
    if (voice.take && voice.take->path != take.path) {
        remove_quietly(voice.take->path);
    }
    voice.take = take;
    std::fprintf(stderr, "[vantrel] voice-over: kept %.1fs from %.1fs\n", duration, live.offset);
    std::fflush(stderr);
    return take_answer(take);
}

Answer voice_level(VoiceState& voice) {
    {
        std::lock_guard lock(voice.mu);
        if (!voice.live) {
            // 0 while nothing is recording. The lock is released before the capture layer is asked
            // for the level.
            return Answer(0);
        }
    }
    return number_answer(capture::voice_level());
}

std::optional<VoiceTake> voice_take_for(VoiceState& voice, const std::string& clip) {
    std::lock_guard lock(voice.mu);
    // The take is returned only for an exact clip match; a take for another clip gives none.
    if (voice.take && voice.take->clip == clip) {
        return voice.take;
    }
    return std::nullopt;
}

Answer voice_take(VoiceState& voice, const std::string& clip) {
    auto take = voice_take_for(voice, clip);
    return take ? take_answer(*take) : Answer(nullptr);
}

void voice_discard(VoiceState& voice) {
    std::lock_guard lock(voice.mu);
    if (voice.live) {
        // Cancelled rather than stopped, so no take is made; the partial file is removed as well.
        capture::cancel_voice();
        remove_quietly(voice.live->file);
        voice.live.reset();
    }
    if (voice.take) {
        remove_quietly(voice.take->path);
        voice.take.reset();
    }
}

Answer voice_status() {
    const std::int32_t mic = capture::mic_status();
    Answer a = Answer::object();
    a["supported"] = true;
    // Any status other than allowed or not asked reads as "denied".
    a["mic"] = mic == ZN_MIC_ALLOWED ? "allowed" : mic == ZN_MIC_NOT_ASKED ? "ask" : "denied";
    return a;
}

void clean_up_voice_over(VoiceState& voice) {
    {
        std::lock_guard lock(voice.mu);
        if (voice.live) {
            capture::cancel_voice();
            voice.live.reset();
        }
        // The take is forgotten without deleting its file; removing the folder below takes it with
        // everything else.
        voice.take.reset();
    }
    // Only the folder this process made: a link or someone else's is left.
    if (const auto run = runtime_dir()) {
        const fs::path dir = *run / ("vantrel-voice-" + std::to_string(::getpid()));
        struct stat st {};
        if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid()) {
            std::error_code ignored;
            fs::remove_all(dir, ignored);
        }
    }
}

std::expected<void, std::string> voice_mux(const fs::path& video, const fs::path& audio,
                                           const fs::path& out, double insert_at, double skip,
                                           double keep) {
    // All three paths are checked before mixing, and the first unusable one ends the call.
    for (const fs::path* p : {&video, &audio, &out}) {
        if (!usable_path(*p)) {
            return std::unexpected(std::string("that file name can't be used"));
        }
    }
    return capture::mux_voice(video.string(), audio.string(), out.string(), insert_at, skip, keep);
}

void install_voice_over() {
    // Every command and seam captures this one VoiceState.
    auto shared = manage(std::make_shared<VoiceState>());
    // voice_start can wait on the microphone question, so it runs as a body that waits outside.
    register_command("voice_start", Waits::Outside,
                     [shared](const std::string& clip, double offset) {
                         return voice_start(*shared, clip, offset);
                     });
    register_command("voice_stop", [shared] { return voice_stop(*shared); });
    register_command("voice_level", [shared] { return voice_level(*shared); });
    register_command("voice_take",
                     [shared](const std::string& clip) { return voice_take(*shared, clip); });
    register_command("voice_discard", [shared] { voice_discard(*shared); });
    register_command("voice_status", [] { return voice_status(); });
    install_seams(VoiceSeams{
        [shared](const std::string& clip) -> std::optional<bundle::VoiceTake> {
            auto take = voice_take_for(*shared, clip);
            if (!take) {
                return std::nullopt;
            }
            // The clip name is dropped, because the lookup already matched it.
            return bundle::VoiceTake{take->path, take->offset, take->duration};
        },
        [](const fs::path& video, const fs::path& audio, const fs::path& out,
           const bundle::VoicePlacement& at) {
            return voice_mux(video, audio, out, at.insert_at, at.skip, at.keep);
        },
    });
    // At exit any live recording is cancelled and the process's folder is removed.
    install_seams(ExitSeams{[shared] { clean_up_voice_over(*shared); }});
}

} // namespace vantrel::app
