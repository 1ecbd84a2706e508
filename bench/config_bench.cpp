// The configuration lookup over generated files of the shape sites write,
// at three sizes, reported in bytes per second: the same rate at every size
// means the cost grows linearly with the file.

#include <benchmark/benchmark.h>

#include <string>

#include "config.h"

namespace {

constexpr std::size_t kKiB = 1024;
constexpr std::size_t kMiB = 1024 * kKiB;

// Ordinary sections of a few keys each, up to `size` bytes, with the
// archiver's section last.
std::string typical(std::size_t size) {
    std::string text;
    for (int i = 0; text.size() < size; ++i) {
        text += "[Section" + std::to_string(i) + "]\r\nName=value " + std::to_string(i) +
                "\r\n; a comment line\r\nPath = C:\\Program Files\\Something\\x.exe\r\n\r\n";
    }
    return text + "[ThereIsNoCowLevel]\r\nRARInfo=C:\\Program Files\\WinRAR\\Rar.exe\r\n";
}

void lookup(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop's own form
        benchmark::DoNotOptimize(config_value(text, kArchiverSection, kArchiverKey, ""));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

void BM_Typical(benchmark::State& state) {
    lookup(state, typical(static_cast<std::size_t>(state.range(0))));
}
BENCHMARK(BM_Typical)->Arg(100 * kKiB)->Arg(8 * kMiB)->Arg(64 * kMiB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
