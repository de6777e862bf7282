// The loopback asset server handing a saved clip (fragmented, served as a
// plain movie made on the fly) to a media element, against the same server
// handing out a plain file of the same size byte for byte. Figures: the first
// MiB, as a player asks for it when it opens the clip (every request lays the
// clip out again), and the whole clip; medians, and their ratio.

#include "app/shell/asset_server.h"
#include "app/shell/media_source.h"
#include "bundle_support_bench.h"

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>

namespace vantrel::bundle::bench {
namespace {

using Clock = std::chrono::steady_clock;

struct Files {
    std::filesystem::path clip;
    std::filesystem::path plain;
};

const Files& files(int seconds) {
    static std::map<int, Files> made;
    if (auto it = made.find(seconds); it != made.end()) {
        return it->second;
    }
    Files f;
    f.clip = work_dir() / ("media-clip-" + std::to_string(seconds) + ".mp4");
    f.plain = work_dir() / ("media-plain-" + std::to_string(seconds) + ".mp4");
    const Footage& footage = bench::footage(seconds);
    auto views = footage.views();
    write_all(f.clip, assemble_clip(footage.init, views, std::chrono::seconds(seconds))->bytes);
    // The plain reference: the very bytes the server makes of the clip.
    auto source = shell::open_media_source(f.clip.string());
    std::string flat(std::size_t((*source)->size()), '\0');
    for (std::size_t at = 0; at < flat.size();) {
        at += *(*source)->read(at, flat.data() + at, flat.size() - at);
    }
    write_all(f.plain, ByteView(reinterpret_cast<const std::uint8_t*>(flat.data()), flat.size()));
    return made[seconds] = f;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void BM_ServeClip(benchmark::State& state) {
    const int seconds = int(state.range(0));
    const Files& f = files(seconds);
    auto server = shell::AssetServer::start();
    if (!server) {
        state.SkipWithError("the asset server did not start");
        return;
    }
    auto target = [&](const std::filesystem::path& p) {
        const std::string address = (*server)->allow(p);
        return address.substr(address.find('/', 7));
    };
    const std::string clip = target(f.clip), plain = target(f.plain);
    const int port = std::stoi((*server)->origin().substr(17));
    httplib::Client client("127.0.0.1", port);
    auto timed = [&](const std::string& path, const httplib::Headers& headers) {
        const auto t0 = Clock::now();
        auto r = client.Get(path.c_str(), headers);
        const auto t1 = Clock::now();
        if (!r || (r->status != 200 && r->status != 206)) {
            state.SkipWithError("a request failed");
        }
        return std::chrono::duration<double, std::milli>(t1 - t0).count();
    };
    const httplib::Headers first_mib = {{"Range", "bytes=0-1048575"}};
    std::vector<double> clip_first, plain_first, clip_whole, plain_whole;
    for (auto _ : state) {
        clip_first.push_back(timed(clip, first_mib));
        plain_first.push_back(timed(plain, first_mib));
        clip_whole.push_back(timed(clip, {}));
        plain_whole.push_back(timed(plain, {}));
    }
    state.counters["clip_first_MiB_ms"] = median(clip_first);
    state.counters["plain_first_MiB_ms"] = median(plain_first);
    state.counters["first_MiB_ratio"] = median(clip_first) / median(plain_first);
    state.counters["clip_whole_ms"] = median(clip_whole);
    state.counters["plain_whole_ms"] = median(plain_whole);
    state.counters["whole_ratio"] = median(clip_whole) / median(plain_whole);
    state.counters["clip_MB"] = double(std::filesystem::file_size(f.plain)) / 1048576.0;
}
BENCHMARK(BM_ServeClip)->Arg(60)->Arg(600)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace vantrel::bundle::bench

BENCHMARK_MAIN();
