// The video upload to Linear's file storage, against the fake Linear on
// 127.0.0.1: the program's upload (the fileUpload slot, then the PUT in 64 KiB
// slices with its progress reporter) against `curl -T` of the same bytes to a
// slot of the same fake. Each round measures both, one after the other; the
// figures are the rounds' medians: the throughput ratio, how far the process's
// peak resident memory rose during the upload beyond the video it already
// held, and the progress events' busiest second. The program's time includes
// its slot request (one GraphQL round trip on loopback); curl's slot is asked
// for before its clock starts, so the ratio leans a little against the
// program. 300 MB in five rounds (8 MB in one round in the smoke run).

#include "bench/upload_bench_support.h"
#include "libs/linear/records.h"
#include "libs/linear/upload.h"
#include "tests/fakes/trackers/fake_tracker.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using namespace vantrel;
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
        auto round = bench::upload_round(
            curl, "linear-progress", bytes->size(),
            [&](std::shared_ptr<jira::ProgressReporter> reporter) -> std::optional<std::string> {
                auto link = linear::upload_linear_video(client, "clip.mp4", "video/mp4", bytes,
                                                        std::move(reporter));
                if (!link) {
                    return linear::linear_error_text(link.error());
                }
                return std::nullopt;
            });
        if (!round) {
            state.SkipWithError(round.error().c_str());
            return;
        }
        rounds.push_back(*round);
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
