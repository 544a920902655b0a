/*
 * Decodes LZX data, one output frame per call of block(). It reads a block header, has
 * read_trees() build the prefix codes of a compressed block, and fills the circular window through
 * decode_compressed() or copy_in(). deliver() copies the frame out of the window, and
 * translate_e8() changes only that copy, because later matches refer to the untranslated bytes.
 * The window, the repeated offsets, the code lengths and an unfinished block carry over between
 * calls, so frames must come in stream order; the bit reader starts afresh on each call's input.
 */
#include "app/lzx.h"

#include <algorithm>
#include <cstring>

#include "app/byte_order.h"

namespace qelt::app {

// Bit input of one call: 16-bit little-endian words, bits taken from the most significant end; words past the
// end of the input read as 0.
class LzxBits {
public:
    LzxBits(const std::uint8_t* in, std::size_t len) : in_(in), len_(len) {}

    // Needed after raw bytes: the buffer has read ahead, so its bits are dropped and word counting
    // starts again at byte_pos.
    void restart(std::size_t byte_pos) {
        origin_ = pos_ = byte_pos;
        buf_ = 0;
        n_ = 0;
    }
    // At least 49 bits buffered afterwards.
    void refill() {
        if (n_ > 48) return;
        if (pos_ + 6 <= len_) {
            do {
                buf_ |= std::uint64_t(in_[pos_] | unsigned(in_[pos_ + 1]) << 8) << (48 - n_);
                pos_ += 2;
                n_ += 16;
            } while (n_ <= 48);
            return;
        }
        while (n_ <= 48) {
            std::uint64_t w = 0;
            if (pos_ + 1 < len_)
                w = in_[pos_] | unsigned(in_[pos_ + 1]) << 8;
            else if (pos_ < len_)
                w = in_[pos_];
            // Advances over the zero words past the end too, so that next_word_boundary() still
            // counts right; its result can then lie beyond the input, and the caller must check
            // it.
            pos_ += 2;
            buf_ |= w << (48 - n_);
            n_ += 16;
        }
    }
    std::uint32_t peek(unsigned k) const { return std::uint32_t(buf_ >> (64 - k)); }  // 1 <= k <= 32
    void drop(unsigned k) {
        buf_ <<= k;
        n_ -= k;
    }
    std::uint32_t read(unsigned k) {
        // peek(0) would shift by 64, which is undefined. Zero-width reads do occur: an aligned
        // offset with 3 extra bits asks for 0 plain ones.
        if (k == 0) return 0;
        refill();
        std::uint32_t v = peek(k);
        drop(k);
        return v;
    }
    // Byte after the 1 to 16 bits that reach the next word boundary (words count from the restart point).
    std::size_t next_word_boundary() const {
        // Bits loaded less bits still buffered. A 27-bit block header at the origin gives 27 / 16
        // + 1 = 2 words, so byte 4; exactly 32 bits give 3 words, byte 6.
        std::size_t consumed = (pos_ - origin_) * 8 - n_;
        return origin_ + (consumed / 16 + 1) * 2;
    }

private:
    const std::uint8_t* in_;
    std::size_t len_;
    std::size_t origin_ = 0;
    std::size_t pos_ = 0;
    // Left-aligned: the next bit is bit 63, and below the n_ valid bits all are 0, which lets
    // refill() OR new words in.
    std::uint64_t buf_ = 0;
    unsigned n_ = 0;
};

namespace {

constexpr int kVerbatim = 1, kAligned = 2, kUncompressed = 3;
constexpr unsigned kMainFastBits = 12, kLengthFastBits = 10, kAlignedFastBits = 7, kPretreeFastBits = 8;
constexpr std::uint32_t kE8Frames = 32768;

// Slots 4 and 5 take 1 extra bit, 6 and 7 take 2, and so on up to 17 from slot 36. Each base is
// the sum of the slot sizes before it: 0, 1, 2, 3, 4, 6, 8, 12, 16.
struct SlotTables {
    std::array<std::uint8_t, 64> extra_bits{};
    std::array<std::uint32_t, 51> position_base{};
    constexpr SlotTables() {
        for (unsigned s = 0; s < 64; ++s) extra_bits[s] = s < 4 ? 0 : s < 36 ? std::uint8_t((s - 2) / 2) : 17;
        position_base[0] = 0;
        for (unsigned k = 0; k + 1 < 51; ++k) position_base[k + 1] = position_base[k] + (1u << extra_bits[k]);
    }
};
constexpr SlotTables kSlots;

// As many slots as it takes for the bases to reach the window size: position_base[30] is 32768, or
// 2^15, and position_base[50] is 2^21, the size left to the default.
unsigned slots_for(unsigned window_bits) {
    switch (window_bits) {
        case 15: return 30;
        case 16: return 32;
        case 17: return 34;
        case 18: return 36;
        case 19: return 38;
        case 20: return 42;
        default: return 50;
    }
}

}  // namespace

// Assigns canonical codes. Lengths 2, 1, 3, 3 give first_code 0, 2, 6 for lengths 1 to 3, so
// symbols 0 to 3 get 10, 0, 110, 111 and `symbols` holds 1, 0, 2, 3. A length indexes count, so it
// must not exceed kMaxLen; the callers' 3-bit, 4-bit and modulo-17 values keep to that.
void Lzx::Huff::build(const std::uint8_t* lens, std::size_t n, unsigned fast_bits) {
    lengths.assign(lens, lens + n);
    count.fill(0);
    max_len = 0;
    for (std::size_t s = 0; s < n; ++s) {
        if (lens[s] == 0) continue;
        ++count[lens[s]];
        max_len = std::max<unsigned>(max_len, lens[s]);
    }
    first_code.fill(0);
    first_symbol.fill(0);
    for (unsigned k = 2; k <= max_len; ++k) {
        first_code[k] = (first_code[k - 1] + count[k - 1]) * 2;
        first_symbol[k] = std::uint16_t(first_symbol[k - 1] + count[k - 1]);
    }
    // A moving copy, because decoding still needs first_symbol as the start of each length.
    std::array<std::uint16_t, kMaxLen + 1> next = first_symbol;
    symbols.assign(max_len ? first_symbol[max_len] + count[max_len] : 0, 0);
    for (std::size_t s = 0; s < n; ++s)
        if (lens[s]) symbols[next[lens[s]]++] = std::uint16_t(s);

    // The table holds, for every prefix of table_bits bits, the first length (from 1 up) whose code matches.
    // Codes are dyadic ranges, so a range whose first entry is taken lies inside a shorter code's range.
    table_bits = std::min(fast_bits, max_len);
    table.assign(max_len ? std::size_t(1) << table_bits : 0, 0);
    for (unsigned k = 1; k <= table_bits; ++k) {
        for (unsigned j = 0; j < count[k]; ++j) {
            std::uint32_t code = first_code[k] + j;
            // Too many short lengths can produce codes that don't fit in k bits; their range would
            // lie past the end of the table.
            if (code >= (1u << k)) break;
            std::size_t start = std::size_t(code) << (table_bits - k);
            if (table[start]) continue;
            // The length is at least 1, so an entry is never 0, the mark for no match. The largest
            // main symbol, 655, shifts to 20960 and still fits in 16 bits.
            std::uint16_t entry = std::uint16_t(symbols[first_symbol[k] + j] << 5 | k);
            std::fill_n(table.begin() + std::ptrdiff_t(start), std::size_t(1) << (table_bits - k), entry);
        }
    }
}

inline int Lzx::Huff::decode(LzxBits& bits) const {
    // An empty code is an error only once a symbol is wanted from it, so a block without long
    // matches can leave the length tree all zero.
    if (max_len == 0) return -1;
    bits.refill();
    if (std::uint16_t e = table[bits.peek(table_bits)]) {
        bits.drop(e & 31);
        return e >> 5;
    }
    return decode_long(bits);
}

// Relies on the refill in decode(), whose 49 bits cover the longest code of 16. The subtraction is
// unsigned: a prefix below first_code[k] wraps to a huge d, so one comparison checks both ends of
// the range.
int Lzx::Huff::decode_long(LzxBits& bits) const {
    for (unsigned k = table_bits + 1; k <= max_len; ++k) {
        std::uint32_t d = bits.peek(k) - first_code[k];
        if (d < count[k]) {
            bits.drop(k);
            return symbols[first_symbol[k] + d];
        }
    }
    return -1;
}

// main_lengths is sized from position_slots, which must therefore stay declared before it in the
// class. 30 slots give 256 + 240 = 496 symbols. The zeros are what the first block's length
// differences apply to.
Lzx::Lzx(unsigned window_bits)
    : window(std::size_t(1) << window_bits, 0),
      window_mask((1u << window_bits) - 1),
      position_slots(slots_for(window_bits)),
      main_lengths(256 + 8 * position_slots, 0) {}

// Updates lens[first..last) in place. Lengths are coded as differences from those of the previous
// block, so the arrays must survive between blocks. After a false return they can be partly
// updated.
bool Lzx::read_lengths(LzxBits& bits, std::uint8_t* lens, std::size_t first, std::size_t last) {
    std::uint8_t pre_lengths[20];
    for (auto& l : pre_lengths) l = std::uint8_t(bits.read(4));
    Huff pre;
    pre.build(pre_lengths, 20, kPretreeFastBits);
    if (pre.max_len == 0) return false;
    // Modulo 17 keeps the result in 0..16: old length 3 and symbol 5 give -2, hence 15.
    auto delta = [](unsigned old, int sym) { return std::uint8_t(((int(old) - sym) % 17 + 17) % 17); };
    std::size_t x = first;
    while (x < last) {
        int sym = pre.decode(bits);
        if (sym < 0) return false;
        std::size_t run;
        std::uint8_t value;
        if (sym == 17) {
            run = bits.read(4) + 4;
            value = 0;
        } else if (sym == 18) {
            run = bits.read(5) + 20;
            value = 0;
        } else if (sym == 19) {
            run = bits.read(1) + 4;
            int s = pre.decode(bits);
            if (s < 0) return false;
            // The difference applies to the old length at x alone, and the whole run gets that one
            // result.
            value = delta(lens[x], s);
        } else {
            lens[x] = delta(lens[x], sym);
            ++x;
            continue;
        }
        // A run can be coded longer than the range; cutting it keeps the fill inside the array.
        run = std::min(run, last - x);
        std::fill_n(lens + x, run, value);
        x += run;
    }
    return true;
}

// The reads follow the stream order. Literals and match symbols of the main tree come as two
// parts, each with its own pretree, while the aligned lengths are plain 3-bit values that don't
// depend on the previous block.
bool Lzx::read_trees(LzxBits& bits, bool aligned) {
    if (aligned) {
        std::uint8_t al[8];
        for (auto& l : al) l = std::uint8_t(bits.read(3));
        aligned_tree.build(al, 8, kAlignedFastBits);
    }
    if (!read_lengths(bits, main_lengths.data(), 0, 256)) return false;
    if (!read_lengths(bits, main_lengths.data(), 256, main_lengths.size())) return false;
    main_tree.build(main_lengths.data(), main_lengths.size(), kMainFastBits);
    if (!read_lengths(bits, length_lengths.data(), 0, length_lengths.size())) return false;
    length_tree.build(length_lengths.data(), length_lengths.size(), kLengthFastBits);
    return true;
}

// n must not exceed the window size; block() sees to that by refusing larger frames. In a
// 32768-byte window at position 32760, 20 bytes split into 8 at the end and 12 at the start.
void Lzx::copy_in(const std::uint8_t* src, std::size_t n) {
    std::size_t first = std::min<std::size_t>(n, window.size() - window_pos);
    std::memcpy(window.data() + window_pos, src, first);
    std::memcpy(window.data(), src + first, n - first);
    window_pos = std::uint32_t((window_pos + n) & window_mask);
}

// The mask keeps src inside the window whatever the offset, even one taken raw from an
// uncompressed block. Overlap is meaningful: offset 1 repeats the last byte n times, so near
// copies must go byte by byte, upwards.
inline void Lzx::copy_match(std::uint32_t offset, std::size_t n) {
    std::uint32_t dst = window_pos;
    std::uint32_t src = (dst - offset) & window_mask;
    std::uint8_t* w = window.data();
    if (src + n <= window.size() && dst + n <= window.size()) {
        std::uint8_t* d = w + dst;
        const std::uint8_t* from = w + src;
        if ((dst < src ? src - dst : dst - src) >= 8) {
            // Steps of 8 bytes give the byte-by-byte result when source and destination are 8 or more apart.
            std::size_t i = 0;
            for (; i + 8 <= n; i += 8) std::memcpy(d + i, from + i, 8);
            for (; i < n; ++i) d[i] = from[i];
        } else {
            for (std::size_t i = 0; i < n; ++i) d[i] = from[i];
        }
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            w[dst] = w[src];
            dst = (dst + 1) & window_mask;
            src = (src + 1) & window_mask;
        }
    }
    window_pos = std::uint32_t((window_pos + n) & window_mask);
}

