/*
 * Turns bytes into an LZX stream cut into frames, giving the decoder tests input whose block
 * kinds, sizes and window are chosen by a plan. Bytes optionally go through call translation
 * first; then each compressed block is tokenized, its Huffman trees are built from the token
 * counts and written, and the tokens follow. The match history, repeat offsets and previous tree
 * lengths carry over from block to block, just as the decoder keeps them. Blocks and frames end
 * independently, so output is cut whenever the position reaches a frame's end, even inside a
 * block.
 */
#include "lzx_encoder.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <queue>

namespace qelt::app::test {

// Goes in from the highest bits down, at most 16 at a time. Between steps fewer than 16 bits are
// pending, so buf_ never holds more than 31. Bits of value above n are masked off.
void LzxBitWriter::bits(std::uint32_t value, unsigned n) {
    while (n > 0) {
        unsigned take = std::min(n, 16u);
        n -= take;
        std::uint32_t chunk = (value >> n) & ((1u << take) - 1);
        buf_ = buf_ << take | chunk;
        n_ += take;
        if (n_ >= 16) {
            std::uint32_t word = buf_ >> (n_ - 16);
            // The first bit written is the top bit of the word, yet the low byte of the word is
            // stored first.
            out_.push_back(std::uint8_t(word));
            out_.push_back(std::uint8_t(word >> 8));
            n_ -= 16;
            buf_ &= (1u << n_) - 1;
        }
    }
}

// Writes nothing when the output is aligned already; uncompressed() has to treat that case itself.
void LzxBitWriter::align16() {
    if (n_) bits(0, 16 - n_);
}

// Goes around buf_: bits still pending would come out after these bytes instead of before them.
void LzxBitWriter::raw(const std::uint8_t* p, std::size_t n) { out_.insert(out_.end(), p, p + n); }

std::vector<std::uint8_t> LzxBitWriter::take() {
    align16();
    return std::exchange(out_, {});
}

// Builds a Huffman tree, reads the code lengths off as leaf depths and, if one is too long,
// flattens the weights and starts again. The number of used symbols must not exceed 2^max_len, or
// no round can succeed.
std::vector<std::uint8_t> huffman_lengths(const std::vector<std::uint32_t>& freq, unsigned max_len) {
    const std::size_t n = freq.size();
    std::vector<std::uint64_t> f(freq.begin(), freq.end());
    // A single symbol would be the root, with depth 0 and so no code. Unused symbols, lowest
    // first, get weight 1 until two are in use: {0, 0, 5} becomes {1, 0, 5}.
    for (std::size_t i = 0, used = std::size_t(std::count_if(f.begin(), f.end(), [](auto v) { return v; }));
         used < 2 && i < n; ++i)
        if (!f[i]) f[i] = 1, ++used;
    for (;;) {
        struct Node {
            std::uint64_t weight;
            int parent;
        };
        std::vector<Node> nodes;
        std::vector<int> leaf(n, -1);
        using Item = std::pair<std::uint64_t, int>;
        // Smallest weight first, then the smallest node index, which makes the result the same on
        // every run.
        std::priority_queue<Item, std::vector<Item>, std::greater<>> heap;
        for (std::size_t s = 0; s < n; ++s) {
            if (!f[s]) continue;
            leaf[s] = int(nodes.size());
            nodes.push_back({f[s], -1});
            heap.push({f[s], leaf[s]});
        }
        while (heap.size() > 1) {
            auto a = heap.top();
            heap.pop();
            auto b = heap.top();
            heap.pop();
            int parent = int(nodes.size());
            nodes.push_back({a.first + b.first, -1});
            nodes[std::size_t(a.second)].parent = parent;
            nodes[std::size_t(b.second)].parent = parent;
            heap.push({a.first + b.first, parent});
        }
        std::vector<std::uint8_t> lengths(n, 0);
        unsigned deepest = 0;
        for (std::size_t s = 0; s < n; ++s) {
            if (leaf[s] < 0) continue;
            unsigned depth = 0;
            // The root is the one node that keeps parent -1, so the number of steps up to it is
            // the code length.
            for (int x = leaf[s]; nodes[std::size_t(x)].parent >= 0; x = nodes[std::size_t(x)].parent) ++depth;
            lengths[s] = std::uint8_t(depth);
            deepest = std::max(deepest, depth);
        }
        if (deepest <= max_len) return lengths;
        // Halving brings the weights closer together, and the minimum of 1 keeps each used symbol
        // in the tree. With max_len 2, weights 1, 1, 2, 4 give lengths 3, 3, 2, 1; halved to 1, 1,
        // 1, 2 they give 2, 2, 2, 2.
        for (auto& v : f)
            if (v) v = std::max<std::uint64_t>(1, v >> 1);
    }
}

namespace {

constexpr std::size_t kFrame = 32768;
// Length header 7 stands for 9 plus a length symbol of 0 to 248, which makes 257 the longest
// match.
constexpr unsigned kMaxMatch = 257;

// Offset slots: slot s covers 2^extra[s] formatted offsets from base[s] on. Slots 4 and 5 have one
// extra bit and start at 4 and 6; slot 6 has two and starts at 8.
struct Slots {
    std::array<unsigned, 64> extra{};
    std::array<std::uint32_t, 51> base{};
    Slots() {
        for (unsigned s = 0; s < 64; ++s) extra[s] = s < 4 ? 0 : s < 36 ? (s - 2) / 2 : 17;
        for (unsigned k = 0; k + 1 < 51; ++k) base[k + 1] = base[k] + (1u << extra[k]);
    }
};
const Slots kSlots;

// Valid for window_bits 15 to 21 only; the index is not checked.
unsigned slot_count(unsigned window_bits) {
    static constexpr unsigned kCounts[] = {30, 32, 34, 36, 38, 42, 50};
    return kCounts[window_bits - 15];
}

// Gives codes of equal length consecutive values in symbol order, which lets a decoder rebuild
// them from the lengths alone. Lengths {2, 1, 2} give the codes 10, 0 and 11. Lengths can go up to
// 17, the last index of the arrays.
std::vector<std::uint32_t> canonical_codes(const std::vector<std::uint8_t>& lengths) {
    std::array<std::uint32_t, 18> count{}, next{};
    for (auto l : lengths)
        if (l) ++count[l];
    for (unsigned k = 2; k < 18; ++k) next[k] = (next[k - 1] + count[k - 1]) * 2;
    std::vector<std::uint32_t> codes(lengths.size(), 0);
    for (std::size_t s = 0; s < lengths.size(); ++s)
        if (lengths[s]) codes[s] = next[lengths[s]]++;
    return codes;
}

struct Code {
    std::vector<std::uint8_t> lengths;
    std::vector<std::uint32_t> codes;
    // A symbol of length 0 writes no bits at all, so callers must have counted each symbol they
    // emit.
    void emit(LzxBitWriter& w, unsigned sym) const { w.bits(codes[sym], lengths[sym]); }
};

Code make_code(std::vector<std::uint8_t> lengths) {
    Code c{std::move(lengths), {}};
    c.codes = canonical_codes(c.lengths);
    return c;
}

// One literal or match. For a literal, main is the byte itself; for a match it is 256 + slot * 8 +
// length header. The bytes field tells how far the token moves the input position.
struct Token {
    std::uint16_t main;
    std::int16_t length_sym;  // -1: none
    std::uint8_t extra_bits;
    std::uint32_t extra;
    std::uint32_t bytes;
};

// Holds the state of a single stream. run() moves the frames out, so an object serves for one
// call, and the plan is kept by reference and must outlive it.
class Encoder {
public:
    Encoder(std::span<const std::uint8_t> input, const LzxPlan& plan)
        : plan_(plan),
          t_(input.begin(), input.end()),
          wsize_(1u << plan.window_bits),
          slots_(slot_count(plan.window_bits)),
          head_(1u << 16, -1),
          prev_(wsize_, -1),
          old_main_(256 + 8 * slots_, 0),
          old_len_(249, 0) {}

