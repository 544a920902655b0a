// LZX decoder for the folders of cabinet files: one decoder per folder, one call per data block.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qelt::app {

class LzxBits;

class Lzx {
public:
    // Canonical prefix code. Decoding tries the fast table first, then the longer lengths one by one.
    struct Huff {
        static constexpr unsigned kMaxLen = 16;

        unsigned max_len = 0;
        std::array<std::uint16_t, kMaxLen + 1> count{};
        std::array<std::uint32_t, kMaxLen + 1> first_code{};
        std::array<std::uint16_t, kMaxLen + 1> first_symbol{};
        std::vector<std::uint16_t> symbols;  // by (length, symbol), non-zero lengths only
        std::vector<std::uint8_t> lengths;

        // Table over the top `table_bits` bits: symbol << 5 | length, 0 where no code that short matches.
        unsigned table_bits = 0;
        std::vector<std::uint16_t> table;

        void build(const std::uint8_t* lens, std::size_t n, unsigned fast_bits);
        // Symbol at the head of `bits`, or -1 when no code matches.
        int decode(LzxBits& bits) const;
        int decode_long(LzxBits& bits) const;
    };

    // window_bits in 15..21 (checked by the caller).
    explicit Lzx(unsigned window_bits);

    // Decodes the next frame from one data block's compressed bytes into exactly out_len bytes.
    // After a false return the decoder must not be used again.
    bool block(const std::uint8_t* in, std::size_t in_len, std::uint8_t* out, std::size_t out_len);

private:
    bool read_trees(LzxBits& bits, bool aligned);
    bool read_lengths(LzxBits& bits, std::uint8_t* lens, std::size_t first, std::size_t last);
    bool decode_compressed(LzxBits& bits, std::uint32_t frame_start, std::uint8_t* out, std::size_t out_len,
                           std::size_t& produced, bool& delivered);
    void copy_in(const std::uint8_t* src, std::size_t n);
    void copy_match(std::uint32_t offset, std::size_t n);
    void deliver(std::uint32_t from, std::uint8_t* out, std::size_t out_len) const;
    void translate_e8(std::uint8_t* out, std::size_t out_len) const;

    std::vector<std::uint8_t> window;
    std::uint32_t window_mask;
    std::uint32_t window_pos = 0;
    std::int32_t R0 = 1, R1 = 1, R2 = 1;
    unsigned position_slots;

    std::vector<std::uint8_t> main_lengths;
    std::array<std::uint8_t, 249> length_lengths{};
    Huff main_tree, length_tree, aligned_tree;

    int block_type = 0;
    std::uint32_t block_remaining = 0;
    bool odd_block = false;

    bool header_read = false;
    std::int32_t e8_size = 0;
    std::int32_t e8_pos = 0;
    std::uint32_t frame_count = 0;
};

}  // namespace qelt::app
