// Writes the fixture disc for black-box runs: make_fixture_disc OUT makes OUT/disc (the folder), OUT/disc.iso,
// OUT/udf.iso and OUT/files.tsv (the member table), and prints the patched executable's MD5.
#include <cstdio>
#include <exception>

#include "fixture_disc.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_fixture_disc OUT\n");
        return 2;
    }
    try {
        auto disc = qelt::app::test::make_fixture_disc(argv[1]);
        std::printf("%s\n", disc.exe_md5.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_fixture_disc: %s\n", e.what());
        return 1;
    }
    return 0;
}
