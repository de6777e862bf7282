/*
 * Supports the bundle tests with several tools: scratch folders, shell commands whose output is
 * captured, real fixture footage made once per length by an external script, ffmpeg and ffprobe
 * checks of written files, and synthetic MPEG-4 boxes built byte by byte. The box helpers write
 * big-endian numbers, and box, cat, u32 and full compose into make_init and make_segment. Fixtures
 * are cached in a process-wide map behind a mutex, so each length's script runs once and every
 * caller gets a reference into that map.
 */
#include "bundle_support.h"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>

namespace vantrel::bundle::testing {
namespace fs = std::filesystem;

// The pid in the name keeps concurrent test processes apart, and any leftover folder of the same
// name is removed first, so the folder starts empty.
fs::path temp_dir(const std::string& name) {
    fs::path p = fs::path(VANTREL_BUILD_DIR) / "test-tmp" /
                 ("bundle-" + std::to_string(::getpid()) + "-" + name);
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
}

std::string quote(const fs::path& p) {
    std::string s = "'";
    for (char c : p.string()) {
        // Each single quote closes the quoted run, adds an escaped quote and reopens it, so a path
        // it's becomes 'it'\''s' for the shell.
        s += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return s + "'";
}

Run run(const std::string& command) {
    Run r;
    // Stderr is merged into the pipe, so out holds both streams; if popen fails, status stays -1
    // and out stays empty.
    FILE* f = ::popen((command + " 2>&1").c_str(), "r");
    if (f == nullptr) {
        return r;
    }
    std::array<char, 4096> buf{};
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) {
        r.out.append(buf.data(), n);
    }
    int st = ::pclose(f);
    // A command ended by a signal also reports -1, like a failed popen.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

static Bytes read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    // The stream iterator keeps every byte, whitespace included; a missing file yields empty
    // bytes.
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& p, ByteView bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<ByteView> Fixture::views() const {
    std::vector<ByteView> v;
    for (const auto& s : segments) {
        // Each view points into segments, so the views are only valid while this Fixture lives.
        v.emplace_back(s);
    }
    return v;
}

const Fixture& fixture(int seconds) {
    static std::mutex mu;
    static std::map<int, Fixture> made;
    std::lock_guard lock(mu);
    // The lock is held while the script runs, so a second caller asking for the same length waits
    // and then finds the cached entry.
    if (auto it = made.find(seconds); it != made.end()) {
        return it->second;
    }
    fs::path dir = temp_dir("fixture-" + std::to_string(seconds));
    Run r = run("python3 " + quote(fs::path(VANTREL_SOURCE_DIR) / "tests/fixtures/make-segments") +
                " " + quote(dir) + " --seconds " + std::to_string(seconds));
    if (r.status != 0) {
        throw std::runtime_error("make-segments failed: " + r.out);
    }
    Fixture f;
    f.init = read_all(dir / "init.mp4");
    auto meta = nlohmann::json::parse(std::ifstream(dir / "segments.json"));
    f.timescale = meta["timescale"].get<std::uint32_t>();
    f.fps = meta["fps"].get<int>();
    for (const auto& s : meta["segments"]) {
        f.segments.push_back(read_all(dir / s["file"].get<std::string>()));
        f.durations.push_back(s["duration"].get<double>());
    }
    // std::map nodes do not move on later inserts, so the returned reference stays valid for the
    // process.
    return made.emplace(seconds, std::move(f)).first->second;
}

Probe probe(const fs::path& file) {
    Probe p;
    // Decoded in the file's own time base: in ffmpeg's default (one tick a
    // frame at the rate it guesses), frames closer together than a tick read
    // as an error of the file.
    Run dec = run("ffmpeg -nostdin -v error -i " + quote(file) + " -enc_time_base -1 -f null -");
    // A nonzero exit is prefixed so errors is non-empty even when ffmpeg printed nothing.
    p.errors = dec.status == 0 ? dec.out : "exit " + std::to_string(dec.status) + ": " + dec.out;
    Run fmt =
        run("ffprobe -v error -show_entries format=start_time,duration -of json " + quote(file));
    Run cnt = run("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                  "stream=nb_read_frames -of default=nw=1:nk=1 " +
                  quote(file));
    try {
        auto j = nlohmann::json::parse(fmt.out);
        // ffprobe's JSON gives these as strings, hence stod; a parse failure is appended to errors
        // instead of thrown, leaving later fields at their defaults.
        p.start = std::stod(j["format"]["start_time"].get<std::string>());
        p.duration = std::stod(j["format"]["duration"].get<std::string>());
        p.frames = std::stoi(cnt.out);
    } catch (const std::exception& e) {
        p.errors += std::string("ffprobe output unreadable: ") + e.what() + ": " + fmt.out;
    }
    return p;
}

Bytes u32(std::uint32_t v) {
    // Big-endian: u32(0x01020304) gives the bytes 01 02 03 04.
    return {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
}
Bytes u64(std::uint64_t v) {
    return cat({u32(std::uint32_t(v >> 32)), u32(std::uint32_t(v))});
}
Bytes full(std::uint8_t version, std::uint32_t flags) {
    // Full box header: a version byte, then the low 24 bits of flags, so full(0, 3) gives 00 00 00
    // 03.
    return {version, std::uint8_t(flags >> 16), std::uint8_t(flags >> 8), std::uint8_t(flags)};
}
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}
Bytes box(const char* type, const Bytes& payload) {
    // The size counts the 8-byte header, so a 4-byte payload gives size 12; type must point at
    // four characters.
    return cat({u32(std::uint32_t(payload.size() + 8)), Bytes(type, type + 4), payload});
}

Bytes run_to_end(ByteView file, const std::vector<const char*>& path) {
    std::uint64_t from = 0, to = file.size();
    std::size_t level = 0;
    for (const char* type : path) {
        auto boxes = list_boxes(file, from, to);
        const std::uint32_t want =
            be::u32(ByteView(reinterpret_cast<const std::uint8_t*>(type), 4), 0);
        const BoxEntry* b = boxes ? find_box(*boxes, want) : nullptr;
        if (b == nullptr) {
            throw std::runtime_error(std::string("no box ") + type + " to move");
        }
        // Every path entry but the last narrows [from, to) to the found box's payload; the last
        // one is the box that moves.
        if (++level < path.size()) {
            from = b->payload();
            to = b->end();
            continue;
        }
        // Siblings A B C in the parent with A moved come out as B C A, followed by whatever
        // followed the parent.
        Bytes out(file.begin(), file.begin() + std::ptrdiff_t(b->offset));
        out.insert(out.end(), file.begin() + std::ptrdiff_t(b->end()),
                   file.begin() + std::ptrdiff_t(to));
        const std::size_t moved = out.size();
        out.insert(out.end(), file.begin() + std::ptrdiff_t(b->offset),
                   file.begin() + std::ptrdiff_t(b->end()));
        // moved is the box's new offset, where its size field is zeroed.
        be::put32(out.data() + moved, 0);
        out.insert(out.end(), file.begin() + std::ptrdiff_t(to), file.end());
        return out;
    }
    // Reached only with an empty path.
    throw std::runtime_error("no box to move");
}

Bytes make_init(const InitShape& s) {
    Bytes mvhd =
        box("mvhd", cat({full(0, 0), u32(0), u32(0), u32(s.movie_ts), u32(0), Bytes(80, 0)}));
    Bytes tkhd = box("tkhd", cat({full(0, 3), Bytes(80, 0)}));
    Bytes mdhd = box("mdhd", cat({full(0, 0), u32(0), u32(0), u32(s.media_ts), u32(0), u32(0)}));
    // The elst holds zero entries.
    Bytes edts = s.edts ? box("edts", box("elst", cat({full(0, 0), u32(0)}))) : Bytes{};
    Bytes trak = box("trak", cat({tkhd, edts, box("mdia", mdhd)}));
    Bytes body = cat({mvhd});
    for (int i = 0; i < s.traks; ++i) {
        body = cat({body, trak});
    }
    body = cat({body, box("mvex",
                          box("trex", cat({full(0, 0), u32(1), u32(1), u32(0), u32(0), u32(0)})))});
    // The 16-byte form puts 1 in the size field, then a 64-bit size covering the header and body.
    Bytes moov = s.large_moov
                     ? cat({u32(1), Bytes{'m', 'o', 'o', 'v'}, u64(body.size() + 16), body})
                     : box("moov", body);
    return cat({box("ftyp", Bytes{'i', 's', 'o', 'm', 0, 0, 2, 0}), moov});
}

Bytes make_segment(const SegShape& s) {
    // 0x020000 is default-base-is-moof; 0x000008 says a default sample duration follows the track
    // ID.
    std::uint32_t tflags = 0x020000 | (s.default_in_tfhd ? 0x000008 : 0);
    Bytes tfhd =
        box("tfhd", cat({full(0, tflags), u32(1), s.default_in_tfhd ? u32(s.duration) : Bytes{}}));
    Bytes tfdt = s.tfdt64 ? box("tfdt", cat({full(1, 0), u64(s.start)}))
                          : box("tfdt", cat({full(0, 0), u32(std::uint32_t(s.start))}));
    Bytes samples;
    // 0x000200 marks per-sample sizes, each 4, matching the mdat of 4 * count bytes; 0x000100 adds
    // per-sample durations.
    std::uint32_t rflags = 0x000200 | (s.per_sample ? 0x000100 : 0);
    for (std::uint32_t i = 0; i < s.count; ++i) {
        samples = cat({samples, s.per_sample ? u32(s.duration) : Bytes{}, u32(4)});
    }
    Bytes trun = box("trun", cat({full(0, rflags), u32(s.count), samples}));
    Bytes traf = box("traf", cat({tfhd, tfdt, trun}));
    Bytes body = box("mfhd", cat({full(0, 0), u32(s.sequence)}));
    // Every copy of the traf is identical, all with track ID 1.
    for (int i = 0; i < s.trafs; ++i) {
        body = cat({body, traf});
    }
    return cat({box("moof", body), box("mdat", Bytes(4 * s.count, 0xAB))});
}

} // namespace vantrel::bundle::testing
