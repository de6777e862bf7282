#include "clips_support.h"

#include "libs/bundle/lib.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;
using namespace vantrel;

namespace {

std::vector<std::uint8_t> read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::chrono::nanoseconds to_ns(double seconds) {
    return std::chrono::nanoseconds(std::int64_t(seconds * 1e9 + 0.5));
}

// Writes the clip the clip assembly keeps for the last `window` of the
// segments, piece by piece as the saving code does; gives its length.
double write_clip(const fs::path& to, const std::vector<std::uint8_t>& init,
                  const std::vector<std::vector<std::uint8_t>>& segments,
                  std::chrono::nanoseconds window) {
    std::vector<bundle::ByteView> views(segments.begin(), segments.end());
    auto plan = bundle::plan_clip(init, views, window);
    if (!plan) {
        throw std::runtime_error("plan_clip failed for " + to.string());
    }
    std::ofstream out(to, std::ios::binary);
    for (bundle::ByteView piece : plan->pieces()) {
        out.write(reinterpret_cast<const char*>(piece.data()), std::streamsize(piece.size()));
    }
    // The copying form must lay out the very same file.
    auto whole = bundle::assemble_clip(init, views, window);
    if (!whole || whole->bytes.size() != plan->size()) {
        throw std::runtime_error("assemble_clip disagrees with plan_clip for " + to.string());
    }
    return std::chrono::duration<double>(plan->length).count();
}

} // namespace

std::string run_output(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) {
        throw std::runtime_error("cannot run " + command);
    }
    std::string out;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe.get())) {
        out.append(buf, n);
    }
    return out;
}

TestClips make_test_clips(const fs::path& dir) {
    TestClips clips;
    fs::create_directories(dir);
    fs::path segments_dir = dir / "segments";
    std::string make = std::string(VANTREL_SOURCE_DIR) + "/tests/fixtures/make-segments '" +
                       segments_dir.string() + "' --seconds 12 --size 320x180 2>&1";
    run_output(make);
    std::ifstream listing_file(segments_dir / "segments.json");
    auto listing = nlohmann::json::parse(listing_file);
    auto init = read_file(segments_dir / "init.mp4");
    std::vector<std::vector<std::uint8_t>> segments;
    std::vector<double> durations;
    for (const auto& seg : listing["segments"]) {
        segments.push_back(read_file(segments_dir / seg["file"].get<std::string>()));
        durations.push_back(seg["duration"].get<double>());
    }
    if (segments.size() < 4 || durations[2] <= kPreRoll) {
        throw std::runtime_error("the fixture segments are too few or too short");
    }
    double total = 0;
    for (double d : durations) {
        total += d;
    }
    // Everything buffered: the window reaches past the first fragment, so no
    // edit list.
    clips.fragmented = dir / "clip fragmented ü.mp4";
    clips.seconds = write_clip(clips.fragmented, init, segments, to_ns(total + 5));
    // A window that ends inside a fragment in the middle of the buffer, as
    // saving a clip usually cuts: the kept fragments are rebased to start at
    // zero, and the first kPreRoll seconds of the first kept one stay for
    // decoding, hidden by an edit list.
    clips.edited_from = durations[0] + durations[1] + kPreRoll;
    clips.fragmented_edited = dir / "clip-edited.mp4";
    clips.edited_seconds =
        write_clip(clips.fragmented_edited, init, segments, to_ns(total - clips.edited_from));
    if (std::abs(clips.edited_seconds - (total - clips.edited_from)) > 0.01) {
        throw std::runtime_error("the edited clip has the wrong length");
    }
    // A cut from the middle of the buffer on a fragment border: the kept
    // fragments are rebased to start at zero, no edit list.
    double later = total - durations[0] - durations[1];
    clips.later = dir / "clip-later.mp4";
    clips.later_seconds = write_clip(clips.later, init, segments, to_ns(later));
    clips.audio = dir / "voice.m4a";
    run_output("ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=440:duration=5 "
               "-c:a aac -b:a 64k -ar 44100 -ac 1 '" +
               clips.audio.string() + "' 2>&1");
    return clips;
}
