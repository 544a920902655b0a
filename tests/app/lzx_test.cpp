/*
 * Feeds the Lzx decoder streams written bit by bit, so that each test can reach an edge case an
 * ordinary encoder might not produce. Stream writes headers, trees and symbols, and decode() runs
 * one call of the decoder and returns its output as text. Where a test calls the same decoder
 * again, window, trees and an unfinished block have to carry over. The parameterized cases at the
 * end hold broken streams that a single call must refuse.
 */
#include "app/lzx.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "cab_fixture.h"
#include "lzx_encoder.h"

namespace qelt::app::test {
namespace {

// 256 literals and 30 offset slots with 8 length headers each, 496 symbols in all.
constexpr std::size_t kMain15 = 256 + 8 * 30;

// Hand-made LZX streams for window bits 15: block headers with chosen code lengths, then symbols.
class Stream {
public:
    // Writes the translation flag and, if it is set, the size in two halves. This belongs at the
    // start of a stream only, not before each block.
    explicit Stream(std::int32_t e8_size = 0) {
        w.bits(e8_size ? 1 : 0, 1);
        if (e8_size) {
            w.bits(std::uint32_t(e8_size) >> 16, 16);
            w.bits(std::uint32_t(e8_size) & 0xFFFF, 16);
        }
    }
    void header(unsigned type, std::uint32_t size) {
        w.bits(type, 3);
        w.bits(size >> 8, 16);
        w.bits(size & 0xFF, 8);
    }
    // A verbatim block whose main tree gives the listed symbols their lengths.
    void verbatim(std::uint32_t size, const std::map<unsigned, std::uint8_t>& lens) {
        header(1, size);
        // Symbols not listed get length 0 and so no code. The length tree stays empty, which
        // limits matches to lengths 2 to 8.
        std::vector<std::uint8_t> next(kMain15, 0), no_lengths(249, 0);
        for (auto [sym, len] : lens) next[sym] = len;
        lzx_write_lengths(w, main.data(), next.data(), 256, false);
        lzx_write_lengths(w, main.data() + 256, next.data() + 256, kMain15 - 256, false);
        lzx_write_lengths(w, no_lengths.data(), no_lengths.data(), 249, false);
        // The next block codes its lengths as changes to these, and symbol() reads its codes from
        // them.
        main = next;
    }
    // Works out the canonical code anew: the first code of the symbol's length plus the number of
    // lower symbols of that length. The symbol must have been given a length, or nothing is
    // written.
    void symbol(unsigned sym) {
        std::array<std::uint32_t, 18> count{}, code{};
        for (auto l : main) count[l] += l ? 1 : 0;
        for (unsigned k = 2; k < 18; ++k) code[k] = (code[k - 1] + count[k - 1]) * 2;
        for (unsigned s = 0; s < sym; ++s)
            if (main[s] == main[sym]) ++code[main[sym]];
        w.bits(code[main[sym]], main[sym]);
    }
    std::vector<std::uint8_t> frame() { return w.take(); }

