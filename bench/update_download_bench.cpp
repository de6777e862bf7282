// Downloading and checking an update package from the fake update server on
// 127.0.0.1: the updater (download streamed to disk and through BLAKE2b-512,
// minisign signature, install by rename) against `curl -o` followed by
// `minisign -V` on the same file from the same server. The updater's figure
// also carries how much its resident memory grew at its peak.

#include "libs/http/client.h"
#include "libs/update/updater.h"
#include "tests/fakes/update_feed.h"
#include "tests/support/child.h"
#include "tests/support/process_cpu.h"
#include "tests/support/temp_dir.h"

#include "libs/update/tests/signing_support.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <random>

namespace {

namespace fs = std::filesystem;
using vantrel::test::TempDir;
using vantrel::test::UpdateFeedServer;

// The package size is 8 MiB (8u << 20 = 8,388,608 bytes) when VANTREL_BENCH_SMOKE is set to any
// value, and 150 MiB otherwise. Both the file written here and the bytes-processed figures call
// this, so they agree.
std::size_t package_bytes() {
    return std::getenv("VANTREL_BENCH_SMOKE") ? (8u << 20) : (150u << 20);
}

// Everything both benchmarks share: a temporary directory, the fake server, a signing key, a
// package on disk, its signature and the feed. The members must stay in this order, because key
// and package are built from dir.
struct Setup {
    TempDir dir{"vantrel-update-bench"};
    UpdateFeedServer server;
    update_test::TestKey key = update_test::make_key(dir.path());
    fs::path package = dir / "Vantrel-2.0.0.AppImage";
    std::string signature;

    Setup() {
        ::setenv("VANTREL_TEST_CA_FILE", UpdateFeedServer::ca_file().c_str(), 1);
        // A fixed seed gives the package the same bytes in every run.
        std::mt19937_64 random(7);
        std::ofstream out(package, std::ios::binary);
        // Each block is 8192 words of 8 bytes, so 65,536 bytes per write. The package is 128 whole
        // blocks for 8 MiB, or 2400 for 150 MiB, so the file comes out exactly package_bytes()
        // long.
        std::vector<std::uint64_t> block(1 << 13);
        for (std::size_t written = 0; written < package_bytes(); written += block.size() * 8) {
            for (auto& word : block) {
                word = random();
            }
            out.write(reinterpret_cast<const char*>(block.data()),
                      static_cast<std::streamsize>(block.size() * 8));
        }
        // The file is closed before signing, so every written byte is on disk when sign reads it.
        out.close();
        signature = update_test::sign(key, package, update_test::bound_comment("2.0.0"));
        server.serve_file("/Vantrel-2.0.0.AppImage", package);
        // The feed offers version 2.0.0, above the 1.1.0 the updater is configured with. Its URL
        // points at the served package and it carries that package's signature.
        const nlohmann::json feed = {{"version", "2.0.0"},
                                     {"platforms",
                                      {{"linux-x86_64",
                                        {{"format", "AppImage"},
                                         {"url", server.url("/Vantrel-2.0.0.AppImage")},
                                         {"signature", signature}}}}}};
        server.answer("/latest.json", 200, feed.dump());
    }
};

// The function-local static builds the package and server only on first use, and only once. Both
// benchmarks then share the same file.
Setup& setup() {
    static Setup s;
    return s;
}

void BM_UpdaterDownloadAndVerify(benchmark::State& state) {
    // This check runs before setup(), so a skipped run never writes the package.
    if (!vantrel::http::test_ca_supported() || !vantrel::update::test_key_supported()) {
        state.SkipWithError("this build does not trust the test authority (VANTREL_TEST_CA)");
        return;
    }
    Setup& s = setup();
    const fs::path image = s.dir / "installed" / "Vantrel.AppImage";
    fs::create_directories(image.parent_path());
    long peak_growth_kib = 0;
    for (auto _ : state) {
        // Restoring the installed image and resetting the peak baseline stay out of the timing.
        // Each install replaces the image, so it is rewritten every iteration.
        state.PauseTiming();
        vantrel::test::write_file(image, "1.1.0");
        // Start the peak count afresh at the resident size before the step.
        vantrel::test::reset_peak();
        const long before = vantrel::test::status_kib("VmRSS:");
        state.ResumeTiming();

        vantrel::update::UpdaterConfig config;
        config.endpoints = {s.server.url("/latest.json")};
        config.pubkey = s.key.setting;
        config.current_version = "1.1.0";
        config.appimage = image.string();
        auto updater = vantrel::update::Updater::make(config);
        // If make failed, its error becomes the failed result here. A failed check and an empty
        // offer both end the benchmark.
        auto offered = updater ? updater->check() : std::unexpected(updater.error());
        if (!offered || !*offered) {
            state.SkipWithError("the feed offered nothing");
            return;
        }
        if (auto installed = updater->download_and_install(**offered); !installed) {
            state.SkipWithError(installed.error().c_str());
            return;
        }
        // VmHWM minus VmRSS gives the peak rise in KiB, and the largest rise over all iterations
        // is kept.
        peak_growth_kib = std::max(peak_growth_kib, vantrel::test::status_kib("VmHWM:") - before);
    }
    // For example, 3 iterations of 150 MiB report 471,859,200 bytes.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * package_bytes()));
    state.counters["rss_growth_MiB"] = static_cast<double>(peak_growth_kib) / 1024.0;
}

void BM_CurlThenMinisign(benchmark::State& state) {
    Setup& s = setup();
    const fs::path out = s.dir / "curl" / "Vantrel.AppImage";
    fs::create_directories(out.parent_path());
    // minisign -V reads the signature from the message file's name plus .minisig, so the signature
    // file is written there.
    vantrel::test::write_file(s.dir / "curl" / "Vantrel.AppImage.minisig", s.signature);
    // Because of &&, minisign runs only after curl succeeds. A non-zero exit from either one fails
    // the round.
    const std::string command = "curl -sf --cacert '" + UpdateFeedServer::ca_file().string() +
                                "' -o '" + out.string() + "' '" +
                                s.server.url("/Vantrel-2.0.0.AppImage") + "' && minisign -Vq -p '" +
                                s.key.public_file.string() + "' -m '" + out.string() + "'";
    for (auto _ : state) {
        if (vantrel::test::run(command).first != 0) {
            state.SkipWithError("curl or minisign failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * package_bytes()));
}

// Wall-clock time is used because curl and minisign run in child processes, and the fake server
// also does part of the work.
BENCHMARK(BM_UpdaterDownloadAndVerify)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurlThenMinisign)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
