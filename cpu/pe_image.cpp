/*
 * Decodes the headers of a PE file, lays its bytes out as a memory image and patches absolute
 * addresses when that image is not at its preferred base. The steps run in that order and share
 * the PeHeaders the first one fills. Header reads outside the file throw, while placing and
 * relocating clip or skip what does not fit. The relocation table is read from the placed image,
 * and a second pass would add the delta twice.
 */
#include "cpu/pe_image.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace qelt::cpu {
namespace {

constexpr u16 kMz = 0x5A4D;
constexpr u32 kPeSignature = 0x00004550;
constexpr u16 kMachineI386 = 0x14C;
constexpr u16 kMagicPe32 = 0x10B;
constexpr u16 kFileDll = 0x2000;
constexpr u32 kRelocHighLow = 3;

// Reads of the file; a field that does not lie wholly inside it is "PE: truncated".
struct FileReader {
  std::span<const u8> f;

  template <class T>
  T at(u64 off) const {
    if (off > f.size() || f.size() - off < sizeof(T)) throw std::runtime_error("PE: truncated");
    T v;
    std::memcpy(&v, f.data() + off, sizeof v);
    return v;
  }
  u16 u16_at(u64 off) const { return at<u16>(off); }
  u32 u32_at(u64 off) const { return at<u32>(off); }
};

template <class T>
T load(const u8* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

PeHeaders read_pe_headers(std::span<const u8> file) {
  const FileReader r{file};
  if (r.u16_at(0) != kMz) throw std::runtime_error("PE: no MZ");
  // Tested after the signature, so a short file of another kind is reported as "no MZ".
  if (file.size() < 0x40) throw std::runtime_error("PE: truncated");
  // Held in 64 bits so that adding field offsets to a huge value cannot wrap past the bounds
  // check.
  const u64 nt = r.u32_at(0x3C);
  if (r.u32_at(nt) != kPeSignature || r.u16_at(nt + 4) != kMachineI386) throw std::runtime_error("PE: not PE32 x86");
  if (r.u16_at(nt + 0x18) != kMagicPe32) throw std::runtime_error("PE: not PE32");

  PeHeaders h;
  h.is_dll = (r.u16_at(nt + 0x16) & kFileDll) != 0;
  h.entry_rva = r.u32_at(nt + 0x28);
  h.image_base = r.u32_at(nt + 0x34);
  h.size_of_image = r.u32_at(nt + 0x50);
  h.size_of_headers = r.u32_at(nt + 0x54);
  auto directory = [&](u64 off) { return PeDirectory{r.u32_at(nt + off), r.u32_at(nt + off + 4)}; };
  h.exports = directory(0x78);
  h.imports = directory(0x80);
  h.relocations = directory(0xA0);
  h.tls = directory(0xC0);

  const u16 count = r.u16_at(nt + 6);
  // The section table follows the optional header: nt 0x80 with a header size of 0xE0 gives 0x178.
  const u64 first = nt + 0x18 + r.u16_at(nt + 0x14);
  h.sections.reserve(count);
  for (u64 i = 0; i < count; ++i) {
    const u64 s = first + 40 * i;
    h.sections.push_back({r.u32_at(s + 0x0C), r.u32_at(s + 0x10), r.u32_at(s + 0x14)});
  }
  return h;
}

void place_pe_image(u8* image, u64 image_bytes, std::span<const u8> file, const PeHeaders& headers) {
  std::memcpy(image, file.data(), std::min<u64>({headers.size_of_headers, file.size(), image_bytes}));
  for (const PeSection& s : headers.sections) {
    // Besides skipping sections with nothing to copy, this keeps the subtractions below from
    // wrapping.
    if (s.raw_ptr >= file.size() || s.rva >= image_bytes) continue;
    const u64 n = std::min<u64>({s.raw_size, file.size() - s.raw_ptr, image_bytes - s.rva});
    std::memcpy(image + s.rva, file.data() + s.raw_ptr, n);
  }
}

void relocate_pe_image(u8* image, u64 image_bytes, const PeHeaders& headers, u32 delta) {
  const PeDirectory& dir = headers.relocations;
  for (u64 off = 0; off < dir.size;) {
    const u64 block = u64(dir.rva) + off;
    if (block + 8 > image_bytes) return;
    const u32 page = load<u32>(image + block);
    const u32 block_size = load<u32>(image + block + 4);
    // A block cannot be smaller than its own header, and a size of 0 would loop forever.
    if (block_size < 8) return;
    const u64 end = std::min<u64>(block + block_size, image_bytes);
    for (u64 e = block + 8; e + 2 <= end; e += 2) {
      const u16 entry = load<u16>(image + e);
      // The top four bits are the type, the rest the offset in the page: 0x3A10 patches page +
      // 0xA10.
      if (entry >> 12 != kRelocHighLow) continue;
      const u64 target = u64(page) + (entry & 0xFFF);
      if (target + 4 > image_bytes) continue;
      u32 v = load<u32>(image + target);
      v += delta;
      std::memcpy(image + target, &v, 4);
    }
    off += block_size;
  }
}

}  // namespace qelt::cpu
