/*
 * Checks the cabinet reader on sound input, for both LZX and MSZIP folders. Most tests build a
 * layout from sample data, write it as a cabinet and compare the extracted members with slices of
 * that sample; where cabextract can read the same file, its output has to match too. The others
 * run on in-memory cabinets and look at what the callbacks saw: which members were offered, how
 * progress was counted, and what happens on cancelling or a failed write.
 */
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

// The expected text is cut from the sample with the same offsets that go into the file table, so
// sizes {40000, 30000} put the second member at 40000. Names have to differ, since expected is
// keyed by name.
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
    // The members add up to 193467 bytes, six frames with a short last one. The odd sizes make
    // members begin and end inside frames, and the empty one sits between two that share a frame.
    Content src = content({{"a.bin", 70001}, {"empty.txt", 0}, {"b.dat", 123457}, {"c.txt", 9}}, 7);
    CabLayout layout;
    // The window size goes into the folder type as well as to the encoder, because the folder type
    // is the only place a decoder can learn it from.
    layout.folders.push_back({lzx_type(c.plan.window_bits), lzx_blocks(src.data, c.plan)});
    layout.files = src.files;
    TempDir dir;
    expect_same_as_cabextract(dir, {{"lzx.cab", write_cab(layout)}}, src.expected);
}

using B = LzxBlock;
// Windows 15 and 21 are the smallest and largest the reader accepts. 1 << 20 is more than the
// 193467 bytes of content. LZX pads an uncompressed block of odd length with one byte, which 3333
// and 1 bring into play, and 70001 uncompressed bytes reach over more than two frames.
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

TEST(MszipCabinet, GcabOutputDecodesLikeCabextract) {
    TempDir src;
    std::map<std::string, std::string> expected;
    const std::vector<std::pair<std::string, std::size_t>> members = {
        {"empty.txt", 0}, {"one.txt", 1}, {"text.dat", 150000}, {"noise.bin", 70000}};
    // -z asks for MSZIP; without it the members would be stored, which the reader refuses. -n
    // drops the directory from the full paths added below, so the member names match the keys of
    // expected.
    std::vector<std::string> argv = {"gcab", "-c", "-z", "-n", src / "out.cab"};
    std::uint32_t seed = 1;
    for (const auto& [name, size] : members) {
        auto bytes = sample_data(size, seed++);
        // Adds a term that depends on the position, 0 for the first byte and 7919 % 251 = 138 for
        // the second, so equal bytes in different places mostly stop being equal.
        if (name == "noise.bin")
            for (auto& b : bytes) b = std::uint8_t(b * 131 + (&b - bytes.data()) * 7919 % 251);
        write_file(src / name, bytes);
        expected[name] = as_string(bytes);
        argv.push_back(src / name);
    }
    ASSERT_EQ(run_tool(argv, src.path), 0);
    TempDir dir;
    expect_same_as_cabextract(dir, {{"gcab.cab", [&] {
                                         auto s = read_file(src / "out.cab");
                                         return std::vector<std::uint8_t>(s.begin(), s.end());
                                     }()}},
                              expected);
}

TEST(MszipCabinet, HistoryCarriesAcrossBlocksAndStartsEmptyPerFolder) {
    // Block 2 repeats the second half of block 1, so deflate codes it as references into the dictionary.
    auto a = sample_data(16384, 3), b = sample_data(16384, 4);
    std::vector<std::uint8_t> data = a;
    for (int i = 0; i < 3; ++i) data.insert(data.end(), b.begin(), b.end());
    // The total is 4 * 16384 + 5000 = 70536 bytes, hence three blocks: a and b, then b twice, then
    // the tail of x.
    data.resize(data.size() + 5000, 'x');
    auto blocks = mszip_blocks(data);
    ASSERT_EQ(blocks.size(), 3u);
    ASSERT_LT(blocks[1].data.size(), 1000u) << "second block does not use the dictionary";

    CabLayout layout;
    layout.folders.push_back({kMszipType, blocks});
    layout.files = members_in_order({{"twice.bin", data.size()}});
    TempDir dir;
    expect_same_as_cabextract(dir, {{"dict.cab", write_cab(layout)}}, {{"twice.bin", as_string(data)}});

    // A second folder whose block leans on the first folder's bytes has nothing to refer to.
    CabLayout two = layout;
    // blocks[1] is now the first block of its folder, so its references reach back before any
    // output and inflate rejects them.
    two.folders.push_back({kMszipType, {blocks[1]}});
    two.files.push_back({"leans.bin", 32768, 0, 1});
    MemberSink sink;
    EXPECT_EQ(extract({write_cab(two)}, sink), "inflate failed");
    // The first folder was finished before the error, and its member stays whole.
    EXPECT_TRUE(sink.files.at("twice.bin") == as_string(data));
}

