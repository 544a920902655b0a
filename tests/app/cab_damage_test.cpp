/*
 * Feeds broken cabinets to the reader and checks the exact error text it ends with. Most cases
 * start from one small sound cabinet, which is changed either as a layout before it is written or
 * as bytes afterwards, and run through one parameterised test. The shared extract helper also
 * checks after each run that every opened stream was closed and no member received too many bytes.
 * The separate tests at the end cover members that stop early, split blocks across a chain and
 * sample files from an installed package.
 */
#include <gtest/gtest.h>

#include <functional>

#include "cab_fixture.h"

namespace qelt::app::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Two members over two MSZIP blocks: the cabinet every damage below starts from.
CabLayout sound_layout() {
    // The sample is made once, but the layout is built anew on each call, so a change made by one
    // case cannot reach another. The 40000 bytes give blocks of 32768 and 7232, and member two
    // lies across both.
    static const auto data = sample_data(40000, 31);
    CabLayout c;
    c.folders.push_back({kMszipType, mszip_blocks(data)});
    c.files = members_in_order({{"one", 30000}, {"two", 10000}});
    return c;
}

Bytes with_layout(const std::function<void(CabLayout&)>& change) {
    CabLayout c = sound_layout();
    change(c);
    return write_cab(c);
}

// Overwrites bytes of the finished cabinet without moving anything, so at plus the patch length
// has to stay within the file.
Bytes patched(std::size_t at, std::vector<std::uint8_t> bytes) {
    Bytes b = write_cab(sound_layout());
    std::copy(bytes.begin(), bytes.end(), b.begin() + std::ptrdiff_t(at));
    return b;
}

// keep must not exceed the current size, as resize would then append zeros instead of cutting.
Bytes cut(Bytes b, std::size_t keep) {
    b.resize(keep);
    return b;
}

struct Damage {
    const char* name;
    // A function rather than ready bytes, so each cabinet is built when its own test runs.
    std::function<Bytes()> make;
    std::string error;
};

class DamagedCabinet : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedCabinet, EndsWithItsErrorAndClosesEveryStream) {
    const Damage& d = GetParam();
    MemberSink sink;
    // extract itself checks that the streams were closed; only the error text is compared here.
    EXPECT_EQ(extract({d.make()}, sink), d.error);
}

const Bytes kSound = write_cab(sound_layout());
constexpr std::size_t kFileTable = 36 + 8;
// With a 36-byte header and one 8-byte folder entry the file table starts at 44. Two 16-byte
// entries, each followed by a three-letter name and its zero, put the first block at 84. Adding a
// member or renaming one in sound_layout moves this.
const std::size_t kFirstBlock = kFileTable + 2 * 16 + 4 + 4;