    std::vector<LzxFrame> run() {
        const std::size_t n = t_.size();
        // Has to come before any matching, because the decoder's window holds the translated
        // bytes.
        if (plan_.e8) translate();
        frame_end_ = std::min(kFrame, n);
        w_.bits(plan_.e8 ? 1 : 0, 1);
        if (plan_.e8) {
            w_.bits(std::uint32_t(n) >> 16, 16);
            w_.bits(std::uint32_t(n) & 0xFFFF, 16);
        }
        // The plan needs at least one block, and one with a size above 0, for the position to
        // advance. Sizes are written in 24 bits, so they must stay below 2^24.
        for (std::size_t b = 0; pos_ < n; ++b) {
            auto [kind, want] = plan_.blocks[b % plan_.blocks.size()];
            std::uint32_t size = std::uint32_t(std::min<std::size_t>(want, n - pos_));
            w_.bits(unsigned(kind), 3);
            w_.bits(size >> 8, 16);
            w_.bits(size & 0xFF, 8);
            if (kind == LzxBlock::uncompressed)
                uncompressed(size);
            else
                compressed(size, kind == LzxBlock::aligned);
        }
        return std::move(frames_);
    }

private:
    // Replaces the relative target after each 0xE8 byte by an absolute one, frame by frame. The
    // last ten bytes of a frame and everything after 32768 frames stay as they are, since the
    // decoder skips them too.
    void translate() {
        const std::int64_t size = std::int64_t(t_.size());
        for (std::size_t s = 0, f = 0; s < t_.size() && f < 32768; s += kFrame, ++f) {
            std::size_t len = std::min(kFrame, t_.size() - s);
            if (len <= 10) break;
            for (std::size_t i = 0; i < len - 10;) {
                std::uint8_t* p = &t_[s + i];
                if (*p != 0xE8) {
                    ++i;
                    continue;
                }
                std::int64_t cur = std::int64_t(s + i);
                std::int64_t rel = std::int32_t(p[1] | p[2] << 8 | p[3] << 16 | std::uint32_t(p[4]) << 24);
                std::int64_t a = rel;
                // With size 1000 and cur 100, rel 50 becomes 150. A rel of 950 would point past
                // the end and becomes -50, so that each value in range can be turned back. Values
                // outside both ranges stay unchanged.
                if (rel >= -cur && rel < size - cur)
                    a = rel + cur;
                else if (rel >= size - cur && rel < size)
                    a = rel - size;
                std::uint32_t v = std::uint32_t(a);
                for (int k = 0; k < 4; ++k) p[1 + k] = std::uint8_t(v >> (8 * k));
                // Steps over the operand, so that a 0xE8 inside it is not taken for another call.
                i += 5;
            }
        }
    }

