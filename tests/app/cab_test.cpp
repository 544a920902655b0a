#include <gtest/gtest.h>

#include "cab_fixture.h"

namespace qelt::app::test {
namespace {

// Members of `sizes` cut in order from one sample, and the whole sample.
struct Content {
    std::vector<std::uint8_t> data;
    std::vector<CabFile> files;
    std::map<std::string, std::string> expected;
};

Content content(const std::vector<std::pair<std::string, std::size_t>>& sizes, std::uint32_t seed) {
    Content c;
    std::size_t total = 0;
    for (const auto& s : sizes) total += s.second;
    c.data = sample_data(total, seed);
    c.files = members_in_order(sizes);
    for (const auto& f : c.files)
        c.expected[f.name] = std::string(c.data.begin() + f.offset, c.data.begin() + f.offset + f.size);
    return c;
}

struct LzxCase {
    const char* name;
    LzxPlan plan;
};

class LzxCabinet : public ::testing::TestWithParam<LzxCase> {};

TEST_P(LzxCabinet, DecodesLikeCabextract) {
    const LzxCase& c = GetParam();
    Content src = content({{"a.bin", 70001}, {"empty.txt", 0}, {"b.dat", 123457}, {"c.txt", 9}}, 7);
    CabLayout layout;
    layout.folders.push_back({lzx_type(c.plan.window_bits), lzx_blocks(src.data, c.plan)});
    layout.files = src.files;
    TempDir dir;
    expect_same_as_cabextract(dir, {{"lzx.cab", write_cab(layout)}}, src.expected);
}

using B = LzxBlock;
INSTANTIATE_TEST_SUITE_P(
    Plans, LzxCabinet,
    ::testing::Values(
        LzxCase{"verbatim_w15", {15, false, {{B::verbatim, 1u << 20}}}},
        LzxCase{"verbatim_w21_e8", {21, true, {{B::verbatim, 1u << 20}}}},
        LzxCase{"aligned_w16_e8", {16, true, {{B::aligned, 40000}}}},
        LzxCase{"aligned_w21", {21, false, {{B::aligned, 1u << 20}}}},
        LzxCase{"mixed_odd_uncompressed_w15_e8",
                {15, true, {{B::verbatim, 5000}, {B::uncompressed, 3333}, {B::aligned, 30001}, {B::uncompressed, 1}}}},
        LzxCase{"uncompressed_over_frames_w17",
                {17, false, {{B::uncompressed, 70001}, {B::verbatim, 32768}, {B::uncompressed, 32767}}}},
        LzxCase{"small_blocks_w18_no_equal_runs", {18, true, {{B::verbatim, 7}, {B::aligned, 257}}, 4, false}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qelt::app::test