TEST(Cabinet, ReserveAreasAreSkipped) {
    Content src = content({{"r1.txt", 40000}, {"r2.txt", 30000}}, 11);
    CabLayout layout;
    layout.reserve = true;
    // Three different sizes, so mixing up two of the areas would shift what is read next. The
    // 70000 bytes make three blocks, and the last area has to be skipped before each one's data.
    layout.header_reserve = 21;
    layout.folder_reserve = 5;
    layout.block_reserve = 7;
    layout.folders.push_back({kMszipType, mszip_blocks(src.data)});
    layout.files = src.files;
    TempDir dir;
    expect_same_as_cabextract(dir, {{"reserve.cab", write_cab(layout)}}, src.expected);
}

TEST(Cabinet, NeighbourNamesAndReserveBeforeTheFolderTable) {
    Content src = content({{"n.txt", 1000}}, 12);
    CabLayout layout;
    layout.prev_cabinet = "prev.cab";
    layout.prev_disk = "Disk 1";
    layout.next_cabinet = "next.cab";
    layout.next_disk = "Disk 3";
    layout.reserve = true;
    // More than 255, so both bytes of the header's reserve size count. The area comes before the
    // four names, and the folder table can only be found after passing all of them.
    layout.header_reserve = 300;
    layout.folders.push_back({kMszipType, mszip_blocks(src.data)});
    layout.files = src.files;
    MemberSink sink;
    // The named neighbours are not in the list: the reader works with the cabinets it is given,
    // and this one is complete by itself.
    EXPECT_EQ(extract({write_cab(layout)}, sink), "");
    EXPECT_TRUE(sink.files == src.expected);
}

TEST(Cabinet, EmptyListSucceedsWithoutCallbacks) {
    MemberSink sink;
    // The element type has to be spelled out, as a bare {} would fit both overloads.
    EXPECT_EQ(cab_extract(std::vector<CabInput>{}, sink.callbacks()), "");
    EXPECT_EQ(cab_extract(std::vector<std::string>{}, sink.callbacks()), "");
    EXPECT_TRUE(sink.opened_names.empty());
    EXPECT_TRUE(sink.progress.empty());
}

TEST(Cabinet, MembersOfSizeZeroGapsAndStrayEntries) {
    auto data = sample_data(50000, 5);
    CabLayout layout;
    layout.folders.push_back({kMszipType, mszip_blocks(data)});
    layout.folders.push_back({lzx_type(16), {}});  // no data blocks
    // The fields are name, size, offset in the folder's data, and folder index. Member c starts
    // 33000 - 32768 = 232 bytes into the second block.
    layout.files = {
        {"first_empty", 0, 0, 0},
        {"a", 1000, 0, 0},
        {"middle_empty", 0, 1000, 0},
        {"b", 2000, 1500, 0},       // 500 bytes skipped before it
        {"c", 10000, 33000, 0},     // starts in the second block
        {"last_empty", 0, 43000, 0},  // the rest of the data is dropped
        {"in_blockless", 0, 0, 1},
        {"nowhere", 10, 0, 7},      // names no folder
    };
    TempDir dir;
    std::string d = as_string(data);
    std::map<std::string, std::string> expected = {{"first_empty", ""}, {"a", d.substr(0, 1000)},
                                                   {"middle_empty", ""}, {"b", d.substr(1500, 2000)},
                                                   {"c", d.substr(33000, 10000)}, {"last_empty", ""},
                                                   {"in_blockless", ""}};
    MemberSink sink;
    EXPECT_EQ(extract({write_cab(layout)}, sink), "");
    EXPECT_TRUE(sink.files == expected);
    EXPECT_EQ(std::count(sink.opened_names.begin(), sink.opened_names.end(), "nowhere"), 0);

    // cabextract agrees once the entry without a folder is gone.
    layout.files.pop_back();
    expect_same_as_cabextract(dir, {{"gaps.cab", write_cab(layout)}}, expected);
}

