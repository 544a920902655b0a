// The headers of a 32-bit x86 PE image file, read with every field checked to lie inside the file.
#pragma once
#include <span>
#include <vector>

#include "recomp/types.h"

namespace qelt::cpu {

struct PeDirectory {
  u32 rva = 0;
  u32 size = 0;
};

struct PeSection {
  u32 rva;       // VirtualAddress
  u32 raw_size;  // SizeOfRawData
  u32 raw_ptr;   // PointerToRawData
};

struct PeHeaders {
  bool is_dll = false;
  u32 entry_rva = 0;
  u32 image_base = 0;
  u32 size_of_image = 0;
  u32 size_of_headers = 0;
  PeDirectory exports, imports, relocations, tls;
  std::vector<PeSection> sections;
};

// Throws std::runtime_error "PE: truncated", "PE: no MZ", "PE: not PE32 x86" or "PE: not PE32".
PeHeaders read_pe_headers(std::span<const u8> file);

// Copies the headers and the sections' file bytes into the image at host address image, which holds
// headers.size_of_image bytes (rounded to whole pages); what lies outside the file or the image is left alone.
void place_pe_image(u8* image, u64 image_bytes, std::span<const u8> file, const PeHeaders& headers);

// Adds delta to every HIGHLOW target of the relocation directory of the image at host address image.
void relocate_pe_image(u8* image, u64 image_bytes, const PeHeaders& headers, u32 delta);

}  // namespace qelt::cpu
