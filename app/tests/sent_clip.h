#pragma once
// The last clip the tracker command tests send: 6 s of real capture footage
// with one step and the system details, saved in a folder of the test's own.

#include "app/clips.h"
#include "app/commands.h"
#include "libs/bundle/lib.h"
#include "libs/bundle/tests/bundle_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace vantrel::app {

inline SavedClip sent_clip(const std::filesystem::path& dir, const std::string& name) {
    const auto& f = bundle::testing::fixture(12);
    auto views = f.views();
    auto assembled = bundle::assemble_clip(f.init, views, std::chrono::milliseconds(6000));
    EXPECT_TRUE(assembled.has_value());
    SavedClip clip;
    clip.path = dir / (name + ".mp4");
    bundle::testing::write_file(clip.path, assembled->bytes);
    clip.name = name;
    clip.seconds = std::chrono::duration<double>(assembled->length).count();
    capture::Step s;
    s.at = 1.0;
    s.text = "Click \u201cSave\u201d";
    clip.steps = std::vector<capture::Step>{s};
    clip.system = {{"app", {{"name", "Vantrel"}, {"version", "0.1.0"}}}};
    return clip;
}

// A command's answer or error, for a failed expectation's message.
inline std::string failure(const CommandResult& r) {
    return r ? "(answered " + r->dump() + ")" : r.error();
}

} // namespace vantrel::app