    // Tests for equality, so no token or chunk may step over a frame end. take() pads to a whole
    // word, and the next frame starts on a fresh one.
    void cut_if_frame_end() {
        if (pos_ != frame_end_) return;
        frames_.push_back({w_.take(), std::uint16_t(frame_end_ - frame_start_)});
        frame_start_ = frame_end_;
        frame_end_ = std::min(frame_end_ + kFrame, t_.size());
    }

    void insert(std::size_t p) {
        // The hash needs three bytes, so the last two positions of the input are not entered.
        if (p + 2 >= t_.size()) return;
        unsigned h = hash(p);
        // Links to the former newest position before head_ is overwritten. The index wraps with
        // the window, so old links are replaced as the input moves on.
        prev_[p & (wsize_ - 1)] = head_[h];
        head_[h] = std::int64_t(p);
    }
    // The shift by 16 applies to the product only. Different bytes can share a hash, which is why
    // match_len() compares the bytes themselves.
    unsigned hash(std::size_t p) const {
        return (unsigned(t_[p]) << 8 ^ unsigned(t_[p + 1]) << 4 ^ unsigned(t_[p + 2]) * 2654435761u >> 16) &
               0xFFFF;
    }
    // The source may run into the bytes being matched; that is how a short pattern repeats itself
    // at a small offset.
    unsigned match_len(std::size_t p, std::size_t src, unsigned limit) const {
        unsigned l = 0;
        while (l < limit && t_[p + l] == t_[src + l]) ++l;
        return l;
    }

