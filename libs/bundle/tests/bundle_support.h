#pragma once
// Helpers shared by the bundle tests: real fixture footage made by
// tests/fixtures/make-segments, synthetic boxes and running ffprobe/ffmpeg.

#include "libs/bundle/lib.h"

#include <filesystem>
#include <string>
#include <vector>

namespace vantrel::bundle::testing {

/// A fresh folder under the build tree, unique to this process and name.
std::filesystem::path temp_dir(const std::string& name);

/// Real footage: the init segment and media segments of a --seconds N capture.
struct Fixture {
    Bytes init;
    std::vector<Bytes> segments;
    std::vector<double> durations; // seconds, from segments.json
    std::uint32_t timescale = 0;
    int fps = 0;
    std::vector<ByteView> views() const;
};
/// Made once per process for each length.
const Fixture& fixture(int seconds);

/// Runs a shell command; gives its exit status and everything it printed.
struct Run {
    int status = -1;
    std::string out;
};
Run run(const std::string& command);
std::string quote(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, ByteView bytes);

/// ffprobe's format start_time + duration, decoding every frame with ffmpeg
/// first; `errors` holds whatever ffmpeg reported while decoding.
struct Probe {
    double start = 0;
    double duration = 0;
    int frames = 0;
    std::string errors;
};
Probe probe(const std::filesystem::path& file);

// Synthetic boxes.
Bytes box(const char* type, const Bytes& payload);
Bytes cat(std::initializer_list<Bytes> parts);
Bytes u32(std::uint32_t v);
Bytes u64(std::uint64_t v);
Bytes full(std::uint8_t version, std::uint32_t flags);
/// `file` with the box that `path` names (its type at each level from the
/// top) moved to the end of what holds it, and its size field set to 0: it
/// runs to that end, as a writer may leave its last box.
Bytes run_to_end(ByteView file, const std::vector<const char*>& path);

/// An init segment with the given timescales and shapes.
struct InitShape {
    std::uint32_t movie_ts = 600;
    std::uint32_t media_ts = 600;
    int traks = 1;
    bool edts = false;
    bool large_moov = false; // 16-byte header form for moov
};
Bytes make_init(const InitShape& shape);
/// A media segment: one traf with tfdt (version 1 when 64-bit) and one trun of
/// `count` samples of `duration` each, or a default duration in tfhd.
struct SegShape {
    std::uint64_t start = 0;
    std::uint32_t count = 2;
    std::uint32_t duration = 600;
    bool tfdt64 = true;
    bool per_sample = true;
    bool default_in_tfhd = false;
    int trafs = 1;
    std::uint32_t sequence = 7;
};
Bytes make_segment(const SegShape& shape);

} // namespace vantrel::bundle::testing