void Lzx::deliver(std::uint32_t from, std::uint8_t* out, std::size_t out_len) const {
    std::size_t first = std::min<std::size_t>(out_len, window.size() - from);
    std::memcpy(out, window.data() + from, first);
    std::memcpy(out + first, window.data(), out_len - first);
}

// Stops at the end of the frame or of the block, whichever comes first, and block() goes on from
// there. `delivered` tells block() that the frame was already copied out and must not be copied
// again.
bool Lzx::decode_compressed(LzxBits& bits, std::uint32_t frame_start, std::uint8_t* out, std::size_t out_len,
                            std::size_t& produced, bool& delivered) {
    while (produced < out_len && block_remaining > 0) {
        int sym = main_tree.decode(bits);
        if (sym < 0) return false;
        if (sym < 256) {
            window[window_pos] = std::uint8_t(sym);
            window_pos = (window_pos + 1) & window_mask;
            ++produced;
            --block_remaining;
            continue;
        }
        // Symbol 299 is 256 + 43: slot 5 and length 3 + 2 = 5. Slot 5 has base 6 and 1 extra bit,
        // so the offset is 4 or 5.
        unsigned s = unsigned(sym) - 256;
        unsigned slot = s >> 3;
        std::size_t len = s & 7;
        if (len == 7) {
            int extra = length_tree.decode(bits);
            if (extra < 0) return false;
            len += unsigned(extra);
        }
        len += 2;

        std::int32_t offset;
        if (slot == 0) {
            offset = R0;
        } else if (slot == 1) {
            std::swap(R0, R1);
            offset = R0;
        } else if (slot == 2) {
            // R1 stays in place: 10, 20, 30 become 30, 20, 10, whereas a new offset 40 would make
            // them 40, 10, 20.
            std::swap(R0, R2);
            offset = R0;
        } else {
            unsigned e = kSlots.extra_bits[slot];
            std::uint32_t value = kSlots.position_base[slot] - 2;
            if (block_type == kAligned && e >= 3) {
                // The aligned tree supplies the low 3 bits. Slot 10 has base 32 and 4 extra bits:
                // starting from 30, a plain bit of 1 adds 8 and tree symbol 5 makes the offset 43.
                value += bits.read(e - 3) << 3;
                int low = aligned_tree.decode(bits);
                if (low < 0) return false;
                value += unsigned(low);
            } else {
                value += bits.read(e);
            }
            offset = std::int32_t(value);
            R2 = R1;
            R1 = R0;
            R0 = offset;
        }

        // Bytes past the wanted output go to the window only; the frame is delivered before they land, so a
        // window no larger than the frame keeps the delivered bytes intact.
        std::size_t want = std::min(len, out_len - produced);
        copy_match(std::uint32_t(offset), want);
        produced += want;
        if (want < len) {
            deliver(frame_start, out, out_len);
            delivered = true;
            copy_match(std::uint32_t(offset), len - want);
        }
        // A match can run past the end of the block; the unsigned counter then stops at 0 instead
        // of wrapping.
        block_remaining -= std::uint32_t(std::min<std::size_t>(len, block_remaining));
    }
    return true;
}

