/*
 * Unpacks a chain of cabinets block by block and writes members to streams that the caller opens.
 * The path and tree forms of cab_extract wrap their files as positioned readers and pass them to
 * the first form, which runs one Extractor over the inputs in order. For each cabinet it parses
 * the tables, groups the members by folder and decodes the folders' blocks into out_, which
 * hand_out then cuts into members. A split block, the decoder state and an unfinished member stay
 * in the Extractor for the next cabinet, so inputs must come in chain order. The first error
 * message ends the run.
 */
#include "app/cab.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <utility>

#include "app/byte_order.h"
#include "app/lzx.h"

namespace qelt::app {
namespace {

constexpr std::size_t kHeaderSize = 36;
// An entry is 16 fixed bytes and a NUL-terminated name: 276 bytes leave room for 260 name bytes
// with the NUL, and 17 is an entry with an empty name.
constexpr std::size_t kFileEntryRequest = 276, kFileEntryMin = 17;
constexpr std::size_t kInputBuffer = 131136, kOutputBuffer = 32832;
constexpr std::uint32_t kMaxBlock = 32768;
constexpr std::size_t kHistory = 32768;
constexpr std::size_t kMaxJoinedInput = 0xFFFF;  // a block's input travels as a 16-bit count
constexpr unsigned kMszip = 1, kLzx = 3;
constexpr std::uint16_t kFromPrevious = 0xFFFD, kToNext = 0xFFFE, kPreviousAndNext = 0xFFFF;
constexpr std::uint8_t kFlagPrevious = 1, kFlagNext = 2, kFlagReserve = 4;

struct Member {
    std::string name;
    std::uint32_t size = 0;
    std::uint32_t offset = 0;
    std::uint16_t folder = 0;
};

struct FolderEntry {
    std::uint32_t first_block = 0;
    std::uint16_t blocks = 0;
    std::uint16_t type = 0;
};

bool continues_previous(std::uint16_t folder) { return folder == kFromPrevious || folder == kPreviousAndNext; }

// The member being written: its stream (null when dropped), size and the count written so far.
struct Output {
    bool active = false;
    // Set for a member begun in an earlier cabinet. hand_out then ignores offset, because the pass
    // counts from 0 again in this cabinet.
    bool continuation = false;
    // Owned by the slot that holds it. Moves between current_ and carried_ use std::exchange,
    // which empties the source, so the stream is closed once.
    std::FILE* stream = nullptr;
    std::uint32_t size = 0;
    std::uint32_t written = 0;
    std::uint32_t offset = 0;
    std::string name;

    void discard() {
        if (stream) std::fclose(stream);
        *this = Output{};
    }
};

// The members of one folder in file-table order, and how far the folder has got in this cabinet.
struct FolderPass {
    const std::vector<const Member*>& members;
    std::size_t next = 0;
    std::uint64_t produced = 0;
};

// Owns one descriptor; a move leaves -1 behind, so vector elements can be relocated without a
// double close.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd& operator=(Fd&&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// State of one cab_extract call. Every stream still open when it ends is closed.
class Extractor {
public:
    explicit Extractor(const CabCallbacks& callbacks)
        : cb_(callbacks), in_(kInputBuffer, 0), out_(kOutputBuffer, 0) {}
    ~Extractor() {
        current_.discard();
        carried_.discard();
        if (zlib_ready_) inflateEnd(&zs_);
    }
    Extractor(const Extractor&) = delete;
    Extractor& operator=(const Extractor&) = delete;

    std::string cabinet(const CabInput& input);
    void finish() { carried_.discard(); }

private:
    std::string folder(const CabInput& input, unsigned k, unsigned folder_count, const FolderEntry& entry,
                       const std::vector<const Member*>& members, unsigned block_reserve);
    std::string inflate_block(const CabInput& input, unsigned k, unsigned i, std::size_t in_len,
                              std::uint32_t out_len);
    std::string hand_out(FolderPass& pass, std::size_t n);
    void take(const Member& m);
    std::string complete(Output& o);
    std::string end_folder(FolderPass& pass);

