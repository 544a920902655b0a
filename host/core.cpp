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

std::string u16_to_utf8(const std::u16string& s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    u32 cp = s[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size()) cp = ((cp - 0xD800) << 10) + (u32(s[++i]) - 0xDC00) + 0x10000;
    if (cp <= 0x7F) {
      out += char(cp);
    } else if (cp <= 0x7FF) {
      out += char(0xC0 | cp >> 6);
      out += char(0x80 | (cp & 0x3F));
    } else if (cp <= 0xFFFF) {
      out += char(0xE0 | cp >> 12);
      out += char(0x80 | (cp >> 6 & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    } else {
      out += char(0xF0 | cp >> 18);
      out += char(0x80 | (cp >> 12 & 0x3F));
      out += char(0x80 | (cp >> 6 & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

std::u16string utf8_to_u16(const std::string& s) {
  std::u16string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    u8 lead = u8(s[i++]);
    if (lead < 0x80) {
      out += char16_t(lead);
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
    for (; more && i < s.size(); --more) cp = cp << 6 | (u8(s[i++]) & 0x3F);
    if (cp <= 0xFFFF) {
      out += char16_t(cp);
    } else {
      out += char16_t(0xD800 + ((cp - 0x10000) >> 10));
      out += char16_t(0xDC00 | (cp & 0x3FF));
    }
  }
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
