// Writes the seed cabinets of the fuzz corpus: small MSZIP and LZX folders, reserves, a two-cabinet chain.
#include <cstdio>
#include <string>

#include "cab_writer.h"
#include "fixture_tools.h"

using namespace qelt::app::test;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT_DIR\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    auto data = sample_data(3000, 1);
    // The sizes add up to the 3000 bytes of data, and the empty member shares offset 1000 with
    // skip.
    auto files = members_in_order({{"a", 1000}, {"empty", 0}, {"skip", 1500}, {"b", 500}});

    CabLayout mszip;
    mszip.folders.push_back({kMszipType, mszip_blocks(data)});
    mszip.files = files;
    write_file(dir + "/mszip.cab", write_cab(mszip));

    // A copy, so only the reserves and the previous-cabinet names differ from mszip.cab.
    CabLayout reserve = mszip;
    reserve.reserve = true;
    reserve.header_reserve = 4;
    reserve.folder_reserve = 2;
    reserve.block_reserve = 3;
    reserve.prev_cabinet = "p.cab";
    reserve.prev_disk = "d";
    write_file(dir + "/reserve.cab", write_cab(reserve));

    using B = LzxBlock;
    // A plan's blocks repeat until the 3000 bytes are used: lzx_mixed.cab gets 333, 1000, 777 and
    // 333 bytes, then a verbatim block cut to 557.
    const struct {
        const char* name;
        LzxPlan plan;
    } lzx[] = {
        {"lzx_verbatim_e8.cab", {15, true, {{B::verbatim, 1u << 20}}}},
        {"lzx_aligned.cab", {16, false, {{B::aligned, 1u << 20}}}},
        {"lzx_mixed.cab", {21, true, {{B::uncompressed, 333}, {B::verbatim, 1000}, {B::aligned, 777}}}},
    };
    for (const auto& c : lzx) {
        CabLayout l;
        // The folder type must carry the window size the blocks were encoded with, so both come
        // from one plan.
        l.folders.push_back({lzx_type(c.plan.window_bits), lzx_blocks(data, c.plan)});
        l.files = files;
        write_file(dir + "/" + c.name, write_cab(l));
    }

    // Two cabinets joined: the second "MSCF" starts the next cabinet of the chain.
    std::vector<std::uint8_t> big(33000);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = std::uint8_t('a' + i * i % 23);
    auto blocks = mszip_blocks(big);
    CabLayout first, second;
    // 33000 bytes exceed one 32768-byte block, so blocks[1] exists and holds the last 232.
    auto cut = blocks[1];
    std::size_t half = cut.data.size() / 2;
    first.next_cabinet = "2";
    first.next_disk = "";
    // Size 0 marks the first half of the split block; the half in the second cabinet carries the
    // full 232.
    first.folders.push_back({kMszipType, {blocks[0], {{cut.data.begin(), cut.data.begin() + std::ptrdiff_t(half)}, 0}}});
    first.files = {{"x", 33000, 0, 0xFFFE}};
    second.prev_cabinet = "1";
    second.folders.push_back({kMszipType, {{{cut.data.begin() + std::ptrdiff_t(half), cut.data.end()}, cut.size}}});
    // Same size and offset as in the first cabinet, since both entries describe one member.
    second.files = {{"x", 33000, 0, 0xFFFD}};
    auto chain = write_cab(first);
    auto tail = write_cab(second);
    chain.insert(chain.end(), tail.begin(), tail.end());
    write_file(dir + "/chain.cab", chain);
    return 0;
}