    void uncompressed(std::uint32_t size) {
        // The format wants 1 to 16 bits of padding here, so an aligned stream gets a full zero
        // word.
        if (w_.pending_bits() == 0)
            w_.bits(0, 16);
        else
            w_.align16();
        // The decoder reloads its three repeat offsets from these little-endian values.
        for (std::int32_t r : R_) {
            std::uint8_t b[4] = {std::uint8_t(r), std::uint8_t(r >> 8), std::uint8_t(r >> 16), std::uint8_t(r >> 24)};
            w_.raw(b, 4);
        }
        std::uint32_t left = size;
        while (left > 0) {
            std::size_t chunk = std::min<std::size_t>(left, frame_end_ - pos_);
            w_.raw(&t_[pos_], chunk);
            // Stored bytes enter the chains as well, so that later compressed blocks can refer to
            // them.
            for (std::size_t i = 0; i < chunk; ++i) insert(pos_ + i);
            pos_ += chunk;
            left -= std::uint32_t(chunk);
            // An odd block gets one padding byte, written before the cut so that it lies in the
            // same frame as the block's last byte.
            if (left == 0 && (size & 1)) {
                std::uint8_t pad = 0;
                w_.raw(&pad, 1);
            }
            cut_if_frame_end();
        }
    }

    // Updates R_ exactly as the decoder will, so it must be called once per match and in stream
    // order. len must be at least 2.
    Token match_token(unsigned len, std::uint32_t offset, int repeat) {
        unsigned slot;
        std::uint32_t extra = 0;
        if (repeat >= 0) {
            slot = unsigned(repeat);
            if (repeat == 1) std::swap(R_[0], R_[1]);
            if (repeat == 2) std::swap(R_[0], R_[2]);
        } else {
            // Adding 2 keeps slots 0 to 2 free for repeats. Offset 5 becomes 7, which lies in slot
            // 5 (6 and 7) with extra 1.
            std::uint32_t formatted = offset + 2;
            slot = unsigned(std::upper_bound(kSlots.base.begin(), kSlots.base.begin() + slots_, formatted) -
                            kSlots.base.begin() - 1);
            extra = formatted - kSlots.base[slot];
            R_[2] = R_[1];
            R_[1] = R_[0];
            R_[0] = std::int32_t(offset);
        }
        // Length 12 gives header 7 and length symbol 3; length 8 gives header 6 and no length
        // symbol.
        unsigned header = std::min(len - 2, 7u);
        Token t{std::uint16_t(256 + slot * 8 + header), std::int16_t(header == 7 ? int(len) - 9 : -1),
                std::uint8_t(slot >= 3 ? kSlots.extra[slot] : 0), extra, len};
        return t;
    }

