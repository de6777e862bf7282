#pragma once
// What the voice-over tests share: a desktop that lets the pages load any
// file (and notes which), the last clip made of real capture footage, and a
// private runtime folder.

#include "app/clips.h"
#include "app/registry.h"
#include "app/voiceover.h"
#include "control_desktop.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace voice_test {

using namespace vantrel;
namespace fs = std::filesystem;

inline constexpr const char* kClip = "Vantrel 2026-03-07 at 09.05.01";

class AllowingDesktop : public control_test::RecordingDesktop {
  public:
    std::expected<std::string, std::string> allow_file(const fs::path& file) override {
        std::lock_guard lock(mu);
        allowed.push_back(file);
        return "http://127.0.0.1:1/" + file.filename().string();
    }
    std::vector<fs::path> allowed;
};

// The shared objects the commands use, registered once per test program: the
// desktop, the last clip (`seconds` long, its file at `clip_file`) and the
// voice-over state with its commands.
struct VoiceWorld {
    std::shared_ptr<AllowingDesktop> desktop;
    std::shared_ptr<app::LastClip> last;
    std::shared_ptr<app::VoiceState> voice;

    static VoiceWorld& get() {
        static VoiceWorld world = [] {
            VoiceWorld w;
            w.desktop = std::make_shared<AllowingDesktop>();
            app::manage<app::Desktop>(w.desktop);
            w.last = app::manage(std::make_shared<app::LastClip>());
            app::install_voice_over();
            w.voice = app::state<app::VoiceState>();
            return w;
        }();
        return world;
    }

    void show_clip(const fs::path& file, double seconds) {
        app::SavedClip clip;
        clip.path = file;
        clip.name = kClip;
        clip.seconds = seconds;
        app::replace_last_clip(*last, clip);
    }
};

// A runtime folder of the test's own (mode 0700) in XDG_RUNTIME_DIR.
struct PrivateRuntime {
    test::TempHome home;
    fs::path run;
    PrivateRuntime() : run(home.root() / "run") {
        fs::create_directories(run);
        ::chmod(run.c_str(), 0700);
        // The desktop's sound server stays reachable from the new folder.
        if (const char* session = std::getenv("XDG_RUNTIME_DIR");
            session != nullptr && std::getenv("PULSE_SERVER") == nullptr) {
            home.set_env("PULSE_SERVER", "unix:" + std::string(session) + "/pulse/native");
        }
        home.set_env("XDG_RUNTIME_DIR", run.string());
    }
    fs::path folder() const { return run / ("vantrel-voice-" + std::to_string(::getpid())); }
};

} // namespace voice_test
