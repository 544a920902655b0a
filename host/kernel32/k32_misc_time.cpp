// Time and date of kernel32: tick counts and the performance counter from game time, the system time from
// the unscaled wall clock, FILETIME and SYSTEMTIME conversions in UTC (local time is UTC), an empty time
// zone and fixed date and time texts. No lock and no allocation on the clock paths.
#include <cstring>
#include <ctime>

#include "cpu/thread.h"
#include "host/core.h"
#include "host/def.h"
#include "host/kernel32/k32_file.h"
#include "host/kernel32/k32_misc.h"
#include "recomp/guest_mem.h"

namespace qelt::host {

u64 (*g_game_clock)() = qpc_now;
plat::TimeOfDay (*g_wall_clock)() = plat::time_of_day;

namespace {

using cpu::Thread;
using uint = unsigned;

constexpr u64 kUnitsPerMs = 10000;  // 100 ns units
constexpr u64 kUnitsPerMicro = 10;
constexpr u32 kCounterFrequency = 10000000;
constexpr i64 kEpochSeconds = i64(kFiletimeEpoch / kFiletimePerSecond);  // 1601 to 1970
constexpr u32 kTimeZoneInfoSize = 172;
constexpr u32 kTimeZoneIdUnknown = 0;
constexpr const char* kDateText = "01/01/2010";
constexpr const char* kTimeText = "00:00:00";

// SYSTEMTIME: eight 16-bit fields.
enum SystemTimeField : u32 { kYear, kMonth, kDayOfWeek, kDay, kHour, kMinute, kSecond, kMilliseconds };

u64 game_ms() { return g_game_clock() / kUnitsPerMs; }

u64 now_filetime() {
  const plat::TimeOfDay now = g_wall_clock();
  return filetime(now.seconds) + u64(now.micros) * kUnitsPerMicro;
}

// Any 64-bit FILETIME, broken down in UTC.
void put_system_time(Thread& t, u32 st, u64 ft) {
  const time_t seconds = time_t(ft / kFiletimePerSecond) - kEpochSeconds;
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  const u16 fields[] = {u16(tm.tm_year + 1900), u16(tm.tm_mon + 1), u16(tm.tm_wday), u16(tm.tm_mday),
                        u16(tm.tm_hour),        u16(tm.tm_min),     u16(tm.tm_sec),  u16(ft / kUnitsPerMs % 1000)};
  for (u32 i = 0; i < 8; ++i) recomp::st16(t.ctx, st + 2 * i, fields[i]);
}

// Unchecked fields carry over as timegm carries them; the day of the week is ignored.
u64 filetime_of(Thread& t, u32 st) {
  auto field = [&](SystemTimeField f) { return int(recomp::ld16(t.ctx, st + 2 * f)); };
  std::tm tm{};
  tm.tm_year = field(kYear) - 1900;
  tm.tm_mon = field(kMonth) - 1;
  tm.tm_mday = field(kDay);
  tm.tm_hour = field(kHour);
  tm.tm_min = field(kMinute);
  tm.tm_sec = field(kSecond);
  return filetime(timegm(&tm)) + u64(field(kMilliseconds)) * kUnitsPerMs;
}

// The fixed texts: written when they fit, and always the size they need.
uint fixed_text(u32 buf, u32 size, const char* text) {
  put_cstr(buf, size, text);
  return u32(std::strlen(text) + 1);
}

}  // namespace

void def_time_functions() {
  const char* k32 = "kernel32.dll";
  def(k32, "GetTickCount", [](Thread&) { return u32(game_ms()); });
  def(k32, "GetTickCount64", [](Thread& t) {
    const u64 ms = game_ms();
    t.set_reg(cpu::EDX, u32(ms >> 32));
    return u32(ms);
  });
  def(k32, "QueryPerformanceCounter", [](Thread& t, uint counter) {
    recomp::st64(t.ctx, counter, g_game_clock());
    return 1u;
  });
  def(k32, "QueryPerformanceFrequency", [](Thread& t, uint frequency) {
    recomp::st64(t.ctx, frequency, kCounterFrequency);
    return 1u;
  });
  def(k32, "GetSystemTimeAsFileTime", [](Thread& t, uint ft) { recomp::st64(t.ctx, ft, now_filetime()); });
  def(k32, "GetSystemTime", [](Thread& t, uint st) { put_system_time(t, st, now_filetime()); });
  def(k32, "GetLocalTime", [](Thread& t, uint st) { put_system_time(t, st, now_filetime()); });
  def(k32, "SetLocalTime", [](Thread&, uint) { return 1u; });
  def(k32, "SystemTimeToFileTime", [](Thread& t, uint st, uint ft) {
    recomp::st64(t.ctx, ft, filetime_of(t, st));
    return 1u;
  });
  def(k32, "FileTimeToSystemTime", [](Thread& t, uint ft, uint st) {
    put_system_time(t, st, recomp::ld64(t.ctx, ft));
    return 1u;
  });
  // Local time is UTC.
  for (const char* name : {"FileTimeToLocalFileTime", "LocalFileTimeToFileTime"})
    def(k32, name, [](Thread& t, uint in, uint out) {
      recomp::st64(t.ctx, out, recomp::ld64(t.ctx, in));
      return 1u;
    });
  def(k32, "GetTimeZoneInformation", [](Thread& t, uint info) {
    for (u32 i = 0; i < kTimeZoneInfoSize; i += 4) recomp::st32(t.ctx, info + i, 0);
    return kTimeZoneIdUnknown;
  });
  def(k32, "GetDateFormatA",
      [](Thread&, uint, uint, uint, uint, uint buf, uint size) { return fixed_text(buf, size, kDateText); });
  def(k32, "GetTimeFormatA",
      [](Thread&, uint, uint, uint, uint, uint buf, uint size) { return fixed_text(buf, size, kTimeText); });
}

}  // namespace qelt::host
