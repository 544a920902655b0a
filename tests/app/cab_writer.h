// Test-only cabinet writer: any layout, including the damaged ones the reader must refuse.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "lzx_encoder.h"

namespace qelt::app::test {

struct CabBlock {
    std::vector<std::uint8_t> data;  // compressed bytes
    std::uint16_t size = 0;          // uncompressed; 0 for the first half of a split block
    std::uint16_t stored_size = 0;   // compressed size written into the header; 0: data.size()
};

struct CabFolder {
    std::uint16_t type = 1;  // method | window bits << 8
    std::vector<CabBlock> blocks;
    std::int64_t first_block = -1;  // -1: where the writer puts the blocks
};

struct CabFile {
    std::string name;
    std::uint32_t size = 0;
    std::uint32_t offset = 0;
    std::uint16_t folder = 0;
};

struct CabLayout {
    std::vector<CabFolder> folders;
    std::vector<CabFile> files;
    std::string prev_cabinet, prev_disk, next_cabinet, next_disk;  // written when the name isn't empty
    bool reserve = false;
    std::uint16_t header_reserve = 0;
    std::uint8_t folder_reserve = 0, block_reserve = 0;
    std::uint16_t set_id = 0x1234, index = 0;
};

std::vector<std::uint8_t> write_cab(const CabLayout& layout);

constexpr std::uint16_t kMszipType = 1;
constexpr std::uint16_t lzx_type(unsigned window_bits) { return std::uint16_t(3 | window_bits << 8); }

// MSZIP blocks of at most 32768 bytes; with `dictionary` each block may refer to the one before.
std::vector<CabBlock> mszip_blocks(std::span<const std::uint8_t> data, bool dictionary = true);
std::vector<CabBlock> lzx_blocks(std::span<const std::uint8_t> data, const LzxPlan& plan);

constexpr std::uint16_t kToNext = 0xFFFE, kFromPrevious = 0xFFFD;

struct CabChain {
    std::vector<std::uint8_t> first, second;
};

// Folder 0 of the blocks split after `whole` blocks over two cabinets named first_name and second_name;
// with `split` the next block's bytes are cut in two, the first part ending the first cabinet.
CabChain make_chain(std::uint16_t type, std::vector<CabBlock> blocks, std::size_t whole, bool split,
                    const std::vector<CabFile>& first_files, const std::vector<CabFile>& second_files,
                    const std::string& first_name = "a.cab", const std::string& second_name = "b.cab");

// One member per entry, laid out back to back in folder 0.
std::vector<CabFile> members_in_order(const std::vector<std::pair<std::string, std::size_t>>& sizes);

}  // namespace qelt::app::test
