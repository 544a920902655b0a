// One installation from the fixture disc's ISO image (staging, move into place and marker included) against
// cabextract on the same cabinets, cp of the loose and patch files and sync, on the disc folder. Prints the
// ratio of the two times at the end.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/install_flow.h"
#include "fixture_disc.h"
#include "fixture_tools.h"

using namespace qelt::app;
using namespace qelt::app::test;

namespace {

// Builds one disc fixture and times two installations from it, each into a fresh temporary
// directory. Six extra game files of 8 MiB each, 48 MiB in all, make copying and unpacking weigh
// more than the fixed costs. The disc lives inside dir, so both stay together in one object that
// lasts until the program exits. Each benchmark leaves its time in a global, from which main
// prints the ratio.
struct Fixture {
    TempDir dir;
    FixtureDisc disc;
    Fixture() {
        FixtureDiscOptions options;
        for (unsigned i = 0; i < 6; ++i)
            options.game_files.push_back({"levels/big" + std::to_string(i) + ".lvl", sample(8u << 20, 60 + i)});
        disc = make_fixture_disc(dir / "fixture", options);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// Zero means the benchmark has not run; otherwise each holds the time of its latest iteration.
double g_ours = 0, g_peer = 0;  // seconds

void BM_InstallOurs(benchmark::State& state) {
    setenv("QELT_INSTALL_HEADLESS", "1", 1);
    InstallSetup setup;
    setup.table = fixture().disc.table;
    setup.exe_md5 = fixture().disc.exe_md5;
    for (auto _ : state) {
        // Created before the clock starts and removed after it stops, so with manual timing
        // neither step is counted.
        TempDir data;
        const auto t0 = std::chrono::steady_clock::now();
        const bool ok = first_launch_install(data.path, data / "game", data / "dlls", fixture().disc.iso, "", setup);
        g_ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(g_ours);
        if (!ok) state.SkipWithError("installation failed");
    }
}

void BM_InstallCabextractAndCp(benchmark::State& state) {
    const std::string disc = fixture().disc.folder;
    for (auto _ : state) {
        TempDir data;
        const std::string game = data / "game", dlls = data / "dlls";
        // The relative paths work because run_tool gets the disc folder as its directory. The
        // patch is copied after Setup/Data so that its files replace those of the same name, and
        // set -e turns a failure of any step into a nonzero status. The closing sync puts the
        // write-back to disk inside the measured time.
        const std::string script =
            "set -e; cabextract -q -d '" + game + "' Group1.cab Group2.cab WW_cab.cab; cabextract -q -d '" + dlls +
            "' DirectX/*.cab; cp -r Setup/Data/. '" + game + "'; cp -r 'Patch Ver 1.2 (Must Do)'/. '" + game +
            "'; sync";
        const auto t0 = std::chrono::steady_clock::now();
        const int status = run_tool({"sh", "-c", script}, disc);
        g_peer = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(g_peer);
        if (status != 0) state.SkipWithError("cabextract or cp failed");
    }
}

BENCHMARK(BM_InstallOurs)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InstallCabextractAndCp)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Builds the disc before any benchmark starts, so that its cost is not part of the first one's
    // run.
    fixture();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // A filter on the command line can leave out either benchmark; its time is then still 0 and
    // there is no ratio to print.
    if (g_ours > 0 && g_peer > 0)
        std::printf("install: ours %.0f ms, cabextract + cp + sync %.0f ms, ratio %.2f\n", g_ours * 1e3, g_peer * 1e3,
                    g_ours / g_peer);
    return 0;
}
