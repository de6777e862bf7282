#include "clips_support.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::uint32_t be32(const std::string& s, std::size_t at) {
    auto u = [&](std::size_t i) { return std::uint32_t(static_cast<unsigned char>(s[at + i])); };
    return (u(0) << 24) | (u(1) << 16) | (u(2) << 8) | u(3);
}
void set32(std::string& s, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        s[at + i] = char(v >> (24 - 8 * i));
    }
}
std::string u32(std::uint32_t v) {
    std::string s(4, '\0');
    set32(s, 0, v);
    return s;
}

// Finds the child box `type` among the children in [from, to); gives its start.
std::size_t child(const std::string& s, std::size_t from, std::size_t to, const char* type) {
    while (from + 8 <= to) {
        std::uint32_t size = be32(s, from);
        if (s.compare(from + 4, 4, type) == 0) {
            return from;
        }
        if (size < 8) {
            break;
        }
        from += size;
    }
    throw std::runtime_error(std::string("no box ") + type);
}

// Inserts edts/elst after tkhd: the first `pre_roll` seconds of media are
// skipped, the rest plays.
std::string with_edit_list(std::string file, double total_seconds, double pre_roll) {
    std::size_t moov = child(file, 0, file.size(), "moov");
    std::size_t moov_end = moov + be32(file, moov);
    std::size_t mvhd = child(file, moov + 8, moov_end, "mvhd");
    std::uint32_t movie_ts = be32(file, mvhd + 8 + 4 + 8); // version 0
    std::size_t trak = child(file, moov + 8, moov_end, "trak");
    std::size_t trak_end = trak + be32(file, trak);
    std::size_t tkhd = child(file, trak + 8, trak_end, "tkhd");
    std::size_t mdia = child(file, trak + 8, trak_end, "mdia");
    std::size_t mdhd = child(file, mdia + 8, mdia + be32(file, mdia), "mdhd");
    std::uint32_t media_ts = be32(file, mdhd + 8 + 4 + 8);
    std::string elst_body = u32(0) + u32(1) +
                            u32(std::uint32_t((total_seconds - pre_roll) * movie_ts)) +
                            u32(std::uint32_t(pre_roll * media_ts)) + u32(0x00010000);
    std::string elst = u32(std::uint32_t(elst_body.size() + 8)) + "elst" + elst_body;
    std::string edts = u32(std::uint32_t(elst.size() + 8)) + "edts" + elst;
    std::size_t insert_at = tkhd + be32(file, tkhd);
    file.insert(insert_at, edts);
    set32(file, trak, be32(file, trak) + std::uint32_t(edts.size()));
    set32(file, moov, be32(file, moov) + std::uint32_t(edts.size()));
    return file;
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
    fs::path segments = dir / "segments";
    std::string make = std::string(VANTREL_SOURCE_DIR) + "/tests/fixtures/make-segments '" +
                       segments.string() + "' --seconds 12 --size 320x180 2>&1";
    run_output(make);
    auto listing = nlohmann::json::parse(read_file(segments / "segments.json"));
    std::string whole = read_file(segments / "init.mp4");
    double seconds = 0;
    std::string later = whole;
    int index = 0;
    for (const auto& seg : listing["segments"]) {
        std::string bytes = read_file(segments / seg["file"].get<std::string>());
        whole += bytes;
        seconds += seg["duration"].get<double>();
        if (index++ >= 2) {
            later += bytes;
            clips.later_seconds += seg["duration"].get<double>();
        }
    }
    // A clip whose first fragment does not start at decode time zero, as a
    // cut from the middle of the buffer is.
    clips.later = dir / "clip-later.mp4";
    std::ofstream(clips.later, std::ios::binary) << later;
    clips.seconds = seconds;
    clips.fragmented = dir / "clip fragmented ü.mp4";
    std::ofstream(clips.fragmented, std::ios::binary) << whole;
    clips.fragmented_edited = dir / "clip-edited.mp4";
    std::ofstream(clips.fragmented_edited, std::ios::binary)
        << with_edit_list(whole, seconds, kPreRoll);
    clips.audio = dir / "voice.m4a";
    run_output("ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=440:duration=5 "
               "-c:a aac -b:a 64k -ar 44100 -ac 1 '" +
               clips.audio.string() + "' 2>&1");
    return clips;
}