    const CabCallbacks& cb_;
    std::vector<std::uint8_t> in_;
    std::vector<std::uint8_t> out_;
    std::array<std::uint8_t, kHistory> history_{};
    std::size_t history_len_ = 0;
    std::size_t pending_ = 0;  // bytes of a split block at the start of in_
    // Set when a folder ends in a split block or an unfinished member. Folder 0 of the next
    // cabinet then keeps history_, pending_ and lzx_ instead of starting afresh.
    bool carry_ = false;
    Output current_;
    Output carried_;
    std::uint64_t progress_ = 0;
    std::unique_ptr<Lzx> lzx_;
    unsigned lzx_bits_ = 0;
    z_stream zs_{};
    bool zlib_ready_ = false;
};

std::size_t read_at(const CabInput& input, void* dst, std::size_t len, std::uint64_t offset) {
    auto* p = static_cast<std::uint8_t*>(dst);
    std::size_t got = 0;
    // A reader may return less than asked, so reads repeat until len bytes are there or one gives
    // 0. Callers detect truncation by a count below len.
    while (got < len && input.read) {
        std::size_t n = input.read(p + got, len - got, offset + got);
        if (n == 0) break;
        got += std::min(n, len - got);
    }
    return got;
}

// Moves pos past the next NUL; false when the input ends first.
bool skip_string(const CabInput& input, std::uint64_t& pos) {
    std::uint8_t chunk[256];
    for (;;) {
        std::size_t got = read_at(input, chunk, sizeof chunk, pos);
        if (got == 0) return false;
        if (auto* nul = static_cast<std::uint8_t*>(std::memchr(chunk, 0, got))) {
            // With pos at 40 and the NUL at chunk[10], pos becomes 51, the first byte after the
            // string.
            pos += std::uint64_t(nul - chunk) + 1;
            return true;
        }
        pos += got;
    }
}

std::string Extractor::cabinet(const CabInput& input) {
    std::uint8_t h[kHeaderSize];
    if (read_at(input, h, sizeof h, 0) < sizeof h || std::memcmp(h, "MSCF", 4) != 0)
        return "not a cabinet: " + input.name;
    const std::uint32_t first_file = le32(h + 16);
    const unsigned folder_count = le16(h + 26);
    const unsigned file_count = le16(h + 28);
    const std::uint8_t flags = h[30];

    std::uint64_t pos = kHeaderSize;
    unsigned folder_reserve = 0, block_reserve = 0;
    if (flags & kFlagReserve) {
        std::uint8_t r[4];
        if (read_at(input, r, sizeof r, kHeaderSize) < sizeof r) return "truncated header";
        // The three reserve sizes fill 4 bytes after the 36-byte header, and the header's own
        // reserve follows: 20 reserved bytes put the next field at 60. The other two widen each
        // folder entry and each block header.
        pos = 40 + std::uint64_t(le16(r));
        folder_reserve = r[2];
        block_reserve = r[3];
    }
    // Each neighbouring cabinet brings two strings, so both flags mean four to skip before the
    // folder table.
    const int strings = (flags & kFlagPrevious ? 2 : 0) + (flags & kFlagNext ? 2 : 0);
    for (int s = 0; s < strings; ++s)
        if (!skip_string(input, pos)) return "truncated header";

    std::vector<FolderEntry> folders(folder_count);
    for (auto& f : folders) {
        std::uint8_t e[8];
        if (read_at(input, e, sizeof e, pos) < sizeof e) return "truncated folder table";
        f = {le32(e), le16(e + 4), le16(e + 6)};
        // The whole folder table is checked before decoding starts, so an unsupported method in a
        // later folder stops this cabinet before it writes a member.
        const unsigned method = f.type & 0xF;
        if (method != kMszip && method != kLzx) return "unsupported cabinet compression";
        pos += 8 + folder_reserve;
    }

    // Sized once and never resized, since by_folder keeps pointers to the elements.
    std::vector<Member> members(file_count);
    pos = first_file;
    for (auto& m : members) {
        std::uint8_t e[kFileEntryRequest];
        std::size_t got = read_at(input, e, sizeof e, pos);
        if (got < kFileEntryMin) return "truncated file table";
        const auto* name = reinterpret_cast<const char*>(e + 16);
        // Near the end of the input fewer than 276 bytes may arrive, so the search is bounded by
        // what was read. A 5-byte name moves pos on by 22.
        std::size_t name_len = strnlen(name, got - 16);
        m = {std::string(name, name_len), le32(e), le32(e + 4), le16(e + 8)};
        pos += 16 + name_len + 1;
    }

    std::vector<std::vector<const Member*>> by_folder(folder_count);
    for (const auto& m : members) {
        // A member continued from the previous cabinet belongs to the first folder, one that only
        // goes on into the next to the last. With no folders the latter gives -1, hence the signed
        // type; members with an index out of range are left out.
        long index = continues_previous(m.folder) ? 0 : m.folder == kToNext ? long(folder_count) - 1 : m.folder;
        if (index >= 0 && index < long(folder_count)) by_folder[std::size_t(index)].push_back(&m);
    }

    for (unsigned k = 0; k < folder_count; ++k) {
        std::string err = folder(input, k, folder_count, folders[k], by_folder[k], block_reserve);
        if (!err.empty()) return err;
    }
    return {};
}

std::string Extractor::folder(const CabInput& input, unsigned k, unsigned folder_count, const FolderEntry& entry,
                              const std::vector<const Member*>& members, unsigned block_reserve) {
    // Only folder 0 can go on from the previous cabinet. Any other folder must not see old history
    // or a leftover partial block.
    const bool continued = k == 0 && carry_;
    if (!continued) {
        history_len_ = 0;
        pending_ = 0;
    }
    carry_ = false;

    const unsigned method = entry.type & 0xF;
    if (method == kLzx) {
        // The window size sits in bits 8 to 12: type 0x1503 gives method 3 and 21 bits, a 2 MiB
        // window.
        const unsigned bits = (entry.type >> 8) & 0x1F;
        if (bits < 15 || bits > 21) return "unsupported LZX window";
        // A folder continued from the previous cabinet goes on with that cabinet's decoder.
        if (!continued || !lzx_ || lzx_bits_ != bits) {
            lzx_ = std::make_unique<Lzx>(bits);
            lzx_bits_ = bits;
        }
    } else {
        lzx_.reset();
    }

    FolderPass pass{members};
    const std::size_t header_len = 8 + block_reserve;
    std::uint64_t block_pos = entry.first_block;
    for (unsigned i = 0; i < entry.blocks; ++i) {
        // block_reserve comes from a single byte, so 8 + 255 covers the longest header.
        std::uint8_t h[8 + 255];
        if (read_at(input, h, header_len, block_pos) < header_len) return "truncated data block";
        const std::size_t csize = le16(h + 4);
        const std::uint32_t usize = le16(h + 6);
        // Keeps the next read inside in_ and the decoded block inside out_. A pending part of
        // 40000 bytes followed by 30000 more is refused, since 70000 exceeds the 16-bit count.
        if (usize > kMaxBlock || pending_ + csize > kMaxJoinedInput) return "bad data block";
        if (read_at(input, in_.data() + pending_, csize, block_pos + header_len) < csize)
            return "truncated data block";
        progress_ += header_len + csize;
        block_pos += header_len + csize;
        const std::size_t in_len = pending_ + csize;

        // An uncompressed size of 0 marks the first part of a block whose rest opens the next
        // cabinet, so it may only be the last block of the last folder. The bytes stay at the
        // start of in_, and the next read lands behind them.
        if (usize == 0) {
            if (i + 1 != entry.blocks || k + 1 != folder_count) return "unexpected split data block";
            pending_ = in_len;
            carry_ = true;
            continue;
        }
        if (method == kMszip) {
            std::string err = inflate_block(input, k, i, in_len, usize);
            if (!err.empty()) return err;
        } else if (!lzx_->block(in_.data(), in_len, out_.data(), usize)) {
            return "LZX decode failed in " + input.name + " block " + std::to_string(i);
        }
        pending_ = 0;

        std::string err = hand_out(pass, usize);
        if (!err.empty()) return err;
        // Advanced only after hand_out, which needs the position where this block starts.
        pass.produced += usize;
        if (cb_.progress && !cb_.progress(progress_)) return "cancelled";
    }
    std::string err = end_folder(pass);
    // The decoder is kept only for a folder that goes on. end_folder has to run first because it
    // may set carry_.
    if (!carry_) lzx_.reset();
    return err;
}

std::string Extractor::inflate_block(const CabInput& input, unsigned k, unsigned i, std::size_t in_len,
                                     std::uint32_t out_len) {
    if (in_len < 2 || in_[0] != 'C' || in_[1] != 'K')
        return "bad MSZIP signature in " + input.name + " folder " + std::to_string(k) + " block " +
               std::to_string(i);
    if (!zlib_ready_) {
        // Each block holds a raw deflate stream of its own after the CK bytes; the negative window
        // value tells zlib to expect no header.
        if (inflateInit2(&zs_, -15) != Z_OK) return "zlib init";
        zlib_ready_ = true;
    } else if (inflateReset(&zs_) != Z_OK) {
        return "zlib init";
    }
    // A reset drops zlib's window, so the folder's earlier output is supplied again for matches
    // that reach back into previous blocks.
    if (history_len_ && inflateSetDictionary(&zs_, history_.data(), uInt(history_len_)) != Z_OK)
        return "inflate failed";
    zs_.next_in = in_.data() + 2;
    zs_.avail_in = uInt(in_len - 2);
    zs_.next_out = out_.data();
    zs_.avail_out = out_len;
    const int r = inflate(&zs_, Z_FINISH);
    // Success means the output is filled exactly. Z_OK and Z_BUF_ERROR pass because zlib can stop
    // at the full buffer before it has seen the end of the stream.
    if ((r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR) || zs_.avail_out != 0) return "inflate failed";

    // Drops the oldest bytes so that old and new together fit 32768. With 32768 held and 10000
    // new, 22768 are kept and move down by 10000; the ranges overlap, hence memmove. A full block
    // keeps none.
    const std::size_t keep = std::min(history_len_, kHistory - out_len);
    std::memmove(history_.data(), history_.data() + history_len_ - keep, keep);
    std::memcpy(history_.data() + keep, out_.data(), out_len);
    history_len_ = keep + out_len;
    return {};
}

// Makes m the member in progress: a continuation takes over what the previous cabinet carried.
void Extractor::take(const Member& m) {
    // Called only while current_ is inactive, so assigning to it can't lose an open stream.
    if (continues_previous(m.folder)) {
        if (carried_.active) {
            current_ = std::exchange(carried_, Output{});
        } else {
            current_ = Output{};
            current_.size = m.size;
            current_.name = m.name;
        }
        current_.continuation = true;
    } else {
        current_ = Output{};
        current_.stream = cb_.open ? cb_.open(m.name, m.size) : nullptr;
        current_.size = m.size;
        current_.offset = m.offset;
        current_.name = m.name;
    }
    current_.active = true;
}

std::string Extractor::complete(Output& o) {
    // The slot is emptied before the close, so the destructor can't close the stream again. fclose
    // flushes buffered data and may be the first call to report a full disk.
    std::FILE* f = std::exchange(o.stream, nullptr);
    std::string name = std::move(o.name);
    o = Output{};
    if (f && std::fclose(f) != 0) return "cannot write " + name;
    return {};
}

std::string Extractor::hand_out(FolderPass& pass, std::size_t n) {
    std::size_t p = 0;
    while (p < n) {
        if (!current_.active) {
            if (pass.next == pass.members.size()) break;
            take(*pass.members[pass.next++]);
        }
        // Skips data in front of the member. With 32768 bytes produced and offset 40000, writing
        // starts at byte 7232 of this block. If the member starts in a later block, this one is
        // skipped whole and current_ waits, already open.
        if (!current_.continuation && pass.produced + p < current_.offset) {
            p = std::size_t(std::min<std::uint64_t>(n, current_.offset - pass.produced));
            if (p == n) break;
        }
        // An empty member gives w = 0 and is completed at once without using up data.
        const std::size_t w = std::min<std::size_t>(n - p, current_.size - current_.written);
        if (w && current_.stream && std::fwrite(out_.data() + p, 1, w, current_.stream) != w)
            return "cannot write " + current_.name;
        current_.written += std::uint32_t(w);
        p += w;
        if (current_.written == current_.size) {
            std::string err = complete(current_);
            if (!err.empty()) return err;
        }
    }
    return {};
}

std::string Extractor::end_folder(FolderPass& pass) {
    // The data ran out inside a member, so it waits in carried_ for its continuation entry. One
    // still waiting there from before is closed first, or its stream would be lost.
    if (current_.active && current_.written < current_.size) {
        carried_.discard();
        carried_ = std::exchange(current_, Output{});
        carry_ = true;
        return {};
    }
    // Still active here means an empty member whose offset lies at or past the end of the data.
    if (current_.active) {
        std::string err = complete(current_);
        if (!err.empty()) return err;
    }
    // hand_out takes members only while bytes remain, so empty ones at the end of the table are
    // opened and closed here.
    while (pass.next < pass.members.size() && pass.members[pass.next]->size == 0) {
        take(*pass.members[pass.next++]);
        std::string err = complete(current_);
        if (!err.empty()) return err;
    }
    return {};
}

}  // namespace

std::string cab_extract(const std::vector<CabInput>& inputs, const CabCallbacks& callbacks) {
    Extractor run(callbacks);
    for (const auto& input : inputs) {
        std::string err = run.cabinet(input);
        if (!err.empty()) return err;
    }
    run.finish();
    return {};
}

std::string cab_extract(const std::vector<std::string>& paths, const CabCallbacks& callbacks) {
    // The readers below hold bare descriptors; fds keeps them open until the extraction returns
    // and closes them on an early return too.
    std::vector<Fd> fds;
    fds.reserve(paths.size());
    for (const auto& path : paths) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return "cannot open " + path;
        fds.emplace_back(fd);
    }
    std::vector<CabInput> inputs;
    inputs.reserve(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const int fd = fds[i].get();
        inputs.push_back({paths[i], [fd](void* dst, std::size_t len, std::uint64_t offset) -> std::size_t {
                              ssize_t r = ::pread(fd, dst, len, off_t(offset));
                              return r < 0 ? 0 : std::size_t(r);
                          }});
    }
    return cab_extract(inputs, callbacks);
}

std::string cab_extract(const plat::DiscTree& tree, const std::vector<std::string>& paths, const CabCallbacks& callbacks) {
    std::vector<std::unique_ptr<plat::DiscFile>> files;
    files.reserve(paths.size());
    for (const auto& path : paths) {
        files.push_back(tree.open(path));
        if (!files.back()) return "cannot open " + tree.display(path);
    }
    std::vector<CabInput> inputs;
    inputs.reserve(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const plat::DiscFile* file = files[i].get();
        inputs.push_back({tree.display(paths[i]), [file](void* dst, std::size_t len, std::uint64_t offset) {
                              return file->read(dst, len, offset);
                          }});
    }
    return cab_extract(inputs, callbacks);
}

std::uint64_t cab_total_size(const std::vector<std::string>& paths) {
    std::uint64_t total = 0;
    for (const auto& path : paths) {
        struct stat st;
        if (::stat(path.c_str(), &st) == 0) total += std::uint64_t(st.st_size);
    }
    return total;
}

std::uint64_t cab_total_size(const plat::DiscTree& tree, const std::vector<std::string>& paths) {
    std::uint64_t total = 0;
    for (const auto& path : paths) total += tree.stat(path).size;
    return total;
}

}  // namespace qelt::app
