/*
 * Builds cabinet files in memory for tests. The block functions compress data into CabBlock lists,
 * members_in_order turns sizes into file entries, and write_cab serialises a CabLayout of both
 * into header, folder table, file table and blocks. Offsets known only after later parts are
 * placed are filled in afterwards, by position. make_chain cuts one block list over two layouts
 * that name each other and writes both.
 */
#include "cab_writer.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace qelt::app::test {
namespace {

// Little-endian on any host; bits above the low 16 are dropped. The vector must already reach at +
// 1, since nothing grows here.
void put16(std::vector<std::uint8_t>& v, std::size_t at, std::uint32_t x) {
    v[at] = std::uint8_t(x);
    v[at + 1] = std::uint8_t(x >> 8);
}
void put32(std::vector<std::uint8_t>& v, std::size_t at, std::uint32_t x) {
    put16(v, at, x & 0xFFFF);
    put16(v, at + 2, x >> 16);
}
void append(std::vector<std::uint8_t>& v, std::size_t n) { v.resize(v.size() + n, 0); }
void append_string(std::vector<std::uint8_t>& v, const std::string& s) {
    v.insert(v.end(), s.begin(), s.end());
    v.push_back(0);
}

}  // namespace

std::vector<std::uint8_t> write_cab(const CabLayout& c) {
    const bool prev = !c.prev_cabinet.empty(), next = !c.next_cabinet.empty();
    // The fixed header takes 36 bytes; fields not set below stay zero.
    std::vector<std::uint8_t> v(36, 0);
    std::memcpy(v.data(), "MSCF", 4);
    v[24] = 3;
    v[25] = 1;
    put16(v, 26, std::uint32_t(c.folders.size()));
    put16(v, 28, std::uint32_t(c.files.size()));
    // These flags announce the optional parts that follow, so they must match the conditions
    // below: a cabinet in the middle of a chain gets 1 | 2 = 3, and a reserve adds 4.
    put16(v, 30, (prev ? 1u : 0u) | (next ? 2u : 0u) | (c.reserve ? 4u : 0u));
    put16(v, 32, c.set_id);
    put16(v, 34, c.index);
    if (c.reserve) {
        append(v, 4);
        put16(v, 36, c.header_reserve);
        v[38] = c.folder_reserve;
        v[39] = c.block_reserve;
        for (std::size_t i = 0; i < c.header_reserve; ++i) v.push_back(std::uint8_t(0xA0 + i));
    }
    // The order is fixed: previous before next, and the cabinet name before its disk name, each
    // ending in a zero byte.
    if (prev) append_string(v, c.prev_cabinet), append_string(v, c.prev_disk);
    if (next) append_string(v, c.next_cabinet), append_string(v, c.next_disk);

    const std::size_t folder_table = v.size();
    const std::size_t folder_entry = 8 + (c.reserve ? c.folder_reserve : 0);
    // The folder entries are only reserved here, because their block offsets depend on the length
    // of the file table.
    append(v, folder_entry * c.folders.size());
    put32(v, 16, std::uint32_t(v.size()));
    for (const auto& f : c.files) {
        std::size_t at = v.size();
        append(v, 16);
        put32(v, at, f.size);
        put32(v, at + 4, f.offset);
        // Either an index into the folder table or one of the marks kToNext and kFromPrevious,
        // written as given.
        put16(v, at + 8, f.folder);
        put16(v, at + 10, 0x5A21);
        put16(v, at + 12, 0x6000);
        put16(v, at + 14, 0x20);
        append_string(v, f.name);
    }
    const std::size_t block_reserve = c.reserve ? c.block_reserve : 0;
    for (std::size_t k = 0; k < c.folders.size(); ++k) {
        const auto& f = c.folders[k];
        std::size_t entry = folder_table + k * folder_entry;
        // A first_block of zero or more replaces the true offset, which lets a test point a folder
        // anywhere. Otherwise the folder's blocks start at the current end.
        put32(v, entry, f.first_block >= 0 ? std::uint32_t(f.first_block) : std::uint32_t(v.size()));
        put16(v, entry + 4, std::uint32_t(f.blocks.size()));
        put16(v, entry + 6, f.type);
        for (std::size_t r = 8; r < folder_entry; ++r) v[entry + r] = 0xF0;
        for (const auto& b : f.blocks) {
            if (b.data.size() > 0xFFFF) throw std::runtime_error("block too large");
            std::size_t at = v.size();
            append(v, 8);
            // A nonzero stored_size goes into the header in place of the true length. The four
            // bytes before it, the checksum, stay zero, which the format reads as no checksum.
            put16(v, at + 4, b.stored_size ? b.stored_size : std::uint32_t(b.data.size()));
            put16(v, at + 6, b.size);
            for (std::size_t r = 0; r < block_reserve; ++r) v.push_back(0xEE);
            v.insert(v.end(), b.data.begin(), b.data.end());
        }
    }
    put32(v, 8, std::uint32_t(v.size()));
    return v;
}

