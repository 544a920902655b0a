// Code pages, locale texts, character types, case mapping and string comparison for one fixed identity,
// United States English. Code page 65001 is real UTF-8, every other code page maps each byte to the unit of
// the same value. Classes and case are those of the "C" locale, from fixed tables. No function here keeps
// state or sets the last error.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "cpu/thread.h"
#include "host/core.h"
#include "host/def.h"
#include "host/kernel32/k32_misc.h"
#include "plat/ascii.h"
#include "plat/guest_window.h"
#include "recomp/guest_mem.h"

namespace qelt::host {
namespace {

constexpr u32 kAnsiCodePage = 1252;
constexpr u32 kOemCodePage = 437;
constexpr u32 kLocale = 1033;  // user, system and thread locale, user and system language
constexpr u32 kUtf8 = 65001;

constexpr u32 kLocaleReturnNumber = 0x20000000;
constexpr u32 kLcmapLowercase = 0x100;
constexpr u32 kLcmapUppercase = 0x200;
constexpr u32 kNormIgnoreCase = 0x1;
constexpr u32 kLessThan = 1, kEqual = 2, kGreaterThan = 3;  // CompareString results

struct LocaleText {
  u32 key;
  std::string_view text;
};
constexpr LocaleText kLocaleTexts[] = {
    {1, "0409"}, {2, "English (United States)"}, {3, "English"}, {4, "United States"}, {14, "."}, {15, ","},
    {16, "3;0"}, {20, "$"}, {21, "USD"}, {26, "2"}, {27, "1"}, {0x1001, "ENU"}, {0x1002, "USA"},
    {0x1004, "1252"}, {0x1009, "437"},
};

// The text of an LCTYPE, keyed by its low 16 bits; "0" for every key the table lacks.
std::string_view locale_text(u32 lctype) {
  for (const LocaleText& t : kLocaleTexts)
    if (t.key == (lctype & 0xFFFF)) return t.text;
  return "0";
}

// CT_CTYPE1 bits.
enum : u16 {
  kUpper = 0x1,
  kLower = 0x2,
  kDigit = 0x4,
  kSpace = 0x8,
  kPunct = 0x10,
  kCntrl = 0x20,
  kBlank = 0x40,
  kXdigit = 0x80,
  kAlpha = 0x100,
};

// The character-type words of the "C" locale's characters 0 to 127; every other unit has none.
constexpr std::array<u16, 128> kCtype1 = [] {
  std::array<u16, 128> t{};
  for (u32 c = 0; c < 128; ++c) {
    u16 w = 0;
    if (c >= 'A' && c <= 'Z') w |= kUpper | kAlpha;
    if (c >= 'a' && c <= 'z') w |= kLower | kAlpha;
    if (c >= '0' && c <= '9') w |= kDigit | kXdigit;
    if ((c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')) w |= kXdigit;
    if ((c >= 9 && c <= 13) || c == ' ') w |= kSpace;
    if (c == '\t' || c == ' ') w |= kBlank;
    if (c < 32 || c == 127) w |= kCntrl;
    if ((c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126))
      w |= kPunct;
    t[c] = w;
  }
  return t;
}();

u16 ctype1(u32 unit) { return unit < kCtype1.size() ? kCtype1[unit] : 0; }

// The characters (bytes, or 16-bit units when kUnit is 2) of a text argument: a length of 0 or more as it
// stands, a negative one up to the first zero, counted in when with_zero is set. Empty when the text runs
// past the guest window.
template <unsigned kUnit>
std::optional<u64> text_length(u32 addr, i32 len, bool with_zero) {
  const u64 room = (plat::kGuestWindowSize - addr) / kUnit;
  if (len >= 0) {
    if (u64(len) > room) return std::nullopt;
    return u64(len);
  }
  const u8* p = guest(addr);
  u64 n = 0;
  if constexpr (kUnit == 1) {
    const void* zero = std::memchr(p, 0, room);
    if (!zero) return std::nullopt;
    n = u64(static_cast<const u8*>(zero) - p);
  } else {
    while (n < room && unit_at(p + 2 * n) != 0) ++n;
    if (n == room) return std::nullopt;
  }
  return n + (with_zero ? 1 : 0);
}

// The source bytes to read: guest memory itself, or a copy of it when the destination overlaps it, so that
// the result is that of converting the source as it was.
const u8* unaliased(u32 src, u64 src_bytes, u32 dst, u64 dst_bytes, std::vector<u8>& copy) {
  const u8* s = guest(src);
  if (src < dst + dst_bytes && dst < src + src_bytes) {
    copy.assign(s, s + src_bytes);
    return copy.data();
  }
  return s;
}

// MultiByteToWideChar; size in units.
u32 multibyte_to_wide(u32 cp, u32 src, i32 len, u32 dst, u32 size) {
  const std::optional<u64> n = text_length<1>(src, len, true);
  if (!n) return 0;
  const u64 count = cp == kUtf8 ? utf8_to_u16(guest(src), *n, nullptr) : *n;
  if (size == 0) return u32(count);
  if (size < count || count == 0 || !in_guest_window(dst, 2 * count)) return 0;
  std::vector<u8> copy;
  const u8* s = unaliased(src, *n, dst, 2 * count, copy);
  u8* out = guest(dst);
  if (cp == kUtf8) {
    utf8_to_u16(s, *n, out);
  } else {
    for (u64 i = 0; i < *n; ++i) put_unit(out + 2 * i, s[i]);
  }
  return u32(count);
}

// WideCharToMultiByte; size in bytes. The used-default flag is always 0; the default character is never
// used, a unit without a byte becomes the question mark.
u32 wide_to_multibyte(cpu::Thread& t, u32 cp, u32 src, i32 len, u32 dst, u32 size, u32 used_default) {
  const std::optional<u64> n = text_length<2>(src, len, true);
  if (!n) return 0;
  const u64 count = cp == kUtf8 ? u16_to_utf8(guest(src), *n, nullptr) : *n;
  const bool writes = size != 0 && size >= count && count != 0;
  if (writes && !in_guest_window(dst, count)) return 0;
  if (used_default) recomp::st32(t.ctx, used_default, 0);
  if (size == 0) return u32(count);
  if (!writes) return 0;
  std::vector<u8> copy;
  const u8* s = unaliased(src, 2 * *n, dst, count, copy);
  u8* out = guest(dst);
  if (cp == kUtf8) {
    u16_to_utf8(s, *n, out);
  } else {
    for (u64 i = 0; i < *n; ++i) {
      const u32 unit = unit_at(s + 2 * i);
      out[i] = unit < 256 ? u8(unit) : u8('?');
    }
  }
  return u32(count);
}

// GetStringTypeA and GetStringTypeW: one character-type word per character, the terminator not counted.
template <unsigned kUnit>
u32 string_type(u32 src, i32 len, u32 types) {
  const std::optional<u64> n = text_length<kUnit>(src, len, false);
  if (!n || !in_guest_window(types, 2 * *n)) return 0;
  std::vector<u8> copy;
  const u8* s = unaliased(src, kUnit * *n, types, 2 * *n, copy);
  u8* out = guest(types);
  for (u64 i = 0; i < *n; ++i) put_unit(out + 2 * i, ctype1(kUnit == 1 ? s[i] : unit_at(s + 2 * i)));
  return 1;
}

// LCMapStringA and LCMapStringW: a lower-cased, upper-cased or plain copy, the terminator counted in.
template <unsigned kUnit>
u32 map_string(u32 flags, u32 src, i32 len, u32 dst, u32 size) {
  const std::optional<u64> n = text_length<kUnit>(src, len, true);
  if (!n) return 0;
  if (size == 0) return u32(*n);
  if (*n > size || *n == 0 || !in_guest_window(dst, kUnit * *n)) return 0;
  unsigned (*map)(unsigned) = flags & kLcmapLowercase   ? plat::ascii_to_lower
                              : flags & kLcmapUppercase ? plat::ascii_to_upper
                                                        : [](unsigned c) { return c; };
  std::vector<u8> copy;
  const u8* s = unaliased(src, kUnit * *n, dst, kUnit * *n, copy);
  u8* out = guest(dst);
  for (u64 i = 0; i < *n; ++i) {
    if constexpr (kUnit == 1)
      out[i] = u8(map(s[i]));
    else
      put_unit(out + 2 * i, map(unit_at(s + 2 * i)));
  }
  return u32(*n);
}

// The bytes of p[0, n) before its first zero.
u64 bytes_before_zero(const u8* p, u64 n) {
  const void* zero = std::memchr(p, 0, n);
  return zero ? u64(static_cast<const u8*>(zero) - p) : n;
}

// CompareStringA and CompareStringW: by unsigned character value, ASCII case folded with NORM_IGNORECASE,
// the shorter string less when it is a prefix of the other. The A form with NORM_IGNORECASE stops at a zero
// byte, as strcasecmp does, but never reads past a count.
template <unsigned kUnit>
u32 compare_strings(u32 flags, u32 a, i32 len_a, u32 b, i32 len_b) {
  std::optional<u64> na = text_length<kUnit>(a, len_a, false);
  std::optional<u64> nb = text_length<kUnit>(b, len_b, false);
  if (!na || !nb) return 0;
  const u8* pa = guest(a);
  const u8* pb = guest(b);
  const bool fold = flags & kNormIgnoreCase;
  if (kUnit == 1 && fold) {
    na = bytes_before_zero(pa, *na);
    nb = bytes_before_zero(pb, *nb);
  }
  auto at = [fold](const u8* p, u64 i) {
    const u32 c = kUnit == 1 ? p[i] : unit_at(p + 2 * i);
    return fold ? plat::ascii_to_lower(c) : c;
  };
  const u64 common = std::min(*na, *nb);
  for (u64 i = 0; i < common; ++i) {
    const u32 ca = at(pa, i), cb = at(pb, i);
    if (ca != cb) return ca < cb ? kLessThan : kGreaterThan;
  }
  return *na < *nb ? kLessThan : *na > *nb ? kGreaterThan : kEqual;
}

// GetLocaleInfoA and GetLocaleInfoW; size in bytes or units, the result counts the terminator.
template <unsigned kUnit>
u32 locale_info(u32 lctype, u32 buf, u32 size) {
  const std::string_view text = locale_text(lctype);
  constexpr u32 kNumberSize = 4 / kUnit;
  if (lctype & kLocaleReturnNumber) {
    if (buf && size >= kNumberSize) {
      if (!in_guest_window(buf, 4)) return 0;
      const u32 value = u32(std::atoi(std::string(text).c_str()));
      std::memcpy(guest(buf), &value, 4);
    }
    return kNumberSize;
  }
  const u32 needed = u32(text.size() + 1);
  if (size < needed) return needed;
  if (!in_guest_window(buf, kUnit * needed)) return 0;
  if constexpr (kUnit == 1)
    put_cstr(buf, size, std::string(text));
  else
    put_wstr(buf, size, utf8_to_u16(std::string(text)));
  return needed;
}

// GetCPInfo: one byte per character but in UTF-8, the question mark as the default character, no lead
// bytes.
void cp_info(u32 cp, u32 info) {
  u8* p = guest(info);
  std::memset(p, 0, 20);
  const u32 max_char_size = cp == kUtf8 ? 4 : 1;
  std::memcpy(p, &max_char_size, 4);
  p[4] = '?';
}

}  // namespace

void def_locale_functions() {
  const char* k32 = "kernel32.dll";
  using cpu::Thread;
  using uint = unsigned;
  def(k32, "GetACP", [](Thread&) { return kAnsiCodePage; });
  def(k32, "GetOEMCP", [](Thread&) { return kOemCodePage; });
  def(k32, "GetUserDefaultLCID", [](Thread&) { return kLocale; });
  def(k32, "GetSystemDefaultLCID", [](Thread&) { return kLocale; });
  def(k32, "GetUserDefaultLangID", [](Thread&) { return kLocale; });
  def(k32, "GetSystemDefaultLangID", [](Thread&) { return kLocale; });
  def(k32, "GetThreadLocale", [](Thread&) { return kLocale; });
  def(k32, "IsValidLocale", [](Thread&, uint, uint) { return 1u; });
  def(k32, "IsValidCodePage", [](Thread&, uint) { return 1u; });
  def(k32, "IsDBCSLeadByte", [](Thread&, uint) { return 0u; });
  def(k32, "IsDBCSLeadByteEx", [](Thread&, uint, uint) { return 0u; });
  // The one locale is never offered to the callback.
  def(k32, "EnumSystemLocalesA", [](Thread&, uint, uint) { return 1u; });
  def(k32, "GetCPInfo", [](Thread&, uint cp, uint info) {
    cp_info(cp, info);
    return 1u;
  });
  def(k32, "GetLocaleInfoA", [](Thread&, uint, uint lctype, uint buf, uint size) {
    return locale_info<1>(lctype, buf, size);
  });
  def(k32, "GetLocaleInfoW", [](Thread&, uint, uint lctype, uint buf, uint size) {
    return locale_info<2>(lctype, buf, size);
  });
  def(k32, "MultiByteToWideChar", [](Thread&, uint cp, uint, uint src, uint len, uint dst, uint size) {
    return multibyte_to_wide(cp, src, i32(len), dst, size);
  });
  def(k32, "WideCharToMultiByte",
      [](Thread& t, uint cp, uint, uint src, uint len, uint dst, uint size, uint, uint used_default) {
        return wide_to_multibyte(t, cp, src, i32(len), dst, size, used_default);
      });
  def(k32, "GetStringTypeW", [](Thread&, uint, uint src, uint len, uint types) {
    return string_type<2>(src, i32(len), types);
  });
  def(k32, "GetStringTypeA", [](Thread&, uint, uint, uint src, uint len, uint types) {
    return string_type<1>(src, i32(len), types);
  });
  def(k32, "LCMapStringW", [](Thread&, uint, uint flags, uint src, uint len, uint dst, uint size) {
    return map_string<2>(flags, src, i32(len), dst, size);
  });
  def(k32, "LCMapStringA", [](Thread&, uint, uint flags, uint src, uint len, uint dst, uint size) {
    return map_string<1>(flags, src, i32(len), dst, size);
  });
  def(k32, "CompareStringW", [](Thread&, uint, uint flags, uint a, uint len_a, uint b, uint len_b) {
    return compare_strings<2>(flags, a, i32(len_a), b, i32(len_b));
  });
  def(k32, "CompareStringA", [](Thread&, uint, uint flags, uint a, uint len_a, uint b, uint len_b) {
    return compare_strings<1>(flags, a, i32(len_a), b, i32(len_b));
  });
}

}  // namespace qelt::host
