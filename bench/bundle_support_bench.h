/*
 * Builds and caches footage for the bundle benchmarks, all inside one temporary folder per
 * process. The 60 s set is made once by an external script and read from its files. Longer sets
 * are copies of those segments with each copy's decode time moved on by whole 60 s spans.
 * footage() keeps every length in a static map, so all benchmarks that ask for the same length
 * share the same bytes, and the file and shell helpers here do the rest.
 */
#pragma once
// Footage for the bundle benchmarks: 60 s made by tests/fixtures/make-segments,
// 600 s by repeating those fragments with their decode times moved on.

#include "libs/bundle/bytes.h"
#include "libs/bundle/lib.h"
#include "tests/support/temp_dir.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantrel::bundle::bench {

struct Footage {
    Bytes init;
    std::vector<Bytes> segments;
    // The views borrow from `segments`, so the Footage must outlive them.
    std::vector<ByteView> views() const { return {segments.begin(), segments.end()}; }
};

// A folder of this run's own, removed at exit.
inline std::filesystem::path work_dir() {
    static const vantrel::test::TempDir dir("vantrel-bench");
    return dir.path();
}

inline Bytes read_all(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline void write_all(const std::filesystem::path& p, ByteView b) {
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

inline const Footage& footage(int seconds) {
    static std::map<int, Footage> made;
    if (auto it = made.find(seconds); it != made.end()) {
        return it->second;
    }
    // The 60 s set is always built first, because every other length is derived from it.
    if (!made.contains(60)) {
        auto dir = work_dir() / "s60";
        std::string cmd = "python3 '" VANTREL_SOURCE_DIR "/tests/fixtures/make-segments' '" +
                          dir.string() + "' --seconds 60";
        if (std::system(cmd.c_str()) != 0) {
            throw std::runtime_error("make-segments failed");
        }
        Footage f;
        f.init = read_all(dir / "init.mp4");
        std::vector<std::filesystem::path> segs;
        for (const auto& e : std::filesystem::directory_iterator(dir)) {
            if (e.path().extension() == ".m4s") {
                segs.push_back(e.path());
            }
        }
        // Directory iteration order is unspecified, so the paths are sorted to give the segments
        // their file-name order.
        std::sort(segs.begin(), segs.end());
        for (const auto& s : segs) {
            f.segments.push_back(read_all(s));
        }
        made[60] = std::move(f);
    }
    const Footage& base = made[60];
    Footage f{base.init, {}};
    // `span` is the end time of the last 60 s segment. Repeat `rep` shifts each start by rep ×
    // span, so 600 s gives 10 repeats. Because the division is integral, 90 would give only 1
    // repeat.
    const std::uint64_t span = fragment_info(base.segments.back())->end;
    for (int rep = 0; rep < seconds / 60; ++rep) {
        for (const auto& s : base.segments) {
            Bytes copy = s;
            auto info = *fragment_info(copy);
            const std::uint64_t t = info.start + span * std::uint64_t(rep);
            // The decode time is overwritten in place, big-endian, in whichever width the fragment
            // uses; the 32-bit form keeps only the low 32 bits of t.
            if (info.tfdt_64) {
                be::put64(copy.data() + info.tfdt_offset, t);
            } else {
                be::put32(copy.data() + info.tfdt_offset, std::uint32_t(t));
            }
            f.segments.push_back(std::move(copy));
        }
    }
    // The function returns a reference into the map, and std::map references stay valid when later
    // lengths are inserted.
    return made[seconds] = std::move(f);
}

inline void run_or_throw(const std::string& cmd) {
    // A nonzero exit status throws, with the full command in the message.
    if (std::system(cmd.c_str()) != 0) {
        throw std::runtime_error("failed: " + cmd);
    }
}

} // namespace vantrel::bundle::bench
