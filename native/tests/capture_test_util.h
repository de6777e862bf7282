#pragma once
// Helpers of the capture tests: a callback collector, an MP4 box walker and
// ffprobe/ffmpeg runs.

#include "native/zn.h"
#include "tests/support/child.h"
#include "tests/support/test_window.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vantrel::test {

using namespace std::chrono_literals;

struct Segment {
    bool is_init = false;
    std::vector<std::uint8_t> bytes;
    double duration = 0;
    double start = 0;
};

struct Source {
    std::string key;
    std::string name;
    int width = 0;
    int height = 0;
    bool main = false;
};

/// Collects what a capture reports. A capture it started is stopped when it
/// goes (or earlier by stop()): the capture's threads write into it until
/// zn_capture_stop returns, so it must outlive the capture on every way out
/// of a test, a failed ASSERT included.
struct Collector {
    Collector() = default;
    Collector(const Collector&) = delete;
    Collector& operator=(const Collector&) = delete;
    ~Collector() { stop(); }

    std::mutex mu;
    std::condition_variable cv;
    std::vector<Segment> segments;
    std::vector<std::pair<int, std::string>> stops;
    std::vector<Source> sources;
    bool after_stop = false; // set by a test once zn_capture_stop returned
    int late_calls = 0;

    static void on_segment(void* user, bool is_init, const std::uint8_t* bytes, long len,
                           double duration, double start) {
        auto* c = static_cast<Collector*>(user);
        std::lock_guard g(c->mu);
        if (c->after_stop) {
            ++c->late_calls;
        }
        c->segments.push_back({is_init, {bytes, bytes + len}, duration, start});
        c->cv.notify_all();
    }
    static void on_stop(void* user, std::int32_t code, const char* message) {
        auto* c = static_cast<Collector*>(user);
        std::lock_guard g(c->mu);
        if (c->after_stop) {
            ++c->late_calls;
        }
        c->stops.emplace_back(code, message);
        c->cv.notify_all();
    }
    static void on_source(void* user, const char* key, const char* name, std::int32_t width,
                          std::int32_t height, bool main) {
        auto* c = static_cast<Collector*>(user);
        std::lock_guard g(c->mu);
        c->sources.push_back({key, name, width, height, main});
    }

    // The waits below end when their condition holds; the limit only guards
    // against a capture that hangs (a segment takes 2 s, far longer under
    // the sanitizers on a crowded machine).
    static constexpr std::chrono::seconds kGuard{120};

    /// Waits until `n` media segments have arrived.
    ::testing::AssertionResult wait_media(std::size_t n, std::chrono::seconds limit = kGuard) {
        std::unique_lock g(mu);
        std::size_t media = 0;
        const bool came = cv.wait_for(g, limit, [&] {
            media = 0;
            for (auto& s : segments) {
                media += s.is_init ? 0 : 1;
            }
            return media >= n;
        });
        if (came) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "waited " << limit.count() << " s for " << n
                                             << " media segments; " << media << " came";
    }
    /// Waits until the capture has reported that it stopped by itself.
    ::testing::AssertionResult wait_stop(std::chrono::seconds limit = kGuard) {
        std::unique_lock g(mu);
        if (cv.wait_for(g, limit, [&] { return !stops.empty(); })) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure()
               << "waited " << limit.count() << " s for the capture to report its end";
    }

    /// A copy of the segments so far, to read while the capture goes on (and
    /// to hand to ffprobe or ffmpeg without holding `mu` meanwhile).
    std::vector<Segment> segments_now() {
        std::lock_guard g(mu);
        return segments;
    }

    int start(const char* target, std::string* message = nullptr) {
        char err[256] = {};
        int code = zn_capture_start(on_segment, on_stop, on_source, this, target, err, sizeof err);
        if (message != nullptr) {
            *message = err;
        }
        running_ = running_ || code == 0;
        return code;
    }

    /// Stops the capture this collector started, if it has not been stopped
    /// yet; no callback reaches the collector after it returns.
    void stop() {
        if (running_) {
            running_ = false;
            zn_capture_stop();
        }
    }

  private:
    bool running_ = false; // a capture of this collector may still call it
};

struct Box {
    std::string type;
    std::size_t offset = 0; // of the header
    std::size_t size = 0;
    std::size_t header = 8;
};

inline std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           p[3];
}

/// The boxes between `from` and `to`; empty on a malformed size.
inline std::vector<Box> boxes(const std::vector<std::uint8_t>& d, std::size_t from,
                              std::size_t to) {
    std::vector<Box> out;
    while (from + 8 <= to) {
        std::size_t size = be32(&d[from]);
        if (size < 8 || from + size > to) {
            return {};
        }
        out.push_back({std::string(reinterpret_cast<const char*>(&d[from + 4]), 4), from, size, 8});
        from += size;
    }
    return out;
}
inline std::vector<Box> children(const std::vector<std::uint8_t>& d, const Box& b,
                                 std::size_t skip = 0) {
    return boxes(d, b.offset + b.header + skip, b.offset + b.size);
}
inline std::vector<std::string> types(const std::vector<Box>& bs) {
    std::vector<std::string> t;
    for (auto& b : bs) {
        t.push_back(b.type);
    }
    return t;
}
inline std::optional<Box> find(const std::vector<Box>& bs, const std::string& type) {
    for (auto& b : bs) {
        if (b.type == type) {
            return b;
        }
    }
    return std::nullopt;
}

/// Writes the initialization segment and media segments [first, last) into one file.
inline std::string write_stream(const std::vector<Segment>& segs, std::size_t first,
                                std::size_t last, const std::string& name) {
    auto path =
        (std::filesystem::temp_directory_path() / (name + "-" + std::to_string(getpid()) + ".mp4"))
            .string();
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    for (auto& s : segs) {
        if (s.is_init) {
            f.write(reinterpret_cast<const char*>(s.bytes.data()),
                    static_cast<std::streamsize>(s.bytes.size()));
            break;
        }
    }
    std::size_t media = 0;
    for (auto& s : segs) {
        if (s.is_init) {
            continue;
        }
        if (media >= first && media < last) {
            f.write(reinterpret_cast<const char*>(s.bytes.data()),
                    static_cast<std::streamsize>(s.bytes.size()));
        }
        ++media;
    }
    return path;
}

inline std::vector<Segment> media_of(const std::vector<Segment>& segs) {
    std::vector<Segment> out;
    for (auto& s : segs) {
        if (!s.is_init) {
            out.push_back(s);
        }
    }
    return out;
}

/// Decodes every frame of `path` and returns "codec profile width height frames".
inline std::string probe(const std::string& path) {
    return run("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
               "stream=codec_name,profile,width,height,nb_read_frames -of "
               "default=noprint_wrappers=1:nokey=1 '" +
               path + "' 2>&1")
        .second;
}

/// The RGB pixels of frame `n` of `path`, decoded by ffmpeg.
inline std::vector<std::uint8_t> decode_frame(const std::string& path, int n) {
    auto out = run("ffmpeg -v error -i '" + path + "' -vf 'select=eq(n\\," + std::to_string(n) +
                   ")' -vsync 0 -frames:v 1 -f rawvideo -pix_fmt rgb24 - 2>/dev/null")
                   .second;
    return {out.begin(), out.end()};
}

} // namespace vantrel::test
