#include "host/core.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "host/kernel32/k32_thread.h"  // the complete HostThread for ~Host
#include "plat/time.h"

namespace qelt::host {

Host* g_host = nullptr;
std::mutex g_logmu;
double g_time_scale = 1.0;
void (*g_before_exit)() = nullptr;

Host::Host() = default;
Host::~Host() = default;

u32 Host::new_handle(std::shared_ptr<KObj> obj) {
  std::lock_guard lock(handles_mu);
  u32 h = next_handle;
  next_handle += 4;
  handles[h] = std::move(obj);
  return h;
}

std::shared_ptr<KObj> Host::get(u32 handle) {
  std::lock_guard lock(handles_mu);
  auto it = handles.find(handle);
  return it == handles.end() ? nullptr : it->second;
}

bool Host::close(u32 handle) {
  std::lock_guard lock(handles_mu);
  return handles.erase(handle) != 0;
}

void logf(const char* fmt, ...) {
  std::lock_guard lock(g_logmu);
  va_list args;
  va_start(args, fmt);
  std::vfprintf(stderr, fmt, args);
  va_end(args);
  std::fputc('\n', stderr);
}

u64 qpc_real() { return plat::mono_ns() / 100; }

u64 qpc_now() {
  static const u64 t0 = qpc_real();
  u64 now = qpc_real();
  if (g_time_scale == 1.0) return now;
  return t0 + u64(g_time_scale * double(now - t0));
}

std::string a2s(u32 addr) {
  if (!addr) return {};
  return std::string(reinterpret_cast<const char*>(g_host->base + addr));
}

std::u16string w2s(u32 addr) {
  std::u16string s;
  if (!addr) return s;
  for (u64 a = addr;; a += 2) {
    char16_t unit;
    std::memcpy(&unit, g_host->base + a, 2);
    if (!unit) return s;
    s += unit;
  }
}

namespace {

// The bytes of the sequence a UTF-8 byte leads: 1 below 0x80, 2 for 0xC0 to 0xDF, 3 for 0xE0 to 0xEF and 4
// for every other byte (stray continuation bytes included); the value bits it gives; and the mask of the
// sequence's continuation bytes in a little-endian word of its first four bytes.
constexpr std::array<u8, 256> kSequenceBytes = [] {
  std::array<u8, 256> t{};
  for (u32 b = 0; b < 256; ++b) t[b] = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : 4;
  return t;
}();
constexpr u32 kLeadBits[5] = {0, 0x7F, 0x1F, 0x0F, 0x07};
constexpr u32 kContinuations[5] = {0, 0, 0xFF00, 0xFFFF00, 0xFFFFFF00};
constexpr u32 kLeadPrefix[5] = {0, 0, 0xC0, 0xE0, 0xF0};

bool has_zero_byte(u32 w) { return ((w - 0x01010101) & ~w & 0x80808080) != 0; }

// One pass of the decoder; it writes only when kWrite is set.
template <bool kWrite>
size_t decode_utf8(const u8* s, size_t n, u8* out) {
  size_t units = 0;
  size_t i = 0;
  while (i < n) {
    // Without branches on the data while five bytes are left: the sequence is taken from a word of four,
    // and the second unit of a pair is always stored, since a unit of the rest of the text follows it.
    if (i + 5 <= n) {
      u32 w;
      std::memcpy(&w, s + i, 4);
      const u32 len = kSequenceBytes[w & 0xFF];
      if (!has_zero_byte(w | ~kContinuations[len])) {
        const u32 cp = ((w & kLeadBits[len]) << 18 | (w >> 8 & 0x3F) << 12 | (w >> 16 & 0x3F) << 6 |
                        (w >> 24 & 0x3F)) >> (24 - 6 * len);
        const bool pair = cp > 0xFFFF;
        if constexpr (kWrite) {
          put_unit(out + 2 * units, pair ? 0xD800 + ((cp - 0x10000) >> 10) : cp);
          put_unit(out + 2 * units + 2, 0xDC00 | (cp & 0x3FF));
        }
        units += 1 + pair;
        i += len;
        continue;
      }
    }
    const u8 lead = s[i++];
    size_t more = kSequenceBytes[lead] - 1;
    u32 cp = lead & kLeadBits[more + 1];
    // A zero byte ends the sequence as the end of the range does, and stays a character of its own.
    for (; more && i < n && s[i] != 0; --more) cp = cp << 6 | (s[i++] & 0x3F);
    if (cp <= 0xFFFF) {
      if constexpr (kWrite) put_unit(out + 2 * units, cp);
      units += 1;
    } else {
      if constexpr (kWrite) {
        put_unit(out + 2 * units, 0xD800 + ((cp - 0x10000) >> 10));
        put_unit(out + 2 * units + 2, 0xDC00 | (cp & 0x3FF));
      }
      units += 2;
    }
  }
  return units;
}

// One pass of the encoder; it writes only when kWrite is set.
template <bool kWrite>
size_t encode_utf8(const u8* s, size_t n, u8* out) {
  size_t bytes = 0;
  for (size_t i = 0; i < n;) {
    u32 cp = unit_at(s + 2 * i);
    // A high surrogate takes any next unit but a zero, which stays a character of its own.
    bool pair = false;
    if (i + 1 < n) {
      const u32 next = unit_at(s + 2 * (i + 1));
      pair = cp - 0xD800 < 0x400 && next != 0;
      cp = pair ? ((cp - 0xD800) << 10) + (next - 0xDC00) + 0x10000 : cp;
    }
    i += 1 + pair;
    const u32 len = 1 + (cp >= 0x80) + (cp >= 0x800) + (cp >= 0x10000);
    // The lead byte, then the continuation bytes of the four-byte layout that the length keeps.
    const u32 tail = (0x80 | (cp >> 12 & 0x3F)) | (0x80 | (cp >> 6 & 0x3F)) << 8 | (0x80 | (cp & 0x3F)) << 16;
    const u32 w = (kLeadPrefix[len] | cp >> (6 * (len - 1))) | (tail >> (8 * (4 - len))) << 8;
    if constexpr (kWrite) {
      // While three units are left, their bytes follow, so the whole word may be stored.
      if (i + 3 <= n) {
        std::memcpy(out + bytes, &w, 4);
      } else {
        for (u32 k = 0; k < len; ++k) out[bytes + k] = u8(w >> (8 * k));
      }
    }
    bytes += len;
  }
  return bytes;
}

}  // namespace

size_t utf8_to_u16(const void* src, size_t n, void* out) {
  const u8* s = static_cast<const u8*>(src);
  return out ? decode_utf8<true>(s, n, static_cast<u8*>(out)) : decode_utf8<false>(s, n, nullptr);
}

size_t u16_to_utf8(const void* src, size_t n, void* out) {
  const u8* s = static_cast<const u8*>(src);
  return out ? encode_utf8<true>(s, n, static_cast<u8*>(out)) : encode_utf8<false>(s, n, nullptr);
}

std::string u16_to_utf8(const std::u16string& s) {
  std::string out(u16_to_utf8(s.data(), s.size(), nullptr), '\0');
  u16_to_utf8(s.data(), s.size(), out.data());
  return out;
}

std::u16string utf8_to_u16(const std::string& s) {
  std::u16string out(utf8_to_u16(s.data(), s.size(), nullptr), u'\0');
  utf8_to_u16(s.data(), s.size(), out.data());
  return out;
}

int utf8_sequence(std::string_view s, size_t at) {
  const u8 lead = u8(s[at]);
  if (lead < 0x80) return 1;
  // The range of the second byte by lead byte; every later byte is 80..BF.
  u8 lo = 0x80, hi = 0xBF;
  int len;
  if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3;
    if (lead == 0xE0) lo = 0xA0;  // below: overlong
    if (lead == 0xED) hi = 0x9F;  // above: surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4;
    if (lead == 0xF0) lo = 0x90;  // below: overlong
    if (lead == 0xF4) hi = 0x8F;  // above: beyond U+10FFFF
  } else {
    return -1;  // a continuation byte, C0, C1 or F5..FF
  }
  for (int i = 1; i < len; ++i) {
    if (at + i >= s.size()) return -i;
    const u8 b = u8(s[at + i]);
    if (b < lo || b > hi) return -i;
    lo = 0x80;
    hi = 0xBF;
  }
  return len;
}

std::string utf8_scrub(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t kept = 0;  // start of the well-formed run not yet copied
  for (size_t i = 0; i < s.size();) {
    const int n = utf8_sequence(s, i);
    if (n > 0) {
      i += size_t(n);
      continue;
    }
    out.append(s, kept, i - kept);
    out += kReplacementChar;
    i += size_t(-n);
    kept = i;
  }
  out.append(s, kept);
  return out;
}

u32 put_cstr(u32 addr, u32 cap, const std::string& s) {
  if (u64(s.size()) + 1 > cap) return u32(s.size() + 1);
  std::memcpy(g_host->base + addr, s.c_str(), s.size() + 1);
  return u32(s.size());
}

u32 put_wstr(u32 addr, u32 cap, const std::u16string& s) {
  if (u64(s.size()) + 1 > cap) return u32(s.size() + 1);
  std::memcpy(g_host->base + addr, s.c_str(), 2 * (s.size() + 1));
  return u32(s.size());
}

void terminate_process(int code) {
  static std::atomic<bool> exiting_with_zero{false};
  if (code == 0 && !exiting_with_zero.exchange(true) && g_before_exit) g_before_exit();
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(code);
}

}  // namespace qelt::host
