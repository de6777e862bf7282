// The voice-over's refusals that come before any sound: the clip and the
// offset, and the voice-over folder, which must be ours alone.

#include "voiceover_support.h"

#include "app/review.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

namespace voice_test {
namespace {

using control_test::call;
using nlohmann::json;

// If the start unexpectedly succeeds, the expectation fails and an empty string is returned so the
// comparison also fails.
std::string start_error(const json& args) {
    auto answer = call("voice_start", args);
    EXPECT_FALSE(answer.has_value()) << args.dump();
    return answer ? std::string() : answer.error();
}

TEST(VoiceOverStart, ClipAndOffsetAreChecked) {
    VoiceWorld& w = VoiceWorld::get();
    PrivateRuntime runtime;
    w.show_clip(runtime.home.root() / "clip.mp4", 10);
    const std::string nonsense = app::kVoiceOffsetNonsense;
    struct Case {
        json args;
        std::string error;
    };
    // An older clip name is refused as not the newest. The offsets probe just below zero, just
    // past 11 s for a 10 s clip, and a huge finite value.
    const Case cases[] = {
        {{{"clip", "Vantrel 2020-01-01 at 00.00.00"}, {"offset", 0}}, app::kNewerClip},
        {{{"clip", kClip}, {"offset", -0.001}}, nonsense},
        {{{"clip", kClip}, {"offset", 11.000001}}, nonsense},
        {{{"clip", kClip}, {"offset", 1e308}}, nonsense},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(start_error(c.args), c.error) << c.args.dump();
    }
    // Nothing got as far as the folder.
    EXPECT_FALSE(fs::exists(runtime.folder()));
    EXPECT_EQ(*call("voice_status"), app::Answer::parse(R"({"supported":true,"mic":"allowed"})"));
    EXPECT_EQ(*call("voice_level"), 0);
    EXPECT_EQ(*call("voice_stop"), nullptr);
    EXPECT_EQ(*call("voice_take", {{"clip", kClip}}), nullptr);
}

TEST(VoiceOverFolder, OnlyAPrivateFolderOfOurOwnIsUsed) {
    VoiceWorld& w = VoiceWorld::get();
    PrivateRuntime runtime;
    w.show_clip(runtime.home.root() / "clip.mp4", 10);
    const json args = {{"clip", kClip}, {"offset", 1}};
    // Each reason is wrapped as the prefix, the reason, then ").".
    const std::string room = "Vantrel couldn't make room for the voice-over (";
    const fs::path folder = runtime.folder();
    const fs::path elsewhere = runtime.home.root() / "elsewhere";
    fs::create_directories(elsewhere);

    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::string reason;
    };
    const Case cases[] = {
        {"no runtime folder", [&] { runtime.home.set_env("XDG_RUNTIME_DIR", std::nullopt); },
         "XDG_RUNTIME_DIR is not set"},
        {"a link in its place", [&] { fs::create_directory_symlink(elsewhere, folder); },
         folder.string() + " is not a folder"},
        {"a file in its place", [&] { std::ofstream(folder) << "x"; },
         folder.string() + " is not a folder"},
        {"open to others",
         [&] {
             fs::create_directory(folder);
             ::chmod(folder.c_str(), 0755);
         },
         folder.string() + " is open to others"},
        {"someone else's",
         [&] {
             fs::create_directory(folder);
             ::chmod(folder.c_str(), 0700);
             // Giving the folder to another uid needs privilege, so this case passes only when the
             // tests run as root; the ASSERT returns only from this lambda.
             ASSERT_EQ(::chown(folder.c_str(), ::getuid() + 1, ::getgid()), 0)
                 << "the tests run as root";
         },
         folder.string() + " belongs to someone else"},
    };
    // The counter is read under the state's own mutex, because commands update it under that lock.
    std::uint32_t counter = 0;
    {
        std::lock_guard lock(w.voice->mu);
        counter = w.voice->counter;
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        EXPECT_EQ(start_error(args), room + c.reason + ").");
        std::error_code ignored;
        // Errors are ignored because some cases leave nothing to remove; removing a symlink
        // deletes the link, not elsewhere.
        fs::remove(folder, ignored);
        runtime.home.set_env("XDG_RUNTIME_DIR", runtime.run.string());
        // Nothing was planted where a take would have gone.
        EXPECT_TRUE(fs::is_empty(elsewhere));
    }
    std::lock_guard lock(w.voice->mu);
    // Five cases, so the counter must rise by exactly five even though no start succeeded.
    EXPECT_EQ(w.voice->counter, counter + std::size(cases)) << "each failed start counts";
    EXPECT_FALSE(w.voice->live);
}

TEST(VoiceOverFolder, MadePrivateWhateverTheUmask) {
    VoiceWorld::get();
    PrivateRuntime runtime;
    // With umask 0777 a folder created with a plain mode would get no permissions, so a 0700
    // result shows the mode is set explicitly.
    const mode_t old = ::umask(0777);
    auto folder = app::voice_folder();
    ::umask(old);
    ASSERT_TRUE(folder.has_value()) << folder.error();
    struct stat st {};
    // lstat examines the path itself and does not follow a link.
    ASSERT_EQ(::lstat(folder->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(*folder, runtime.folder());
    // A second look takes the folder as it is.
    EXPECT_EQ(app::voice_folder(), folder);
}

TEST(VoiceOverMux, PathsThePlatformCannotTakeAreRefused) {
    const std::string bad = "clip\xff.mp4";
    for (const auto& [video, audio, out] :
         {std::tuple{bad, std::string("a.m4a"), std::string("o.mp4")},
          std::tuple{std::string("c.mp4"), bad, std::string("o.mp4")},
          std::tuple{std::string("c.mp4"), std::string("a.m4a"), std::string("o\0.mp4", 6)}}) {
        auto r = app::voice_mux(video, audio, out, 0, 0, 1);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), "that file name can't be used");
    }
}

} // namespace
} // namespace voice_test
