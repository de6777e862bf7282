// The video upload to GitHub's attachment service, against the fake upload
// service on 127.0.0.1: the program's sliced upload with its progress
// reporter, against `curl -T` of the same bytes to the same fake. Each round
// measures both, one after the other; the figures are the rounds' medians:
// the throughput ratio, how far the process's peak resident memory rose
// during the upload beyond the video it already held, and the progress
// events' busiest second. 300 MB in five rounds (8 MB in one round in the
// smoke run).

#include "bench/upload_bench_support.h"
#include "libs/github/records.h"
#include "libs/jira/upload.h"
#include "tests/fakes/trackers/fake_tracker.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using namespace vantrel;
void BM_GithubUpload(benchmark::State& state) {
    test::FakeTracker fake("github");
    // The fake refuses videos above its limit, as GitHub does.
    fake.state_set({{"uploadLimit", 1u << 30}});
    auto client = *github::github_client_new("ghp-tess", {fake.url(), fake.url(), fake.url()});
    const bench::UploadVideo video;
    const auto& bytes = video.bytes;
    const std::string& file = video.file;
    const std::string curl =
        "curl -sS --fail -o /dev/null --cacert '" + test::FakeTracker::ca_file() +
        "' -X POST -T '" + file +
        "' -H 'Authorization: Bearer ghp-tess' -H 'Accept: application/vnd.github+json' "
        "-H 'X-GitHub-Api-Version: 2022-11-28' -H 'Content-Type: application/octet-stream' "
        "-A Vantrel/0.1.0 '" +
        fake.url(
            "/user-attachments/assets?content_type=video%2Fmp4&name=clip.mp4&repository_id=501") +
        "'";

    std::vector<bench::UploadRound> rounds;
    for (auto _ : state) {
        auto round = bench::upload_round(
            curl, "github-progress", bytes->size(),
            [&](std::shared_ptr<jira::ProgressReporter> reporter) -> std::optional<std::string> {
                auto link = github::upload_github_video(
                    client, 501, "clip.mp4", jira::upload_stream(bytes, std::move(reporter)));
                if (!link) {
                    return github::github_error_text(link.error());
                }
                return std::nullopt;
            });
        if (!round) {
            state.SkipWithError(round.error().c_str());
            return;
        }
        rounds.push_back(*round);
        fake.reset(); // the fake forgets the uploads it kept
        fake.state_set({{"uploadLimit", 1u << 30}});
    }
    bench::report_upload_rounds(state, bytes->size(), rounds);
}
BENCHMARK(BM_GithubUpload)->Iterations(bench::upload_rounds())->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
