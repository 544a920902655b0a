#include <gtest/gtest.h>

#include "cab_fixture.h"

namespace qelt::app::test {
namespace {

struct ChainCase {
    const char* name;
    std::uint16_t type;
    bool split;
};

class CabinetChain : public ::testing::TestWithParam<ChainCase> {};

// A member that starts in the first cabinet and ends in the second, over the cabinet boundary.
TEST_P(CabinetChain, MemberAcrossTheBoundaryDecodesLikeCabextract) {
    const ChainCase& c = GetParam();
    auto data = sample_data(4 * 32768 + 777, 21);
    LzxPlan plan;
    plan.window_bits = 16;
    plan.e8 = true;
    plan.blocks = {{LzxBlock::verbatim, 50000}, {LzxBlock::uncompressed, 30001}, {LzxBlock::aligned, 1u << 20}};
    auto blocks = c.type == kMszipType ? mszip_blocks(data) : lzx_blocks(data, plan);
    const CabFile a{"a.bin", 10000, 0, 0};
    const std::uint32_t rest = std::uint32_t(data.size() - 10000);
    CabChain chain = make_chain(c.type, blocks, 2, c.split, {a, {"b.bin", rest, 10000, kToNext}},
                             {{"b.bin", rest, 10000, kFromPrevious}});
    std::string d = as_string(data);
    std::map<std::string, std::string> expected = {{"a.bin", d.substr(0, 10000)}, {"b.bin", d.substr(10000)}};
    // cabextract expects a split block at every cabinet boundary, so it only reads the split sets.
    if (c.split) {
        TempDir dir;
        expect_same_as_cabextract(dir, {{"a.cab", chain.first}, {"b.cab", chain.second}}, expected);
    }
    MemberSink sink;
    EXPECT_EQ(extract({chain.first, chain.second}, sink), "");
    EXPECT_TRUE(sink.files == expected);
    EXPECT_EQ(std::count(sink.opened_names.begin(), sink.opened_names.end(), "b.bin"), 1) << "one stream";
}

INSTANTIATE_TEST_SUITE_P(Folders, CabinetChain,
                         ::testing::Values(ChainCase{"mszip_split_block", kMszipType, true},
                                           ChainCase{"mszip_whole_blocks", kMszipType, false},
                                           ChainCase{"lzx_split_block", lzx_type(16), true},
                                           ChainCase{"lzx_whole_blocks", lzx_type(16), false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The reader places a member that starts in the second cabinet by the bytes the folder produced in that
// cabinet, where the format counts from the folder's start in the first cabinet. cabextract extracts no
// such member at all.
TEST(CabinetChain, MemberStartingInTheSecondCabinetCountsFromThatCabinet) {
    auto data = sample_data(3 * 32768, 22);
    auto blocks = mszip_blocks(data);
    std::string d = as_string(data);
    const std::uint32_t in_first = 32768;  // block 1 is split, so the first cabinet decodes block 0 only
    auto chain_with_c_at = [&](std::uint32_t c_offset) {
        return make_chain(kMszipType, blocks, 1, true,
                          {{"a.bin", 20000, 0, 0}, {"b.bin", 40000, 20000, kToNext}},
                          {{"b.bin", 40000, 20000, kFromPrevious}, {"c.bin", 5000, c_offset, 0}});
    };
    const std::map<std::string, std::string> right = {
        {"a.bin", d.substr(0, 20000)}, {"b.bin", d.substr(20000, 40000)}, {"c.bin", d.substr(60000, 5000)}};

    CabChain folder_offsets = chain_with_c_at(60000);
    TempDir dir;
    write_file(dir / "a.cab", folder_offsets.first);
    write_file(dir / "b.cab", folder_offsets.second);
    auto peer = cabextract(dir / "a.cab");
    EXPECT_EQ(peer.status, 0);
    auto without_c = right;
    without_c.erase("c.bin");
    EXPECT_TRUE(peer.files == without_c) << describe(peer.files) << "vs " << describe(without_c);
    MemberSink sink;
    EXPECT_EQ(extract({folder_offsets.first, folder_offsets.second}, sink), "");
    auto shifted_c = right;
    shifted_c["c.bin"] = d.substr(in_first + 60000, 5000);
    EXPECT_TRUE(sink.files == shifted_c) << describe(sink.files) << "vs " << describe(shifted_c);

    CabChain cabinet_offsets = chain_with_c_at(60000 - in_first);
    MemberSink ours;
    EXPECT_EQ(extract({cabinet_offsets.first, cabinet_offsets.second}, ours), "");
    EXPECT_TRUE(ours.files == right);
}

TEST(CabinetChain, MissingSecondCabinetClosesTheCarriedMember) {
    auto data = sample_data(2 * 32768, 23);
    CabChain chain = make_chain(kMszipType, mszip_blocks(data), 1, false, {{"x", 65536, 0, kToNext}}, {});
    MemberSink sink;
    EXPECT_EQ(extract({chain.first}, sink), "");
    EXPECT_TRUE(sink.files.at("x") == as_string(data).substr(0, 32768));
}

}  // namespace
}  // namespace qelt::app::test
