// The video upload to Linear's file storage, against the fake Linear on
// 127.0.0.1: the program's upload (the fileUpload slot, then the PUT in 64 KiB
// slices with its progress reporter) against `curl -T` of the same bytes to a
// slot of the same fake. Each round measures both, one after the other; the
// figures are the rounds' medians: the throughput ratio, how far the process's
// peak resident memory rose during the upload beyond the video it already
// held, and the progress events' busiest second. 300 MB in five rounds (8 MB in
// one round in the smoke run).

#include "bench/upload_bench_support.h"
#include "libs/linear/records.h"
#include "libs/linear/upload.h"
#include "tests/fakes/trackers/fake_tracker.h"
#include "tests/support/child.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace vantrel;
using Clock = std::chrono::steady_clock;

std::string shell_quoted(const std::string& text) {
    return "'" + text + "'";
}

void BM_LinearUpload(benchmark::State& state) {
    test::FakeTracker fake("linear");
    auto client = *linear::linear_client_new("lin_api_good-key", fake.url("/graphql"));
    const bench::UploadVideo video;
    const auto& bytes = video.bytes;
    const std::string& file = video.file;
    const nlohmann::ordered_json slot_variables = {
        {"contentType", "video/mp4"}, {"filename", "clip.mp4"}, {"size", bytes->size()}};

    std::vector<bench::UploadRound> rounds;
    for (auto _ : state) {
        // curl gets a slot of its own and PUTs the file there as the program does.
        auto slot = linear::graphql_post<linear::Made<linear::File>>(
            client, linear::kFileUploadMutation, slot_variables, linear::decode_file_upload);
        if (!slot || !slot->object) {
            state.SkipWithError("the fake handed out no upload slot");
            return;
        }
        std::string curl = "curl -sS --fail -o /dev/null --cacert " +
                           shell_quoted(test::FakeTracker::ca_file()) + " -T " +
                           shell_quoted(file) + " -H 'Content-Type: video/mp4'" +
                           " -H 'Cache-Control: public, max-age=31536000'";
        for (const auto& h : slot->object->headers) {
            curl += " -H " + shell_quoted(h.key + ": " + h.value);
        }
        curl += " " + shell_quoted(slot->object->upload_url);
        auto start = Clock::now();
        if (test::run(curl).first != 0) {
            state.SkipWithError("curl failed");
            return;
        }
        const double reference = std::chrono::duration<double>(Clock::now() - start).count();

        bench::EventTimes events;
        auto reporter = std::make_shared<jira::ProgressReporter>(
            [&](const std::string&, const nlohmann::ordered_json&) { events.record(); },
            "linear-progress", "video", 0, bytes->size());
        bench::reset_peak();
        const long before = bench::status_kib("VmRSS:");
        start = Clock::now();
        auto link = linear::upload_linear_video(client, "clip.mp4", "video/mp4", bytes, reporter);
        const double ours = std::chrono::duration<double>(Clock::now() - start).count();
        if (!link) {
            state.SkipWithError(linear::linear_error_text(link.error()).c_str());
            return;
        }
        rounds.push_back({reference, ours, double(bench::status_kib("VmHWM:") - before) / 1024.0,
                          events.busiest_second()});
        if (fake.state()["files"].size() != 2) {
            state.SkipWithError("the fake did not store both uploads");
            return;
        }
        fake.reset(); // the fake forgets the files it kept
    }
    bench::report_upload_rounds(state, bytes->size(), rounds);
}
BENCHMARK(BM_LinearUpload)->Iterations(bench::upload_rounds())->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