TEST(Cabinet, SkippedMembersAreDecodedButNotWritten) {
    Content src = content({{"x", 40000}, {"y", 40000}}, 6);
    CabLayout layout;
    LzxPlan plan;
    plan.window_bits = 17;
    layout.folders.push_back({lzx_type(17), lzx_blocks(src.data, plan)});
    layout.files = src.files;
    MemberSink sink;
    // Refuses every member. The data must be decoded even so, because later frames refer back to
    // earlier ones.
    sink.skip = [](const std::string&) { return true; };
    EXPECT_EQ(extract({write_cab(layout)}, sink), "");
    EXPECT_EQ(sink.opened_names, (std::vector<std::string>{"x", "y"}));
    EXPECT_TRUE(sink.files.empty());
    // 80000 bytes are three frames, and each reported progress although nothing was written.
    EXPECT_EQ(sink.progress.size(), 3u);
}

TEST(Cabinet, ProgressCountsBlockBytesAndCancelStopsAfterTheFirstBlock) {
    Content src = content({{"p1", 1000}, {"p2", 20000}, {"p3", 60000}}, 8);
    CabLayout layout;
    layout.reserve = true;
    layout.block_reserve = 3;
    layout.folders.push_back({kMszipType, mszip_blocks(src.data)});
    layout.files = src.files;
    auto cab = write_cab(layout);

    std::vector<std::uint64_t> expected;
    std::uint64_t sum = 0;
    // A block counts with its 8-byte header, the 3 reserve bytes and its compressed data, and each
    // report is the running sum.
    for (const auto& b : layout.folders[0].blocks) expected.push_back(sum += 8 + 3 + b.data.size());
    TempDir dir;
    write_file(dir / "p.cab", cab);
    MemberSink all;
    EXPECT_EQ(cab_extract(std::vector<std::string>{dir / "p.cab"}, all.callbacks()), "");
    EXPECT_EQ(all.progress, expected);
    // A path that cannot be opened adds nothing to the total.
    EXPECT_EQ(cab_total_size({dir / "p.cab", dir / "missing.cab"}), cab.size());
    // The header and tables are not part of progress, so it ends below the file size.
    EXPECT_LT(all.progress.back(), cab.size());

    MemberSink cancel;
    cancel.on_progress = [](std::uint64_t) { return false; };
    EXPECT_EQ(extract({cab}, cancel), "cancelled");
    EXPECT_EQ(cancel.progress.size(), 1u);
    // p1 and p2 end inside the first block; p3 was open and is closed, holding what it got.
    EXPECT_TRUE(cancel.files.at("p1") == src.expected.at("p1"));
    EXPECT_TRUE(cancel.files.at("p2") == src.expected.at("p2"));
    // p1 and p2 use 21000 bytes of the first block, which leaves 11768 for p3.
    EXPECT_TRUE(cancel.files.at("p3") == src.expected.at("p3").substr(0, 32768 - 21000));
}

TEST(Cabinet, PathFormOpensEveryPathFirst) {
    Content src = content({{"f", 100}}, 9);
    CabLayout layout;
    layout.folders.push_back({kMszipType, mszip_blocks(src.data)});
    layout.files = src.files;
    TempDir dir;
    write_file(dir / "ok.cab", write_cab(layout));
    MemberSink sink;
    EXPECT_EQ(cab_extract(std::vector<std::string>{dir / "ok.cab", dir / "gone.cab"}, sink.callbacks()),
              "cannot open " + (dir / "gone.cab"));
    // The first path is sound, yet none of its members was offered before the missing one was
    // reported.
    EXPECT_TRUE(sink.opened_names.empty());
}

TEST(Cabinet, FailedWriteIsReported) {
    Content src = content({{"full", 5000}}, 10);
    CabLayout layout;
    layout.folders.push_back({kMszipType, mszip_blocks(src.data)});
    layout.files = src.files;
    // memory_input keeps a reference to these bytes, so they have to outlive the extraction.
    auto cab = write_cab(layout);
    CabCallbacks cb;
    // Opening /dev/full works but writing to it fails for lack of space. Because stdio buffers,
    // the failure may show only at a flush or in fclose, so the result of closing counts as well.
    cb.open = [](const std::string&, std::uint32_t) { return std::fopen("/dev/full", "w"); };
    EXPECT_EQ(cab_extract({memory_input("c", cab)}, cb), "cannot write full");
}

}  // namespace
}  // namespace qelt::app::test
