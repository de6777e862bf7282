// What answering a page file costs: Brotli-decoding the embedded file, against
// copying the same decoded bytes (the cost of serving an uncompressed table).

#include "web/assets.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

using vantrel::web::all_assets;
using vantrel::web::decode;

void BM_DecodeEveryAsset(benchmark::State& state) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        for (const auto& asset : all_assets()) {
            auto out = decode(asset);
            benchmark::DoNotOptimize(out.data());
            bytes += out.size();
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    std::size_t raw = 0;
    std::size_t packed = 0;
    for (const auto& asset : all_assets()) {
        raw += asset.size;
        packed += asset.brotli.size();
    }
    state.counters["raw_bytes"] = static_cast<double>(raw);
    state.counters["packed_bytes"] = static_cast<double>(packed);
}
BENCHMARK(BM_DecodeEveryAsset);

// Reference: the same files already decoded, copied into fresh buffers.
void BM_CopyEveryAsset(benchmark::State& state) {
    std::vector<std::vector<std::uint8_t>> plain;
    for (const auto& asset : all_assets()) {
        plain.push_back(decode(asset));
    }
    std::size_t bytes = 0;
    for (auto _ : state) {
        for (const auto& file : plain) {
            std::vector<std::uint8_t> out(file.size());
            std::memcpy(out.data(), file.data(), file.size());
            benchmark::DoNotOptimize(out.data());
            bytes += out.size();
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_CopyEveryAsset);

} // namespace

BENCHMARK_MAIN();