    // Makes the tokens up to end and leaves pos_ there. History and R_ are advanced for good, so a
    // block can be tokenized only once.
    std::vector<Token> tokenize(std::size_t end) {
        std::vector<Token> tokens;
        while (pos_ < end) {
            // A match may cross neither the block end nor a frame end.
            std::size_t limit_end = std::min(end, (pos_ / kFrame + 1) * kFrame);
            unsigned limit = unsigned(std::min<std::size_t>(kMaxMatch, limit_end - pos_));
            unsigned best = 0;
            std::uint32_t best_off = 0;
            int repeat = -1;
            if (limit >= 2) {
                for (int r = 0; r < 3; ++r) {
                    std::int64_t off = R_[std::size_t(r)];
                    // Skips offsets that reach before the input or further back than the window
                    // allows.
                    if (off <= 0 || std::size_t(off) > pos_ || off > std::int64_t(wsize_) - 3) continue;
                    unsigned l = match_len(pos_, pos_ - std::size_t(off), limit);
                    if (l > best) best = l, best_off = std::uint32_t(off), repeat = r;
                }
            }
            if (limit >= 3 && pos_ + 2 < t_.size()) {
                std::int64_t cand = head_[hash(pos_)];
                for (unsigned depth = 0; cand >= 0 && depth < plan_.chain_depth; ++depth) {
                    std::size_t off = pos_ - std::size_t(cand);
                    if (off == 0 || off > wsize_ - 3) break;
                    unsigned l = match_len(pos_, std::size_t(cand), limit);
                    // A new offset costs extra bits, so it has to beat a repeat by two bytes:
                    // against a repeat of length 5 it needs 7.
                    if (l > best + (repeat >= 0 ? 1 : 0)) best = l, best_off = std::uint32_t(off), repeat = -1;
                    std::int64_t next = prev_[std::size_t(cand) & (wsize_ - 1)];
                    // Links must lead to older positions; anything else ends the walk.
                    if (next >= cand) break;
                    cand = next;
                }
            }
            if (repeat < 0)
                for (int r = 0; r < 3; ++r)
                    if (best_off && R_[std::size_t(r)] == std::int32_t(best_off)) repeat = r;
            // Two bytes are worth a match only when a repeat offset makes it cheap.
            if (best >= 3 || (best == 2 && repeat >= 0)) {
                tokens.push_back(match_token(best, best_off, repeat));
                for (unsigned i = 0; i < best; ++i) insert(pos_ + i);
                pos_ += best;
            } else {
                tokens.push_back({t_[pos_], -1, 0, 0, 1});
                insert(pos_);
                ++pos_;
            }
        }
        return tokens;
    }

    void compressed(std::uint32_t size, bool aligned) {
        const std::size_t start = pos_;
        std::vector<Token> tokens = tokenize(start + size);
        // Goes back to the block's start, because the frame cuts while emitting depend on pos_.
        pos_ = start;

        // The aligned-offset counts start at 1, so that all eight symbols get a code.
        std::vector<std::uint32_t> main_freq(old_main_.size(), 0), len_freq(249, 0), al_freq(8, 1);
        for (const auto& t : tokens) {
            ++main_freq[t.main];
            if (t.length_sym >= 0) ++len_freq[std::size_t(t.length_sym)];
            if (aligned && t.extra_bits >= 3) ++al_freq[t.extra & 7];
        }
        Code main = make_code(huffman_lengths(main_freq, 16));
        bool any_length = std::any_of(len_freq.begin(), len_freq.end(), [](auto v) { return v; });
        // Without length symbols the tree stays all zero; huffman_lengths() would give two unused
        // symbols a code.
        Code length = make_code(any_length ? huffman_lengths(len_freq, 16) : std::vector<std::uint8_t>(249, 0));
        Code al;
        if (aligned) {
            al = make_code(huffman_lengths(al_freq, 7));
            // Each length fits its 3 bits because it was limited to 7.
            for (auto l : al.lengths) w_.bits(l, 3);
        }
        // The main tree goes out in two parts, literals and matches, each behind its own pretree.
        lzx_write_lengths(w_, old_main_.data(), main.lengths.data(), 256, plan_.same_length_runs);
        lzx_write_lengths(w_, old_main_.data() + 256, main.lengths.data() + 256, old_main_.size() - 256,
                      plan_.same_length_runs);
        lzx_write_lengths(w_, old_len_.data(), length.lengths.data(), 249, plan_.same_length_runs);
        old_main_ = main.lengths;
        old_len_ = length.lengths;

        for (const auto& t : tokens) {
            main.emit(w_, t.main);
            if (t.length_sym >= 0) length.emit(w_, unsigned(t.length_sym));
            if (aligned && t.extra_bits >= 3) {
                // Only the low three bits go through the aligned tree: extra 45 in 6 bits is
                // written as 5 in 3 raw bits, then symbol 5.
                w_.bits(t.extra >> 3, t.extra_bits - 3u);
                al.emit(w_, t.extra & 7);
            } else {
                w_.bits(t.extra, t.extra_bits);
            }
            pos_ += t.bytes;
            cut_if_frame_end();
        }
    }