// The sizes sit just past a limit where there is one: 35 bytes is one short of the header, the
// block size bytes 0x01 0x80 read as 32769, and windows 14 and 22 lie on either side of the
// accepted 15 to 21. The second block really holds 7232 bytes, so a claimed 7300 is more than its
// data yields. Each name becomes part of a test name and may contain only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Errors, DamagedCabinet,
    ::testing::Values(
        Damage{"short_header", [] { return cut(kSound, 35); }, "not a cabinet: cab0"},
        Damage{"bad_signature", [] { return patched(0, {'M', 'S', 'C', 'G'}); }, "not a cabinet: cab0"},
        Damage{"reserve_sizes_short", [] { return cut(patched(30, {4}), 38); }, "truncated header"},
        Damage{"neighbour_name_unterminated",
               [] {
                   // The flag at byte 30 announces a neighbour's name, and the file then goes on
                   // with forty letters and no terminating zero.
                   Bytes b = cut(patched(30, {1}), 36);
                   b.insert(b.end(), 40, 'n');
                   return b;
               },
               "truncated header"},
        Damage{"folder_table_short", [] { return cut(kSound, 40); }, "truncated folder table"},
        Damage{"stored_folder", [] { return with_layout([](CabLayout& c) { c.folders[0].type = 0; }); },
               "unsupported cabinet compression"},
        Damage{"quantum_folder", [] { return with_layout([](CabLayout& c) { c.folders[0].type = 2; }); },
               "unsupported cabinet compression"},
        Damage{"file_table_short", [] { return cut(kSound, kFileTable + 16); }, "truncated file table"},
        Damage{"file_table_past_end", [] { return patched(16, {0xFF, 0xFF, 0, 0}); }, "truncated file table"},
        Damage{"lzx_window_14", [] { return with_layout([](CabLayout& c) { c.folders[0].type = lzx_type(14); }); },
               "unsupported LZX window"},
        Damage{"lzx_window_22", [] { return with_layout([](CabLayout& c) { c.folders[0].type = lzx_type(22); }); },
               "unsupported LZX window"},
        Damage{"block_header_short", [] { return cut(kSound, kFirstBlock + 6); }, "truncated data block"},
        Damage{"block_data_short", [] { return cut(kSound, kSound.size() - 1); }, "truncated data block"},
        Damage{"block_past_end", [] { return with_layout([](CabLayout& c) { c.folders[0].first_block = 1 << 20; }); },
               "truncated data block"},
        Damage{"block_too_large", [] { return patched(kFirstBlock + 6, {0x01, 0x80}); }, "bad data block"},
        Damage{"split_block_not_last",
               [] { return with_layout([](CabLayout& c) { c.folders[0].blocks[0].size = 0; }); },
               "unexpected split data block"},
        Damage{"split_block_in_first_folder",
               [] {
                   return with_layout([](CabLayout& c) {
                       // The copy has to be taken before the first folder is changed. Popping a
                       // block leaves the split one last in its folder, so what is wrong here is
                       // the folder that follows, unlike in the case above.
                       c.folders.push_back(c.folders[0]);
                       c.folders[0].blocks.pop_back();
                       c.folders[0].blocks[0].size = 0;
                   });
               },
               "unexpected split data block"},
        Damage{"no_ck", [] { return with_layout([](CabLayout& c) { c.folders[0].blocks[1].data[1] = 'X'; }); },
               "bad MSZIP signature in cab0 folder 0 block 1"},
        Damage{"one_byte_block",
               [] { return with_layout([](CabLayout& c) { c.folders[0].blocks[0].data = {'C'}; }); },
               "bad MSZIP signature in cab0 folder 0 block 0"},
        Damage{"broken_deflate",
               [] {
                   return with_layout([](CabLayout& c) {
                       auto& d = c.folders[0].blocks[0].data;
                       // The CK signature stays, so the error comes from inflate: the low bits of
                       // 0xFF announce a final block of type 3, which deflate reserves.
                       std::fill(d.begin() + 2, d.end(), 0xFF);
                   });
               },
               "inflate failed"},
        Damage{"deflate_shorter_than_block",
               [] { return with_layout([](CabLayout& c) { c.folders[0].blocks[1].size = 7300; }); },
               "inflate failed"},
        Damage{"lzx_bad_block_type",
               [] {
                   return with_layout([](CabLayout& c) {
                       c.folders[0].type = lzx_type(16);
                       // The window of 16 is valid, so the folder is accepted and the decoder
                       // runs. Zero bits give block type 0, which LZX does not define.
                       c.folders[0].blocks[0].data.assign(100, 0);
                   });
               },
               "LZX decode failed in cab0 block 0"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DamagedCabinet, FirstSplitHalfStillCarriesWhenTheChainEnds) {
    // A split block at the very end of the only cabinet: nothing decodes and nothing fails.
    MemberSink sink;
    EXPECT_EQ(extract({with_layout([](CabLayout& c) { c.folders[0].blocks[1].size = 0; })}, sink), "");
    EXPECT_EQ(sink.files.at("one").size(), 30000u);
    // Only the first block decodes: 32768 bytes, of which member one takes 30000 and two gets the
    // remaining 2768.
    EXPECT_EQ(sink.files.at("two").size(), 2768u);
}

TEST(DamagedCabinet, MembersCutShortInSeveralFoldersAreAllClosed) {
    // Each folder ends inside its member, which becomes the carried one; a later one must not leak it.
    const auto data = sample_data(32768, 33);
    CabLayout c;
    for (int k = 0; k < 3; ++k) c.folders.push_back({kMszipType, mszip_blocks(data)});
    // Every member claims 40000 bytes while its folder yields 32768, so each is still open when
    // its folder ends.
    for (int k = 0; k < 3; ++k) c.files.push_back({"m" + std::to_string(k), 40000, 0, std::uint16_t(k)});
    MemberSink sink;
    EXPECT_EQ(extract({write_cab(c)}, sink), "");
    EXPECT_EQ(sink.opened, 3);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(sink.files.at("m" + std::to_string(k)).size(), 32768u);
}

TEST(DamagedCabinet, ChainOfSplitBlocksLongerThanABlockInputIsRefused) {
    const auto data = sample_data(32768, 32);
    auto whole = mszip_blocks(data, false)[0];
    std::vector<Bytes> cabs;
    for (int i = 0; i < 3; ++i) {
        CabLayout c;
        CabBlock half{{whole.data.begin(), whole.data.end()}, 0};
        // Every part is 30000 bytes with an uncompressed size of 0, meaning the block goes on in
        // the next cabinet. The input collected for this one block would grow to 60000 and then
        // 90000 without ever being complete.
        half.data.resize(30000, 0);
        c.folders.push_back({kMszipType, {half}});
        // These folder numbers are the format's markers for a member that continues into the next
        // cabinet (0xFFFE) or both comes from the previous one and continues (0xFFFF).
        c.files = {{"x", 32768, 0, std::uint16_t(i == 0 ? 0xFFFE : 0xFFFF)}};
        cabs.push_back(write_cab(c));
    }
    MemberSink sink;
    EXPECT_EQ(extract(cabs, sink), "bad data block");
}

// The damaged cabinets Debian ships with libgcab's tests, and its sound ones.
TEST(DamagedCabinet, LibgcabSamples) {
    const std::string dir = "/usr/libexec/installed-tests/libgcab-1.0/";
    // A missing package fails the test with a hint at what to install; it is not skipped.
    ASSERT_TRUE(std::filesystem::exists(dir)) << missing_package(dir, "libgcab-tests");
    for (const char* name : {"CVE-2014-9556.cab", "CVE-2014-9732.cab", "CVE-2015-4470.cab", "CVE-2015-4471.cab",
                             "test-ncbytes-overflow.cab"}) {
        MemberSink sink;
        std::string err = cab_extract(std::vector<std::string>{dir + name}, sink.callbacks());
        // Any error will do for these files. The stream checks are repeated here because
        // cab_extract is called directly, without the extract helper.
        EXPECT_NE(err, "") << name;
        EXPECT_EQ(sink.opened, sink.closed) << name;
        EXPECT_FALSE(sink.overrun) << name;
    }
    for (const char* stored : {"test-none.cab", "test-signed.cab"}) {
        MemberSink sink;
        EXPECT_EQ(cab_extract(std::vector<std::string>{dir + stored}, sink.callbacks()),
                  "unsupported cabinet compression");
    }
    for (const char* name : {"test-mszip.cab"}) {
        MemberSink sink;
        EXPECT_EQ(cab_extract(std::vector<std::string>{dir + name}, sink.callbacks()), "") << name;
        auto peer = cabextract(dir + name);
        EXPECT_TRUE(sink.files == peer.files) << name << ": " << describe(sink.files) << "vs " << describe(peer.files);
    }
}

}  // namespace
}  // namespace qelt::app::test
