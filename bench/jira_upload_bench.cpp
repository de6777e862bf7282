// Uploading a clip to the fake Jira's attachment route on 127.0.0.1: the
// program's way (the cut video held once in memory, handed to the transport
// in 64 KiB slices with throttled progress events) against
// `curl -F file=@clip.mp4` to the same route of the same fake. Each round
// measures both, one after the other; the figures are the rounds' medians:
// the throughput ratio, how far the process's peak resident memory rose
// during the upload beyond the video it already held, and the progress
// events' busiest second. 300 MB in five rounds (8 MB in one round in the
// smoke run).

#include "bench/upload_bench_support.h"
#include "libs/jira/client.h"
#include "libs/jira/upload.h"
#include "tests/fakes/trackers/fake_tracker.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using namespace vantrel;
void BM_JiraUpload(benchmark::State& state) {
    test::FakeTracker jira("jira");
    const nlohmann::json meta = {
        {"attachmentMeta", {{"enabled", true}, {"uploadLimit", 1ull << 32}}}};
    jira.state_set(meta);
    auto client = *jira::JiraClient::make(*http::Url::parse(jira.url("/")),
                                          jira::BasicAuth{"tester@example.com", "site-token"});
    const bench::UploadVideo video;
    const auto& bytes = video.bytes;
    const std::string curl =
        "curl -s -o /dev/null --fail --cacert '" + test::FakeTracker::ca_file() +
        "' -u tester@example.com:site-token -H 'X-Atlassian-Token: no-check' -F 'file=@" +
        video.file + "' '" + jira.url("/rest/api/3/issue/ABC-12/attachments") + "'";

    std::vector<bench::UploadRound> rounds;
    for (auto _ : state) {
        auto round = bench::upload_round(
            curl, "jira-progress", bytes->size(),
            [&](std::shared_ptr<jira::ProgressReporter> reporter) -> std::optional<std::string> {
                auto sent = client.attach("ABC-12", "clip.mp4", "video/mp4",
                                          jira::upload_stream(bytes, std::move(reporter)));
                if (!sent) {
                    return jira::error_message(sent.error());
                }
                return std::nullopt;
            });
        if (!round) {
            state.SkipWithError(round.error().c_str());
            return;
        }
        rounds.push_back(*round);
        jira.reset(); // the fake forgets the attachments it kept
        jira.state_set(meta);
    }
    bench::report_upload_rounds(state, bytes->size(), rounds);
}
BENCHMARK(BM_JiraUpload)->Iterations(bench::upload_rounds())->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