// Each block is a complete raw deflate stream behind the letters CK. For 70001 bytes the blocks
// hold 32768, 32768 and 4465 bytes.
std::vector<CabBlock> mszip_blocks(std::span<const std::uint8_t> data, bool dictionary) {
    std::vector<CabBlock> blocks;
    z_stream zs{};
    if (deflateInit2(&zs, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflate");
    for (std::size_t at = 0; at < data.size(); at += 32768) {
        std::size_t n = std::min<std::size_t>(32768, data.size() - at);
        // The reset has to come before the dictionary is set, as it discards the one from the
        // previous round.
        deflateReset(&zs);
        if (dictionary && at > 0) {
            std::size_t d = std::min<std::size_t>(at, 32768);
            deflateSetDictionary(&zs, data.data() + at - d, uInt(d));
        }
        CabBlock b;
        b.size = std::uint16_t(n);
        // deflateBound gives room for the worst case, so one Z_FINISH call can end the stream; the
        // 2 is for the signature. The unused tail is cut off after the call.
        b.data.resize(2 + deflateBound(&zs, uLong(n)));
        b.data[0] = 'C';
        b.data[1] = 'K';
        zs.next_in = const_cast<Bytef*>(data.data() + at);
        zs.avail_in = uInt(n);
        zs.next_out = b.data.data() + 2;
        zs.avail_out = uInt(b.data.size() - 2);
        if (deflate(&zs, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
        b.data.erase(b.data.end() - std::ptrdiff_t(zs.avail_out), b.data.end());
        blocks.push_back(std::move(b));
    }
    deflateEnd(&zs);
    return blocks;
}

std::vector<CabBlock> lzx_blocks(std::span<const std::uint8_t> data, const LzxPlan& plan) {
    std::vector<CabBlock> blocks;
    for (auto& f : lzx_encode(data, plan)) blocks.push_back({std::move(f.data), f.size, 0});
    return blocks;
}

// Offsets count uncompressed bytes: sizes 70001, 3000 and 9 give offsets 0, 70001 and 73001.
std::vector<CabFile> members_in_order(const std::vector<std::pair<std::string, std::size_t>>& sizes) {
    std::vector<CabFile> files;
    std::uint32_t offset = 0;
    for (const auto& [name, size] : sizes) {
        files.push_back({name, std::uint32_t(size), offset, 0});
        offset += std::uint32_t(size);
    }
    return files;
}

// `whole` may be at most the number of blocks, and with `split` it must be less, because
// blocks[whole] is the one cut.
CabChain make_chain(std::uint16_t type, std::vector<CabBlock> blocks, std::size_t whole, bool split,
                    const std::vector<CabFile>& first_files, const std::vector<CabFile>& second_files,
                    const std::string& first_name, const std::string& second_name) {
    CabLayout a, b;
    a.next_cabinet = second_name;
    a.next_disk = "Disk 2";
    b.prev_cabinet = first_name;
    b.prev_disk = "Disk 1";
    b.index = 1;
    a.folders.push_back({type, {blocks.begin(), blocks.begin() + std::ptrdiff_t(whole)}});
    // With `split` the cut block is left out here and its second half put in front below. For
    // whole = 2 the first cabinet gets blocks 0, 1 and half of 2, the second the rest of 2 and
    // then 3 onwards.
    b.folders.push_back({type, {blocks.begin() + std::ptrdiff_t(whole) + (split ? 1 : 0), blocks.end()}});
    if (split) {
        const CabBlock& cut = blocks[whole];
        std::size_t half = cut.data.size() / 2;
        a.folders[0].blocks.push_back({{cut.data.begin(), cut.data.begin() + std::ptrdiff_t(half)}, 0});
        b.folders[0].blocks.insert(b.folders[0].blocks.begin(),
                                   {{cut.data.begin() + std::ptrdiff_t(half), cut.data.end()}, cut.size});
    }
    a.files = first_files;
    b.files = second_files;
    return {write_cab(a), write_cab(b)};
}

}  // namespace qelt::app::test
