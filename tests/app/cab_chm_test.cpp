// A second, independent LZX encoder: the compressed section of a help file written by chmcmd, whose reset
// intervals are re-framed as cabinet folders (one data block per 32768-byte frame).
#include <gtest/gtest.h>

#include <fstream>

#include "cab_fixture.h"

namespace qelt::app::test {
namespace {

struct ChmEntry {
    std::uint64_t section = 0, offset = 0, length = 0;
};

// The constructor walks the whole directory once and fills entries; after that section0 is a plain
// cut from the bytes in d_. Offsets are not checked against the file size here, so the input has
// to be a complete help file such as the one chmcmd has just written.
class Chm {
public:
    explicit Chm(std::string bytes) : d_(std::move(bytes)) {
        const std::uint64_t dir = u64(0x48), content = u64(0x58);
        const std::uint32_t chunk = u32(dir + 0x10), chunks = u32(dir + 0x2C);
        for (std::uint32_t c = 0; c < chunks; ++c) {
            std::size_t base = dir + 0x54 + std::size_t(c) * chunk;
            // Chunks lie back to back from dir + 0x54. Those with another signature hold no file
            // entries in this layout and are passed over.
            if (d_.compare(base, 4, "PMGL") != 0) continue;
            // Entries start after the 20-byte chunk header. The number at base + 4 counts the
            // bytes at the chunk's tail that are not entries: a 4096-byte chunk with 256 there is
            // read up to base + 3840.
            std::size_t p = base + 20, end = base + chunk - u32(base + 4);
            while (p < end) {
                std::size_t n = std::size_t(encint(p));
                std::string name = d_.substr(p, n);
                p += n;
                ChmEntry e;
                // Each encint call moves p past what it read, so these three reads have to stay
                // separate statements in this order.
                e.section = encint(p);
                e.offset = encint(p);
                e.length = encint(p);
                entries[name] = e;
            }
        }
        content_ = content;
    }
    // Right only for entries whose section is 0, because the offset is taken as a plain position
    // after content_. A name that is not in the directory makes at() throw, which fails the test.
    std::string section0(const std::string& name) const {
        const ChmEntry& e = entries.at(name);
        return d_.substr(std::size_t(content_ + e.offset), std::size_t(e.length));
    }
    std::map<std::string, ChmEntry> entries;

private:
    std::uint64_t u64(std::size_t at) const { return u32(at) | std::uint64_t(u32(at + 4)) << 32; }
    std::uint32_t u32(std::size_t at) const {
        // Going through uint8_t keeps a char of 0x80 or more from being sign-extended into the
        // upper bytes.
        auto b = [&](std::size_t i) { return std::uint32_t(std::uint8_t(d_[at + i])); };
        return b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
    }
    // Reads seven bits per byte, highest group first, until a byte has its top bit clear: 0x81
    // 0x48 gives 1 * 128 + 72 = 200. Leaves p on the byte after the number.
    std::uint64_t encint(std::size_t& p) const {
        std::uint64_t v = 0;
        for (;;) {
            std::uint8_t c = std::uint8_t(d_[p++]);
            v = v << 7 | (c & 0x7F);
            if (!(c & 0x80)) return v;
        }
    }
    std::string d_;
    std::uint64_t content_ = 0;
};

std::uint64_t le(const std::string& s, std::size_t at, int bytes) {
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | std::uint8_t(s[at + std::size_t(i)]);
    return v;
}

TEST(ChmLzx, ReframedHelpFileDecodesLikeCabextract) {
    TempDir src;
    std::map<std::string, std::string> pages;
    for (int i = 0; i < 3; ++i) {
        std::string name = "page" + std::to_string(i) + ".html";
        auto text = sample_data(150000, std::uint32_t(40 + i));
        // Only the page's own tags remain as markup. The cleaned text goes into pages, so the
        // final comparison is against exactly what was written to disk.
        for (auto& c : text) c = std::uint8_t(c < 32 || c > 126 ? ' ' : c == '<' || c == '>' || c == '&' ? '.' : c);
        pages[name] = "<html><body>" + as_string(text) + "</body></html>";
        std::ofstream(src / name, std::ios::binary) << pages[name];
    }
    // The stream is a temporary that closes at the end of the statement, so the project is
    // completely on disk before chmcmd starts.
    std::ofstream(src / "p.hhp") << "[OPTIONS]\nCompiled file=out.chm\nDefault topic=page0.html\nTitle=t\n\n"
                                    "[FILES]\npage0.html\npage1.html\npage2.html\n";
    ASSERT_EQ(run_tool({"chmcmd", "p.hhp"}, src.path), 0);

    Chm chm(read_file(src / "out.chm"));
    const std::string prefix = "::DataSpace/Storage/MSCompressed/";
    const std::string control = chm.section0(prefix + "ControlData");
    const std::string resets = chm.section0(
        prefix + "Transform/{7FC28940-9D31-11D0-9B27-00A0C91E9C7C}/InstanceData/ResetTable");
    const std::string content = chm.section0(prefix + "Content");
    ASSERT_EQ(control.substr(4, 4), "LZXC");
    ASSERT_EQ(le(control, 8, 4), 2u) << "control data version";
    const std::size_t frames_per_reset = std::size_t(le(control, 12, 4));
    // The control data gives the window in units of 32768 bytes: a value of 2 means 65536 bytes,
    // and the loop stops at 16 bits.
    unsigned window_bits = 15;
    while ((1ull << window_bits) < le(control, 16, 4) * 32768) ++window_bits;
    const std::size_t entries = std::size_t(le(resets, 4, 4)), table = std::size_t(le(resets, 12, 4));
    const std::uint64_t total = le(resets, 16, 8);
    // Rounds up, so a short tail counts as a frame: 32769 bytes make two.
    const std::size_t frames = std::size_t((total + 32767) / 32768);
    ASSERT_GE(entries, frames);
    ASSERT_GE(frames, 2 * frames_per_reset) << "want more than one reset interval";

    // Each reset interval is a fresh LZX stream: one folder, one member.
    CabLayout layout;
    for (std::size_t f = 0; f < frames; f += frames_per_reset) {
        CabFolder folder{lzx_type(window_bits), {}};
        std::uint32_t size = 0;
        for (std::size_t g = f; g < std::min(frames, f + frames_per_reset); ++g) {
            std::size_t from = std::size_t(le(resets, table + 8 * g, 8));
            // A frame's compressed bytes end where the next one starts. The last table entry has
            // no successor and runs to the end of the content.
            std::size_t to = g + 1 < entries ? std::size_t(le(resets, table + 8 * (g + 1), 8)) : content.size();
            // Every frame but the last holds 32768 bytes; with a total of 100000 the fourth holds
            // 100000 - 98304 = 1696.
            std::uint16_t n = std::uint16_t(std::min<std::uint64_t>(32768, total - g * 32768));
            folder.blocks.push_back({std::vector<std::uint8_t>(content.begin() + std::ptrdiff_t(from),
                                                               content.begin() + std::ptrdiff_t(to)),
                                     n});
            size += n;
        }
        // folders.size() is still the index of the folder about to be added, so the member has to
        // be pushed before the folder.
        layout.files.push_back({"part" + std::to_string(layout.folders.size()), size, 0,
                                std::uint16_t(layout.folders.size())});
        layout.folders.push_back(std::move(folder));
    }
    TempDir dir;
    write_file(dir / "chm.cab", write_cab(layout));
    MemberSink sink;
    ASSERT_EQ(cab_extract(std::vector<std::string>{dir / "chm.cab"}, sink.callbacks()), "");
    // cabextract refuses the stream's short last frame, so it is compared on the whole frames before it.
    const std::string last = "part" + std::to_string(layout.folders.size() - 1);
    layout.folders.back().blocks.pop_back();
    layout.files.back().size = std::uint32_t(layout.folders.back().blocks.size() * 32768);
    write_file(dir / "whole_frames.cab", write_cab(layout));
    auto peer = cabextract(dir / "whole_frames.cab");
    ASSERT_EQ(peer.status, 0);
    auto whole = sink.files;
    whole[last].resize(layout.files.back().size);
    EXPECT_TRUE(whole == peer.files) << describe(whole) << "vs " << describe(peer.files);

    std::string stream;
    // Uses sink.files, not the trimmed copy in whole, because the pages may reach into the short
    // last frame. Joined in folder order, the parts give back the section that the directory
    // offsets count in.
    for (std::size_t k = 0; k < layout.folders.size(); ++k) stream += sink.files["part" + std::to_string(k)];
    ASSERT_EQ(stream.size(), total);
    for (const auto& [name, text] : pages) {
        const ChmEntry& e = chm.entries.at("/" + name);
        EXPECT_EQ(e.section, 1u);
        EXPECT_TRUE(stream.compare(std::size_t(e.offset), std::size_t(e.length), text) == 0) << name;
    }
}

}  // namespace
}  // namespace qelt::app::test
