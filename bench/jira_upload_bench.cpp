// Uploading a clip to the fake Jira's attachment route on 127.0.0.1: the
// program's way (the cut video held once in memory, handed to the transport
// in 64 KiB slices with throttled progress events) against
// `curl -F file=@clip.mp4` to the same route of the same fake. The program's
// figure also carries how much its resident memory grew at its peak and how
// many progress events a second it sent.

#include "libs/jira/client.h"
#include "libs/jira/upload.h"
#include "tests/fakes/trackers/fake_tracker.h"
#include "tests/support/child.h"
#include "tests/support/temp_dir.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <cstring>
#include <random>

namespace {

using namespace vantrel;
using Clock = std::chrono::steady_clock;

std::size_t clip_bytes() {
    return std::getenv("VANTREL_BENCH_SMOKE") ? (8u << 20) : (300u << 20);
}

// Resident set figures of this process, in bytes.
std::uint64_t status_kb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with(field)) {
            return std::stoull(line.substr(std::string_view(field).size())) * 1024;
        }
    }
    return 0;
}

void reset_peak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

struct Setup {
    test::TempDir dir{"vantrel-jira-upload-bench"};
    test::FakeTracker jira{"jira"};
    std::shared_ptr<const std::vector<std::uint8_t>> clip;
    std::filesystem::path file = dir.path() / "clip.mp4";

    Setup() {
        jira.state_set({{"attachmentMeta", {{"enabled", true}, {"uploadLimit", 1ull << 32}}}});
        auto bytes = std::make_shared<std::vector<std::uint8_t>>(clip_bytes());
        std::mt19937_64 random(7);
        for (std::size_t i = 0; i + 8 <= bytes->size(); i += 8) {
            const std::uint64_t word = random();
            std::memcpy(bytes->data() + i, &word, 8);
        }
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes->data()),
                   static_cast<std::streamsize>(bytes->size()));
        clip = std::move(bytes);
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

void BM_ProgramUpload(benchmark::State& state) {
    auto& s = setup();
    auto client = *jira::JiraClient::make(*http::Url::parse(s.jira.url("/")),
                                          jira::BasicAuth{"tester@example.com", "site-token"});
    double seconds = 0;
    std::uint64_t events = 0;
    std::uint64_t growth = 0;
    for (auto _ : state) {
        const std::uint64_t before = status_kb("VmRSS:");
        reset_peak();
        std::uint64_t emitted = 0;
        auto reporter = std::make_shared<jira::ProgressReporter>(
            [&emitted](const std::string&, const nlohmann::ordered_json&) { ++emitted; },
            "jira-progress", "video", 0, s.clip->size());
        auto body = std::make_shared<jira::UploadBody>(s.clip, reporter);
        const auto start = Clock::now();
        auto sent =
            client.attach("ABC-12", "clip.mp4", "video/mp4",
                          http::SliceStream{s.clip->size(), [body] { return body->next(); }});
        const double took = std::chrono::duration<double>(Clock::now() - start).count();
        if (!sent) {
            state.SkipWithError(jira::error_message(sent.error()).c_str());
            return;
        }
        seconds += took;
        events = emitted;
        growth = std::max(growth, status_kb("VmHWM:") - before);
        state.SetIterationTime(took);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.clip->size()));
    state.counters["rss_growth_MB"] = static_cast<double>(growth) / (1 << 20);
    state.counters["progress_events_per_s"] =
        static_cast<double>(events) * state.iterations() / seconds;
}

void BM_CurlUpload(benchmark::State& state) {
    auto& s = setup();
    const std::string command =
        "curl -s -o /dev/null --fail --cacert " + test::FakeTracker::ca_file() +
        " -u tester@example.com:site-token -H 'X-Atlassian-Token: no-check' -F file=@" +
        s.file.string() + " " + s.jira.url("/rest/api/3/issue/ABC-12/attachments");
    for (auto _ : state) {
        const auto start = Clock::now();
        const auto [status, out] = test::run(command);
        const double took = std::chrono::duration<double>(Clock::now() - start).count();
        if (status != 0) {
            state.SkipWithError("curl failed");
            return;
        }
        state.SetIterationTime(took);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.clip->size()));
}

BENCHMARK(BM_ProgramUpload)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CurlUpload)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