    const LzxPlan& plan_;
    std::vector<std::uint8_t> t_;
    // wsize_ and slots_ size the vectors below, so they have to be declared first.
    const std::uint32_t wsize_;
    const unsigned slots_;
    // head_ has the newest position for each hash, prev_ the one before it; -1 ends a chain.
    std::vector<std::int64_t> head_, prev_;
    std::vector<std::uint8_t> old_main_, old_len_;
    std::array<std::int32_t, 3> R_{1, 1, 1};
    LzxBitWriter w_;
    std::vector<LzxFrame> frames_;
    std::size_t pos_ = 0, frame_start_ = 0, frame_end_ = 0;
};

}  // namespace

// Collects the items first, because the pretree that codes them needs their counts and has to be
// written ahead of them.
void lzx_write_lengths(LzxBitWriter& w, const std::uint8_t* old_len, const std::uint8_t* new_len, std::size_t n,
                   bool same_runs) {
    struct Item {
        // A follow of 99 means that no second symbol comes after the item.
        unsigned sym, extra_bits, extra, follow;
    };
    // The step down from old to new modulo 17: 5 to 7 gives 15, and 0 to 1 gives 16.
    auto delta = [&](std::size_t x, unsigned v) { return (old_len[x] + 17u - v) % 17; };
    std::vector<Item> items;
    for (std::size_t x = 0; x < n;) {
        std::size_t run = 1;
        while (x + run < n && new_len[x + run] == new_len[x]) ++run;
        if (new_len[x] == 0 && run >= 20) {
            // What is left of a longer run is taken up by the next round: 60 zeros become a run of
            // 51 and one of 9.
            std::size_t take = std::min<std::size_t>(run, 51);
            items.push_back({18, 5, unsigned(take - 20), 99});
            x += take;
        } else if (new_len[x] == 0 && run >= 4) {
            std::size_t take = std::min<std::size_t>(run, 19);
            items.push_back({17, 4, unsigned(take - 4), 99});
            x += take;
        } else if (same_runs && run >= 4) {
            std::size_t take = std::min<std::size_t>(run, 5);
            // Only the first position's old length counts for the change; the new length then
            // holds for the whole run.
            items.push_back({19, 1, unsigned(take - 4), delta(x, new_len[x])});
            x += take;
        } else {
            items.push_back({delta(x, new_len[x]), 0, 0, 99});
            ++x;
        }
    }
    std::vector<std::uint32_t> freq(20, 0);
    for (const auto& it : items) {
        ++freq[it.sym];
        // The follow symbol is coded with the same pretree and has to be counted too.
        if (it.follow != 99) ++freq[it.follow];
    }
    // Each pretree length is stored in 4 bits, hence the limit of 15.
    Code pre = make_code(huffman_lengths(freq, 15));
    for (auto l : pre.lengths) w.bits(l, 4);
    for (const auto& it : items) {
        pre.emit(w, it.sym);
        w.bits(it.extra, it.extra_bits);
        if (it.follow != 99) pre.emit(w, it.follow);
    }
}

// An empty input gives no frames, as a frame is made only when bytes have been encoded.
std::vector<LzxFrame> lzx_encode(std::span<const std::uint8_t> input, const LzxPlan& plan) {
    return Encoder(input, plan).run();
}

}  // namespace qelt::app::test
