#include "host/core.h"

#include <unistd.h>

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

// One pass of the decoder; it writes only when kWrite is set.
template <bool kWrite>
size_t decode_utf8(const u8* s, size_t n, u8* out) {
  size_t units = 0;
  auto put = [&](u32 unit) {
    if constexpr (kWrite) put_unit(out + 2 * units, unit);
    ++units;
  };
  for (size_t i = 0; i < n;) {
    const u8 lead = s[i++];
    if (lead < 0x80) {
      put(lead);
      continue;
    }
    size_t more = 3;
    u32 cp = lead & 0x07;
    if ((lead & 0xE0) == 0xC0) {
      more = 1;
      cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      more = 2;
      cp = lead & 0x0F;
    }
    // A zero byte ends the sequence as the end of the range does, and stays a character of its own.
    for (; more && i < n && s[i] != 0; --more) cp = cp << 6 | (s[i++] & 0x3F);
    if (cp <= 0xFFFF) {
      put(cp);
    } else {
      put(0xD800 + ((cp - 0x10000) >> 10));
      put(0xDC00 | (cp & 0x3FF));
    }
  }
  return units;
}

// One pass of the encoder; it writes only when kWrite is set.
template <bool kWrite>
size_t encode_utf8(const u8* s, size_t n, u8* out) {
  size_t bytes = 0;
  auto put = [&](u32 byte) {
    if constexpr (kWrite) out[bytes] = u8(byte);
    ++bytes;
  };
  for (size_t i = 0; i < n; ++i) {
    u32 cp = unit_at(s + 2 * i);
    if (cp < 0x80) {
      put(cp);
      continue;
    }
    // A high surrogate takes any next unit but a zero, which stays a character of its own.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n)
      if (const u32 next = unit_at(s + 2 * (i + 1)); next != 0) {
        cp = ((cp - 0xD800) << 10) + (next - 0xDC00) + 0x10000;
        ++i;
      }
    if (cp <= 0x7FF) {
      put(0xC0 | cp >> 6);
    } else if (cp <= 0xFFFF) {
      put(0xE0 | cp >> 12);
      put(0x80 | (cp >> 6 & 0x3F));
    } else {
      put(0xF0 | cp >> 18);
      put(0x80 | (cp >> 12 & 0x3F));
      put(0x80 | (cp >> 6 & 0x3F));
    }
    put(0x80 | (cp & 0x3F));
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
