// Extraction throughput of a large LZX cabinet (test encoder) and a large MSZIP cabinet (gcab), ours against
// cabextract on the same files, both writing to /dev/null. Prints the ratio of throughputs at the end.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "app/cab.h"
#include "cab_writer.h"
#include "fixture_tools.h"

using namespace qelt::app;
using namespace qelt::app::test;

namespace {

// 8 members of 4 MiB, 32 MiB of extracted data per run.
constexpr std::size_t kMembers = 8, kMemberSize = 4 << 20;

// Writes the same members into both cabinets, so the two formats are measured on equal contents.
// The files live in `dir`, which must last as long as the paths are used.
struct Fixtures {
    TempDir dir;
    std::string lzx, mszip;
    // Uncompressed size: all rates count extracted bytes, not cabinet bytes.
    std::uint64_t bytes = kMembers * kMemberSize;
    Fixtures() {
        std::vector<std::uint8_t> all;
        std::vector<std::pair<std::string, std::size_t>> sizes;
        std::vector<std::string> gcab = {"gcab", "-c", "-z", "-n", dir / "mszip.cab"};
        for (std::size_t i = 0; i < kMembers; ++i) {
            // A seed of its own for each member, 100 to 107.
            auto part = sample_data(kMemberSize, std::uint32_t(100 + i));
            std::string name = "member" + std::to_string(i) + ".bin";
            write_file(dir / name, part);
            gcab.push_back(dir / name);
            sizes.emplace_back(name, part.size());
            all.insert(all.end(), part.begin(), part.end());
        }
        LzxPlan plan;
        plan.window_bits = 21;
        plan.e8 = true;
        plan.blocks = {{LzxBlock::aligned, 1u << 20}, {LzxBlock::verbatim, 1u << 20}};
        CabLayout layout;
        // One folder holds all members as a single stream, so `sizes` must keep the order in which
        // they were appended to `all`.
        layout.folders.push_back({lzx_type(21), lzx_blocks(all, plan)});
        layout.files = members_in_order(sizes);
        lzx = dir / "lzx.cab";
        write_file(lzx, write_cab(layout));
        mszip = dir / "mszip.cab";
        // Only prints a message and goes on, so the LZX benchmarks can still run.
        if (run_tool(gcab, dir.path) != 0) std::fprintf(stderr, "gcab failed\n");
    }
};

// Built on the first call, which main() makes before any benchmark starts.
Fixtures& fixtures() {
    static Fixtures f;
    return f;
}

std::map<std::string, double> g_best;  // bytes per second, best iteration of each benchmark

// Hands the time to the benchmark library, which needs it for every iteration under
// UseManualTime(), and keeps the highest rate. A new key starts at 0, so the first rate replaces
// it.
void record(benchmark::State& state, const std::string& key, std::chrono::steady_clock::duration took) {
    double rate = double(fixtures().bytes) / std::chrono::duration<double>(took).count();
    g_best[key] = std::max(g_best[key], rate);
    state.SetIterationTime(std::chrono::duration<double>(took).count());
}

// Extracts in this process, with a fresh /dev/null stream for each open callback. An empty string
// from cab_extract() means success.
void ours(benchmark::State& state, const std::string& path, const std::string& key) {
    CabCallbacks cb;
    cb.open = [](const std::string&, std::uint32_t) { return std::fopen("/dev/null", "w"); };
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        std::string err = cab_extract(std::vector<std::string>{path}, cb);
        record(state, key, std::chrono::steady_clock::now() - t0);
        if (!err.empty()) state.SkipWithError(err.c_str());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * fixtures().bytes));
}

// The time spans the whole run_tool() call, so starting the cabextract process counts against it.
void peer(benchmark::State& state, const std::string& path, const std::string& key) {
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        int status = run_tool({"cabextract", "-q", "-p", path});
        record(state, key, std::chrono::steady_clock::now() - t0);
        if (status != 0) state.SkipWithError("cabextract failed");
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * fixtures().bytes));
}

void BM_LzxOurs(benchmark::State& s) { ours(s, fixtures().lzx, "lzx/ours"); }
void BM_LzxCabextract(benchmark::State& s) { peer(s, fixtures().lzx, "lzx/cabextract"); }
void BM_MszipOurs(benchmark::State& s) { ours(s, fixtures().mszip, "mszip/ours"); }
void BM_MszipCabextract(benchmark::State& s) { peer(s, fixtures().mszip, "mszip/cabextract"); }

// Manual time makes the report use exactly the spans given to record(); each benchmark runs for at
// least 2 seconds.
BENCHMARK(BM_LzxOurs)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_LzxCabextract)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_MszipOurs)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_MszipCabextract)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace

// Replaces BENCHMARK_MAIN() because the ratios can be printed only after all benchmarks have run.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Creates the cabinets now, so that their encoding doesn't fall into a benchmark.
    fixtures();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const char* kind : {"lzx", "mszip"}) {
        double a = g_best[std::string(kind) + "/ours"], b = g_best[std::string(kind) + "/cabextract"];
        // A command-line filter can leave out one side, whose rate is then 0; the pair is skipped
        // rather than divided by zero. With 300 against 200 MiB/s the ratio is 1.50, so above 1
        // ours is faster.
        if (a > 0 && b > 0)
            std::printf("%s: ours %.1f MiB/s, cabextract %.1f MiB/s, ratio %.2f\n", kind, a / (1 << 20),
                        b / (1 << 20), a / b);
    }
    return 0;
}
