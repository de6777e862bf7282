// The cost of the strict settings reader and the writer, against nlohmann's
// own parser and writer on the same text as the reference.

#include "app/settings.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>

namespace {

std::string complete_file() {
    std::ifstream in(std::string(VANTREL_SOURCE_DIR) +
                     "/app/tests/fixtures/settings/jira-answers-and-recents.json");
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void BM_ReferenceNlohmannParse(benchmark::State& state) {
    const std::string text = complete_file();
    for (auto _ : state) {
        benchmark::DoNotOptimize(nlohmann::ordered_json::parse(text));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReferenceNlohmannParse);

void BM_LoadSettings(benchmark::State& state) {
    const std::string text = complete_file();
    for (auto _ : state) {
        benchmark::DoNotOptimize(vantrel::app::load_settings(text));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_LoadSettings);

void BM_ReferenceNlohmannDump(benchmark::State& state) {
    const auto json = nlohmann::ordered_json::parse(complete_file());
    for (auto _ : state) {
        benchmark::DoNotOptimize(json.dump(2));
    }
}
BENCHMARK(BM_ReferenceNlohmannDump);

void BM_SettingsToText(benchmark::State& state) {
    const auto settings = vantrel::app::load_settings(complete_file());
    for (auto _ : state) {
        benchmark::DoNotOptimize(vantrel::app::settings_to_text(settings));
    }
}
BENCHMARK(BM_SettingsToText);

} // namespace

BENCHMARK_MAIN();