    LzxBitWriter w;
    std::vector<std::uint8_t> main = std::vector<std::uint8_t>(kMain15, 0);
};

std::string decode(Lzx& lzx, const std::vector<std::uint8_t>& in, std::size_t n) {
    // Prefilled with a visible character, so that bytes the decoder leaves out show in the
    // comparison.
    std::string out(n, '?');
    if (!lzx.block(in.data(), in.size(), reinterpret_cast<std::uint8_t*>(out.data()), n)) return "<failed>";
    return out;
}

TEST(Lzx, MatchAtTheStartRepeatsTheZeroedWindow) {
    Stream s;
    s.verbatim(3, {{'A', 1}, {256, 1}});  // 256: repeat offset R0 (1), length 2
    s.symbol(256);
    s.symbol('A');
    Lzx lzx(15);
    // The length is given because the expected text starts with zero bytes.
    EXPECT_EQ(decode(lzx, s.frame(), 3), std::string("\0\0A", 3));
}

TEST(Lzx, BlockOfOneLiteralThenANewHeaderInTheNextCall) {
    // The first block ends together with the first call, so the decoder must look for the next
    // header in the new input.
    Stream s;
    s.verbatim(1, {{'A', 1}, {'B', 1}});
    s.symbol('A');
    auto first = s.frame();
    s.verbatim(1, {{'A', 1}, {'B', 1}});
    s.symbol('B');
    Lzx lzx(15);
    EXPECT_EQ(decode(lzx, first, 1), "A");
    EXPECT_EQ(decode(lzx, s.frame(), 1), "B");
}

TEST(Lzx, MatchPastTheFrameGoesToTheWindowOnly) {
    Stream s;
    // The block counts 5 bytes, one literal and four matched, while the first call asks for only
    // 3.
    s.verbatim(5, {{'A', 1}, {258, 1}});  // 258: R0, length 4
    s.symbol('A');
    s.symbol(258);
    auto first = s.frame();
    s.verbatim(4, {{'B', 1}, {256 + 4 * 8, 1}});  // slot 4, length 2, one extra bit
    s.symbol('B');
    s.symbol('B');
    s.symbol(256 + 4 * 8);
    s.w.bits(1, 1);  // offset 4 - 2 + 1 = 3
    Lzx lzx(15);
    EXPECT_EQ(decode(lzx, first, 3), "AAA");
    // The two bytes the match wrote past the first frame are not delivered, but a match can reach them.
    EXPECT_EQ(decode(lzx, s.frame(), 4), "BBAB");
}

TEST(Lzx, ZeroRunPastTheEndOfALengthRangeStopsThere) {
    // Pretree: 16 (one step down from 0 = length 1) coded 0, runs of zeros 17 and 18 coded 10 and 11.
    LzxBitWriter w;
    w.bits(0, 1);
    w.bits(1, 3);
    w.bits(0, 16);
    w.bits(3, 8);
    auto pretree = [&] {
        for (unsigned i = 0; i < 20; ++i) w.bits(i == 16 ? 1 : i >= 17 && i <= 18 ? 2 : 0, 4);
    };
    // Code 11 is symbol 18, followed by the run length less 20 in 5 bits, so n must be 20 to 51.
    auto zeros = [&](unsigned n) { w.bits(3, 2), w.bits(n - 20, 5); };
    pretree();
    zeros(45), zeros(20);                        // 0..64
    w.bits(0, 1);                                // 'A' = 65 gets length 1
    // 66 + 204 reaches 270, so 14 zeros have to be dropped rather than spill into the next range.
    zeros(51), zeros(51), zeros(51), zeros(51);  // 66..255, the last run cut at 256
    pretree();
    w.bits(0, 1);                                // 256 gets length 1
    // 204 + 35 = 239 zeros fill 257 to 495 exactly.
    zeros(51), zeros(51), zeros(51), zeros(51), zeros(35);
    pretree();
    // 204 + 45 = 249 zeros, an empty length tree.
    zeros(51), zeros(51), zeros(51), zeros(51), zeros(45);
    w.bits(0, 1);  // 'A'
    w.bits(1, 1);  // 256: R0, length 2
    Lzx lzx(15);
    EXPECT_EQ(decode(lzx, w.take(), 3), "AAA");
}

TEST(Lzx, UncompressedBlocksOddPaddingAndContinuationOverCalls) {
    Stream s;
    s.header(3, 5);
    // The flag and header take 28 bits, so 4 bits of padding complete the second word.
    s.w.bits(0, 16 - s.w.pending_bits());
    // Three repeat offsets of 1 as 32-bit little-endian values.
    const std::uint8_t r[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    s.w.raw(r, 12);
    // Three of the block's five bytes; the other two come with the second call.
    s.w.raw(reinterpret_cast<const std::uint8_t*>("abc"), 3);
    auto first = s.frame();
    LzxBitWriter second;
    second.raw(reinterpret_cast<const std::uint8_t*>("de\0"), 3);  // rest of the block and its padding byte
    Stream tail;  // next header starts right after the padding
    // Drops the flag bit the constructor wrote, as this header stands in the middle of a stream.
    tail.w = LzxBitWriter();
    tail.header(3, 2);
    // Five of these bits finish the header's second word. The other 11 stay pending and come out
    // as a zero word after "fg".
    tail.w.bits(0, 16);
    tail.w.raw(r, 12);
    tail.w.raw(reinterpret_cast<const std::uint8_t*>("fg"), 2);
    auto rest = second.take();
    auto more = tail.w.take();
    rest.insert(rest.end(), more.begin(), more.end());
    Lzx lzx(15);
    EXPECT_EQ(decode(lzx, first, 3), "abc");
    // One call has to finish the old block, skip its padding byte and read a whole new block.
    EXPECT_EQ(decode(lzx, rest, 4), "defg");
}

TEST(Lzx, EmptyUncompressedBlockThenAVerbatimBlockDecodesLikeCabextract) {
    Stream s;
    s.header(3, 0);
    s.w.bits(0, 16 - s.w.pending_bits());
    const std::uint8_t r[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    s.w.raw(r, 12);  // the next header follows the offsets at once
    // The codes are 0 for 257, 10 for 'A' and 11 for 'B'; B, A and three repeats of A make the 5
    // bytes.
    s.verbatim(5, {{'A', 2}, {'B', 2}, {257, 1}});  // 257: R0 (1), length 3
    s.symbol('B');
    s.symbol('A');
    s.symbol(257);
    auto stream = s.frame();
    Lzx lzx(15);
    EXPECT_EQ(decode(lzx, stream, 5), "BAAAA");

    // Puts the same stream into a cabinet, so that cabextract confirms the expected text.
    CabLayout layout;
    layout.folders.push_back({lzx_type(15), {{stream, 5}}});
    layout.files = members_in_order({{"x.txt", 5}});
    TempDir dir;
    expect_same_as_cabextract(dir, {{"empty_block.cab", write_cab(layout)}}, {{"x.txt", "BAAAA"}});
}

TEST(Lzx, CallTranslationStopsInTheLastTenBytesAndAfter32768Frames) {
    // One frame more than translation covers, each of the smallest size that still leaves room for
    // a call before the last ten bytes and one within them.
    constexpr std::uint32_t kFrames = 32769, kFrameSize = 16;
    // The translation size lies above the 524304 bytes decoded, so each position is within range.
    Stream s(1000000);
    s.header(3, kFrames * kFrameSize);
    s.w.bits(0, 16 - s.w.pending_bits());
    const std::uint8_t r[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    s.w.raw(r, 12);
    // Position 0: a call to absolute 0; position 6 lies in the last ten bytes of the frame.
    const std::uint8_t frame[kFrameSize] = {0xE8, 0, 0, 0, 0, 0x90, 0xE8, 5, 0, 0, 0, 0x90, 0x90, 0x90, 0x90, 0x90};
    s.w.raw(frame, kFrameSize);
    Lzx lzx(15);
    std::vector<std::uint8_t> in = s.frame(), out(kFrameSize);
    for (std::uint32_t f = 0; f < kFrames; ++f) {
        ASSERT_TRUE(lzx.block(in.data(), in.size(), out.data(), kFrameSize)) << f;
        std::int32_t rel;
        std::memcpy(&rel, &out[1], 4);
        // Absolute 0 seen from position f * 16 is -(f * 16), for example -16 in the second frame.
        // In frame 32768 the operand stays 0.
        ASSERT_EQ(rel, f < 32768 ? -std::int32_t(f * kFrameSize) : 0) << f;
        ASSERT_EQ(out[7], 5);
        // Only the first call carries the header and offsets; the later ones are plain bytes of
        // the same block.
        in.assign(frame, frame + kFrameSize);
    }
}

struct Failure {
    const char* name;
    std::vector<std::uint8_t> stream;
    std::size_t out;
};

class LzxFailure : public ::testing::TestWithParam<Failure> {};

TEST_P(LzxFailure, Fails) {
    Lzx lzx(15);
    std::vector<std::uint8_t> out(GetParam().out);
    EXPECT_FALSE(lzx.block(GetParam().stream.data(), GetParam().stream.size(), out.data(), out.size()));
}

// A header padded to whole words and then extra_bytes zeros, which stand for whatever the block
// type expects next.
std::vector<std::uint8_t> just_header(unsigned type, std::uint32_t size, std::size_t extra_bytes = 0) {
    Stream s;
    s.header(type, size);
    auto v = s.frame();
    v.resize(v.size() + extra_bytes, 0);
    return v;
}

std::vector<std::uint8_t> incomplete_main_tree() {
    Stream s;
    s.verbatim(2, {{'A', 1}});
    s.symbol('A');
    // 'A' alone has the one-bit code 0, which leaves half of the code space unused.
    s.w.bits(1, 1);  // no code starts with 1
    return s.frame();
}

// The offsets need 12 bytes but get 8; the next case has all 12 but only 4 of its 10 data bytes.
// Forty zero bytes give a pretree without codes. The last case asks for 65538 bytes at once from a
// window of 32768.
INSTANTIATE_TEST_SUITE_P(
    Streams, LzxFailure,
    ::testing::Values(Failure{"type_0", just_header(0, 10), 10}, Failure{"type_4", just_header(4, 10), 10},
                      Failure{"type_7", just_header(7, 10), 10},
                      Failure{"offsets_do_not_fit", just_header(3, 10, 8), 10},
                      Failure{"uncompressed_input_ends", just_header(3, 10, 12 + 4), 10},
                      Failure{"empty_pretree", just_header(1, 10, 40), 10},
                      Failure{"no_code_matches", incomplete_main_tree(), 2},
                      Failure{"frame_larger_than_window", just_header(3, 10, 100), 32769 * 2}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qelt::app::test
