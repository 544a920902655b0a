// Test-only LZX encoder: greedy matches with repeat offsets, verbatim, aligned-offset and uncompressed blocks,
// optional E8 call translation, framed as cabinet data blocks (one frame of at most 32768 bytes each).
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace qelt::app::test {

// LZX bit output: 16-bit little-endian words, filled from the most significant bit.
class LzxBitWriter {
public:
    void bits(std::uint32_t value, unsigned n);  // n <= 32
    void align16();                              // zero bits up to the next word boundary
    void raw(const std::uint8_t* p, std::size_t n);  // bytes after align16()
    unsigned pending_bits() const { return n_; }
    std::vector<std::uint8_t> take();            // aligns, returns the bytes and starts empty

private:
    std::vector<std::uint8_t> out_;
    std::uint32_t buf_ = 0;
    unsigned n_ = 0;
};

enum class LzxBlock { verbatim = 1, aligned = 2, uncompressed = 3 };

struct LzxPlan {
    unsigned window_bits = 16;
    bool e8 = false;  // translation size: the input's length
    // Block kinds and sizes, repeated until the input ends; the last block is cut to what is left.
    std::vector<std::pair<LzxBlock, std::uint32_t>> blocks{{LzxBlock::verbatim, 1u << 20}};
    unsigned chain_depth = 16;
    bool same_length_runs = true;  // pretree symbol 19
};

struct LzxFrame {
    std::vector<std::uint8_t> data;
    std::uint16_t size = 0;  // uncompressed
};

std::vector<LzxFrame> lzx_encode(std::span<const std::uint8_t> input, const LzxPlan& plan);

// Codes new tree lengths as changes to the old ones behind their own pretree, with runs of zeros and, with
// same_runs, of equal lengths.
void lzx_write_lengths(LzxBitWriter& w, const std::uint8_t* old_len, const std::uint8_t* new_len, std::size_t n,
                       bool same_runs);

// Code lengths of a Huffman code for the frequencies, at most max_len long; at least two symbols get a length.
std::vector<std::uint8_t> huffman_lengths(const std::vector<std::uint32_t>& freq, unsigned max_len);

}  // namespace qelt::app::test
