// Replays the fuzz corpus through the fuzz target, each file as it is and in a fixed number of mutations
// from a fixed seed, so that a run is the same every time.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
        return 2;
    }
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(argv[1]))
        if (e.is_regular_file()) files.push_back(e.path());
    // Directory order is unspecified, and all files draw from one generator, so the order decides
    // which mutations a file gets. Adding a corpus file therefore changes the mutations of those
    // sorted after it.
    std::sort(files.begin(), files.end());
    if (files.empty()) {
        std::fprintf(stderr, "empty corpus\n");
        return 1;
    }
    constexpr int kMutations = 64;
    // The standard fixes the output of mt19937 for a given seed, and plain % is used below because
    // the library's distributions may differ between implementations.
    std::mt19937 rng(20261219);
    std::size_t runs = 0;
    for (const auto& path : files) {
        std::ifstream f(path, std::ios::binary);
        std::vector<std::uint8_t> input((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        LLVMFuzzerTestOneInput(input.data(), input.size());
        ++runs;
        // An empty file runs only as it is; v.size() would be a zero divisor below.
        for (int m = 0; m < kMutations && !input.empty(); ++m) {
            std::vector<std::uint8_t> v = input;
            // k starts at 0 to 7, which makes one to eight edits.
            for (int k = int(rng() % 8); k >= 0; --k) {
                std::size_t at = rng() % v.size();
                switch (rng() % 3) {
                    case 0: v[at] = std::uint8_t(rng()); break;
                    case 1: v[at] ^= std::uint8_t(1u << (rng() % 8)); break;
                    // Keeps at least one byte, so the next edit still has a position to choose.
                    default: v.resize(at + 1); break;
                }
            }
            LLVMFuzzerTestOneInput(v.data(), v.size());
            ++runs;
        }
    }
    std::printf("%zu inputs from %zu corpus files\n", runs, files.size());
    return 0;
}
