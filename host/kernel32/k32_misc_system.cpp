// The process environment and system information of kernel32: system folders, the command line, startup
// information, the empty environment, the version, processor features and the computer name; pointer
// encoding, debugging, the string helpers, MulDiv and the console, whose input side reads nothing.
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "cpu/thread.h"
#include "host/core.h"
#include "host/def.h"
#include "host/kernel32/k32_mem.h"
#include "host/kernel32/k32_misc.h"
#include "host/win_error.h"
#include "recomp/guest_mem.h"

namespace qelt::host {
namespace {

using cpu::Thread;
using uint = unsigned;

constexpr const char* k32 = "kernel32.dll";
constexpr const char* kSystemFolder = "C:\\Windows\\System32";
constexpr const char* kWindowsFolder = "C:\\Windows";
constexpr const char* kComputerName = "DUREZAVE";
constexpr u32 kPackedVersion = 0x1DB10106;  // major 6, minor 1, build 7601 in the high half
constexpr u32 kMajorVersion = 6;
constexpr u32 kMinorVersion = 1;
constexpr u32 kBuildNumber = 7601;
constexpr u32 kPlatformWin32Nt = 2;
constexpr u32 kVersionInfoExSize = 156;  // OSVERSIONINFOEXA, with the service-pack numbers at 148 and 150
constexpr u32 kStartupInfoSize = 68;
constexpr u32 kEnvironmentBlockSize = 0x1000;
constexpr u32 kConsoleCodePage = 437;
constexpr size_t kConsoleChunkUnits = 2048;  // UTF-16 units converted per write

u8* at(u32 addr) { return g_host->base + addr; }

// The address a cache holds, made by make() on the first call. Racing first calls may each make one: the
// first published is every caller's, the others stay unused. A failed make (0) publishes nothing.
template <class Make>
u32 cached(std::atomic<u32>& cache, Make make) {
  if (u32 known = cache.load(std::memory_order_acquire)) return known;
  const u32 made = make();
  if (made == 0) return 0;
  u32 published = 0;
  return cache.compare_exchange_strong(published, made, std::memory_order_acq_rel) ? made : published;
}

// A UTF-16 copy of text, zero unit included, in a range of its own.
u32 wide_copy(const std::string& text) {
  const std::u16string units = utf8_to_u16(text);
  const size_t bytes = (units.size() + 1) * 2;
  const u32 addr = g_host->valloc(0, bytes, false, cpu::kPageSize);
  if (addr != 0) std::memcpy(at(addr), units.c_str(), bytes);
  return addr;
}

// An empty environment block: one zero-filled page.
u32 environment_block() { return g_host->valloc(0, kEnvironmentBlockSize, false, cpu::kPageSize); }

// OSVERSIONINFOA, OSVERSIONINFOEXA and OSVERSIONINFOW: the numbers and an empty service-pack text; the
// service-pack numbers only in the extended ANSI form. Nothing else is touched.
uint get_version_ex(Thread& t, u32 info, bool wide) {
  recomp::st32(t.ctx, info + 4, kMajorVersion);
  recomp::st32(t.ctx, info + 8, kMinorVersion);
  recomp::st32(t.ctx, info + 12, kBuildNumber);
  recomp::st32(t.ctx, info + 16, kPlatformWin32Nt);
  if (wide) {
    recomp::st16(t.ctx, info + 20, 0);
    return 1;
  }
  recomp::st8(t.ctx, info + 20, 0);
  if (recomp::ld32(t.ctx, info) >= kVersionInfoExSize) {
    recomp::st16(t.ctx, info + 148, 1);
    recomp::st16(t.ctx, info + 150, 0);
  }
  return 1;
}

bool processor_feature(u32 feature) {
  switch (feature) {
    case 3:   // PF_MMX_INSTRUCTIONS_AVAILABLE
    case 6:   // PF_XMMI_INSTRUCTIONS_AVAILABLE (SSE)
    case 7:   // PF_3DNOW_INSTRUCTIONS_AVAILABLE
    case 10:  // PF_XMMI64_INSTRUCTIONS_AVAILABLE (SSE2)
    case 13:  // PF_SSE3_INSTRUCTIONS_AVAILABLE
      return true;
    default:
      return false;
  }
}

// strncpy of count - 1 bytes and a zero at count - 1; the source is read no further than the window's end.
uint lstrcpyn(Thread& t, u32 dst, u32 src, u32 count) {
  if (count == 0) return dst;
  if (!in_guest_window(dst, count)) {
    set_last_error(t, ERROR_NOACCESS);
    return 0;
  }
  const u32 room = count - 1;
  const size_t len = strnlen(reinterpret_cast<const char*>(at(src)),
                             std::min<u64>(room, plat::kGuestWindowSize - src));
  std::memmove(at(dst), at(src), len);
  std::memset(at(dst) + len, 0, room - len + 1);
  return dst;
}

// The rounded quotient of the 64-bit product, truncated to 32 bits; -1 for a zero denominator.
uint mul_div(u32 number, u32 numerator, u32 denominator) {
  const i64 c = i32(denominator);
  if (c == 0) return 0xFFFFFFFF;
  const i64 product = i64(i32(number)) * i32(numerator);
  return u32((product + c / 2) / c);
}

// Writes bytes to standard error as they are: the console is the host's.
void to_console(const void* bytes, size_t n) {
  std::fwrite(bytes, 1, n, stderr);
  std::fflush(stderr);
}

uint write_console_a(Thread& t, u32 text, u32 count, u32 written) {
  if (!in_guest_window(text, count)) {
    set_last_error(t, ERROR_NOACCESS);
    return 0;
  }
  to_console(at(text), count);
  if (written) recomp::st32(t.ctx, written, count);
  return 1;
}

// UTF-16 units converted to UTF-8 a chunk at a time; a chunk never ends between the halves of a pair.
uint write_console_w(Thread& t, u32 text, u32 count, u32 written) {
  if (!in_guest_window(text, 2 * u64(count))) {
    set_last_error(t, ERROR_NOACCESS);
    return 0;
  }
  std::u16string units;
  for (size_t done = 0; done < count;) {
    size_t n = std::min<size_t>(kConsoleChunkUnits, count - done);
    units.resize(n);
    std::memcpy(units.data(), at(text + u32(2 * done)), 2 * n);
    if (done + n < count && units.back() >= 0xD800 && units.back() <= 0xDBFF) {
      units.push_back(recomp::ld16(t.ctx, text + u32(2 * (done + n))));
      ++n;
    }
    const std::string utf8 = u16_to_utf8(units);
    to_console(utf8.data(), utf8.size());
    done += n;
  }
  if (written) recomp::st32(t.ctx, written, count);
  return 1;
}

// The handler of every console-input and pipe stub.
unsigned reads_nothing(Thread&) { return 0; }

}  // namespace

void def_environment_functions() {
  // Too small a buffer stays untouched and the size needed is returned.
  def(k32, "GetSystemDirectoryA", [](Thread&, uint buf, uint size) { return put_cstr(buf, size, kSystemFolder); });
  def(k32, "GetSystemDirectoryW",
      [](Thread&, uint buf, uint size) { return put_wstr(buf, size, utf8_to_u16(kSystemFolder)); });
  def(k32, "GetWindowsDirectoryA", [](Thread&, uint buf, uint size) { return put_cstr(buf, size, kWindowsFolder); });
  def(k32, "GetSystemWindowsDirectoryW",
      [](Thread&, uint buf, uint size) { return put_wstr(buf, size, utf8_to_u16(kWindowsFolder)); });
  def(k32, "GetCommandLineA",
      [](Thread&) { return cached(g_host->cmd_a, [] { return guest_strdup(g_host->config.command_line); }); });
  def(k32, "GetCommandLineW",
      [](Thread&) { return cached(g_host->cmd_w, [] { return wide_copy(g_host->config.command_line); }); });
  for (const char* name : {"GetStartupInfoA", "GetStartupInfoW"})
    def(k32, name, [](Thread& t, uint info) {
      std::memset(at(info), 0, kStartupInfoSize);
      recomp::st32(t.ctx, info, kStartupInfoSize);
    });
  for (const char* name : {"GetEnvironmentStrings", "GetEnvironmentStringsA"})
    def(k32, name, [](Thread&) { return cached(g_host->envA, environment_block); });
  def(k32, "GetEnvironmentStringsW", [](Thread&) { return cached(g_host->envW, environment_block); });
  // The blocks stay.
  def(k32, "FreeEnvironmentStringsA", [](Thread&, uint) { return 1u; });
  def(k32, "FreeEnvironmentStringsW", [](Thread&, uint) { return 1u; });
  // The environment is empty and stays empty.
  def(k32, "GetEnvironmentVariableA", [](Thread& t, uint, uint, uint) {
    set_last_error(t, ERROR_ENVVAR_NOT_FOUND);
    return 0u;
  });
  def(k32, "SetEnvironmentVariableA", [](Thread&, uint, uint) { return 1u; });
  def(k32, "SetEnvironmentVariableW", [](Thread&, uint, uint) { return 1u; });
  def(k32, "ExpandEnvironmentStringsA", [](Thread&, uint src, uint buf, uint size) -> uint {
    const std::string text = a2s(src);
    put_cstr(buf, size, text);
    return u32(text.size() + 1);
  });
  def(k32, "GetVersion", [](Thread&) { return kPackedVersion; });
  def(k32, "GetVersionExA", [](Thread& t, uint info) { return get_version_ex(t, info, false); });
  def(k32, "GetVersionExW", [](Thread& t, uint info) { return get_version_ex(t, info, true); });
  def(k32, "IsProcessorFeaturePresent", [](Thread&, uint feature) -> uint { return processor_feature(feature); });
}

void def_helper_functions() {
  def(k32, "EncodePointer", [](Thread&, uint p) { return p; });
  def(k32, "DecodePointer", [](Thread&, uint p) { return p; });
  def(k32, "IsDebuggerPresent", [](Thread&) { return 0u; });
  // The guest's text is an argument, never the format.
  def(k32, "OutputDebugStringA", [](Thread&, uint text) {
    if (g_host->config.verbosity >= 1) logf("[dbg] %s", a2s(text).c_str());
  });
  def(k32, "DebugBreak", [](Thread&) {});
  def(k32, "Beep", [](Thread&, uint, uint) { return 1u; });
  def(k32, "SetErrorMode", [](Thread&, uint) { return 0u; });
  def(k32, "FormatMessageA", [](Thread&, uint, uint, uint, uint, uint, uint, uint) { return 0u; });
  // The size becomes what put_cstr returns: the length written, or the size needed.
  def(k32, "GetComputerNameA", [](Thread& t, uint buf, uint size) {
    recomp::st32(t.ctx, size, put_cstr(buf, recomp::ld32(t.ctx, size), kComputerName));
    return 1u;
  });
  def(k32, "lstrlenA", [](Thread&, uint s) -> uint {
    return s ? u32(std::strlen(reinterpret_cast<const char*>(at(s)))) : 0;
  });
  def(k32, "lstrlenW", [](Thread&, uint s) { return u32(w2s(s).size()); });
  def(k32, "lstrcpyA", [](Thread&, uint dst, uint src) {
    std::memmove(at(dst), at(src), std::strlen(reinterpret_cast<const char*>(at(src))) + 1);
    return dst;
  });
  def(k32, "lstrcpynA", [](Thread& t, uint dst, uint src, uint count) { return lstrcpyn(t, dst, src, count); });
  def(k32, "lstrcatA", [](Thread&, uint dst, uint src) {
    char* end = reinterpret_cast<char*>(at(dst)) + std::strlen(reinterpret_cast<const char*>(at(dst)));
    std::memmove(end, at(src), std::strlen(reinterpret_cast<const char*>(at(src))) + 1);
    return dst;
  });
  def(k32, "lstrcmpA", [](Thread&, uint a, uint b) {
    return u32(std::strcmp(reinterpret_cast<const char*>(at(a)), reinterpret_cast<const char*>(at(b))));
  });
  def(k32, "lstrcmpiA", [](Thread&, uint a, uint b) {
    return u32(strcasecmp(reinterpret_cast<const char*>(at(a)), reinterpret_cast<const char*>(at(b))));
  });
  def(k32, "MulDiv", [](Thread&, uint number, uint numerator, uint denominator) {
    return mul_div(number, numerator, denominator);
  });
  def(k32, "GetConsoleMode", [](Thread&, uint, uint) { return 0u; });
  def(k32, "SetConsoleMode", [](Thread&, uint, uint) { return 0u; });
  def(k32, "GetConsoleCP", [](Thread&) { return kConsoleCodePage; });
  def(k32, "GetConsoleOutputCP", [](Thread&) { return kConsoleCodePage; });
  // The handler is never called.
  def(k32, "SetConsoleCtrlHandler", [](Thread&, uint, uint) { return 1u; });
  // Whatever the handle, the text goes to standard error.
  def(k32, "WriteConsoleA", [](Thread& t, uint, uint text, uint count, uint written, uint) {
    return write_console_a(t, text, count, written);
  });
  def(k32, "WriteConsoleW", [](Thread& t, uint, uint text, uint count, uint written, uint) {
    return write_console_w(t, text, count, written);
  });
}

// Registered without def: never traced, never checked against the lambda; the table gives the bytes.
void def_console_input_stubs() {
  for (const char* name : {"ReadConsoleA", "ReadConsoleW", "ReadConsoleInputA", "ReadConsoleInputW",
                           "PeekConsoleInputA", "GetNumberOfConsoleInputEvents", "FlushConsoleInputBuffer",
                           "PeekNamedPipe", "CreatePipe"}) {
    const int bytes = Host::sig(k32, name);
    g_host->add_import(k32, name, bytes < 0 ? 0 : unsigned(bytes), reads_nothing);
  }
}

}  // namespace qelt::host