// Turns absolute call targets back into relative ones. With e8_size 1000 at position 100, operand
// 300 becomes 200 and -50 becomes 950, while values outside -100..999 stay. An 0xE8 in the last 10
// bytes is left alone.
void Lzx::translate_e8(std::uint8_t* out, std::size_t out_len) const {
    if (e8_size == 0 || out_len <= 10 || frame_count >= kE8Frames) return;
    std::uint8_t* p = out;
    std::uint8_t* const end = out + out_len - 10;
    while (p < end) {
        p = static_cast<std::uint8_t*>(std::memchr(p, 0xE8, std::size_t(end - p)));
        if (!p) break;
        std::int64_t cur = std::int64_t(e8_pos) + (p - out);
        std::int64_t a = std::int32_t(le32(p + 1));
        if (a >= -cur && a < e8_size) {
            std::uint32_t v = std::uint32_t(a >= 0 ? a - cur : a + e8_size);
            p[1] = std::uint8_t(v);
            p[2] = std::uint8_t(v >> 8);
            p[3] = std::uint8_t(v >> 16);
            p[4] = std::uint8_t(v >> 24);
        }
        // Skips the operand, translated or not, so that an 0xE8 byte inside it isn't taken for
        // another opcode.
        p += 5;
    }
}

bool Lzx::block(const std::uint8_t* in, std::size_t in_len, std::uint8_t* out, std::size_t out_len) {
    if (out_len > window.size()) return false;
    LzxBits bits(in, in_len);
    if (!header_read) {
        if (bits.read(1)) {
            // The high half comes first; a statement of its own fixes the order, which two reads
            // in one expression would not.
            std::uint32_t hi = bits.read(16);
            e8_size = std::int32_t(hi << 16 | bits.read(16));
        }
        header_read = true;
    }

    const std::uint32_t frame_start = window_pos;
    // 0 suits a raw block left unfinished by the previous call, whose bytes go on at the start of
    // this input.
    std::size_t in_pos = 0;  // next raw byte of an uncompressed block
    std::size_t produced = 0;
    bool delivered = false;
    while (produced < out_len) {
        // An empty block just leads to the next header. Zero bits from beyond the input give type
        // 0, which is refused, so this can't go round forever.
        if (block_remaining == 0) {
            block_type = int(bits.read(3));
            std::uint32_t size = bits.read(16) << 8;
            size |= bits.read(8);
            block_remaining = size;
            odd_block = size & 1;
            if (block_type == kVerbatim || block_type == kAligned) {
                if (!read_trees(bits, block_type == kAligned)) return false;
            } else if (block_type == kUncompressed) {
                in_pos = bits.next_word_boundary();
                if (in_pos > in_len || in_len - in_pos < 12) return false;
                R0 = std::int32_t(le32(in + in_pos));
                R1 = std::int32_t(le32(in + in_pos + 4));
                R2 = std::int32_t(le32(in + in_pos + 8));
                in_pos += 12;
                bits.restart(in_pos);  // the bit input resumes after the offsets, also when the block is empty
            } else {
                return false;
            }
            continue;
        }
        if (block_type == kUncompressed) {
            std::size_t avail = in_pos < in_len ? in_len - in_pos : 0;
            std::size_t n = std::min({out_len - produced, std::size_t(block_remaining), avail});
            // The input ran out while the frame still wants bytes; going on would loop without
            // progress.
            if (n == 0) return false;
            copy_in(in + in_pos, n);
            in_pos += n;
            produced += n;
            block_remaining -= std::uint32_t(n);
            if (block_remaining == 0) {
                // An odd-sized raw block is followed by a pad byte: 5 bytes take up 6.
                if (odd_block) ++in_pos;
                bits.restart(in_pos);
            }
        } else if (!decode_compressed(bits, frame_start, out, out_len, produced, delivered)) {
            return false;
        }
    }
    if (!delivered) deliver(frame_start, out, out_len);
    translate_e8(out, out_len);
    // Counts every frame, translated or not, because positions run from the start of the stream.
    // The unsigned sum avoids signed overflow.
    e8_pos = std::int32_t(std::uint32_t(e8_pos) + std::uint32_t(out_len));
    ++frame_count;
    return true;
}

}  // namespace qelt::app
