// The time functions of kernel32 with injected clocks: tick counts and the counter from game time, the
// system time from the time of day, FILETIME and SYSTEMTIME conversions checked against a calendar of the
// test's own, the empty time zone and the fixed texts.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "host/kernel32/k32_misc.h"
#include "plat/time.h"
#include "tests/host/kernel32/k32_misc_call_fixture.h"
#include "tests/host/kernel32/k32_misc_call_guest.h"

namespace k32_misc_call_test {
namespace {

using SystemTime = std::array<u16, 8>;  // year, month, day of week, day, hour, minute, second, milliseconds

// 11644473600 seconds, or 134774 days, lie between 1601-01-01 and 1970-01-01, counted here in
// units of 100 ns.
constexpr u64 kEpoch = 116444736000000000ull;  // 1970-01-01 as a FILETIME

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar, and back.
i64 days_from_civil(i64 y, i64 m, i64 d) {
  // Years are counted from March, which makes the leap day the last day of a year. January and
  // February therefore belong to the year before.
  y -= m <= 2;
  // Rounds down for negative years too: year -1 gives -400 / 400 = -1, where plain division would
  // give 0.
  const i64 era = (y >= 0 ? y : y - 399) / 400;
  const i64 yoe = y - era * 400;
  // The day within the year that starts in March. For 29 February the month index is 11: (153 * 11
  // + 2) / 5 = 337, plus 28 is 365, the last day of a leap year.
  const i64 doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const i64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 years have 146097 days, and 719468 is the distance from 1 March of year 0 to 1970-01-01.
  // 2024-02-29 becomes 5 * 146097 + 8765 - 719468 = 19782.
  return era * 146097 + doe - 719468;
}

struct Civil {
  i64 y, m, d;
};
Civil civil_from_days(i64 z) {
  z += 719468;
  const i64 era = (z >= 0 ? z : z - 146096) / 146097;
  const i64 doe = z - era * 146097;
  // Takes the leap days out before dividing by 365, so that the last day of a 4-, 100- or 400-year
  // span does not slip into the next year.
  const i64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const i64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const i64 mp = (5 * doy + 2) / 153;
  // Indexes 0 to 9 are March to December, 10 and 11 January and February. The latter two lie in
  // the next calendar year, which the (m <= 2) below adds back.
  const i64 m = mp < 10 ? mp + 3 : mp - 9;
  return {yoe + era * 400 + (m <= 2), m, doy - (153 * mp + 2) / 5 + 1};
}

// The remainder of a negative number lies between -6 and 0, so 11, which is 4 + 7, keeps the sum
// positive. Day -1 gives 10 % 7 = 3, a Wednesday.
i64 weekday(i64 days) { return ((days % 7) + 11) % 7; }  // 1970-01-01 was a Thursday (4)

// The FILETIME of a date and time, in the unsigned arithmetic of FILETIME.
u64 filetime(i64 y, i64 m, i64 d, i64 hh, i64 mm, i64 ss, i64 ms) {
  const i64 seconds = days_from_civil(y, m, d) * 86400 + hh * 3600 + mm * 60 + ss;
  // Dates before 1970 have negative seconds, which wrap as u64 until kEpoch brings them back: for
  // 1601-01-01 the product is -kEpoch modulo 2^64 and the sum 0.
  return u64(seconds) * 10000000ull + kEpoch + u64(ms) * 10000ull;
}

// The SYSTEMTIME of any FILETIME, by the calendar above.
SystemTime system_time(u64 ft) {
  // Both sides are cut to whole seconds before the subtraction. Even the largest FILETIME is then
  // about 1.8 * 10^12, so the signed difference cannot overflow.
  const i64 seconds = i64(ft / 10000000ull) - i64(kEpoch / 10000000ull);
  // Rounds down, so that the rest of the day is not negative: -1 second gives day -1 and rest
  // 86399, which is 23:59:59.
  const i64 days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
  const i64 rest = seconds - days * 86400;
  const Civil c = civil_from_days(days);
  return {u16(c.y), u16(c.m), u16(weekday(days)), u16(c.d), u16(rest / 3600), u16(rest / 60 % 60), u16(rest % 60),
          u16(ft / 10000 % 1000)};
}

// The clocks are installed as plain functions, so the values they return live in globals. These
// keep their value from test to test, and a test that reads a clock sets it first.
u64 g_game_now = 0;
u64 game_now() { return g_game_now; }
plat::TimeOfDay g_wall_now{0, 0};
plat::TimeOfDay wall_now() { return g_wall_now; }

class K32Time : public CallTest {
 protected:
  K32Time() {
    qelt::host::g_game_clock = game_now;
    qelt::host::g_wall_clock = wall_now;
  }
  SystemTime get(u32 st) const {
    SystemTime t;
    for (u32 i = 0; i < 8; ++i) t[i] = ld16(st + 2 * i);
    return t;
  }
  u32 put(const SystemTime& t) {
    const u32 st = marked(16);
    for (u32 i = 0; i < 8; ++i) st16(st + 2 * i, t[i]);
    return st;
  }
  // Expects the conversion to report 1 whatever the fields hold; the tests with fields out of
  // range rely on that.
  u64 to_filetime(const SystemTime& t) {
    const u32 ft = marked(8);
    EXPECT_EQ(call("SystemTimeToFileTime", {put(t), ft}), 1u);
    return ld64(ft);
  }
  // The structure has 16 bytes and the other 4 are a guard, so each conversion made through this
  // helper also checks for a write past the end.
  SystemTime to_system_time(u64 value) {
    const u32 ft = marked(8), st = marked(20);
    st64(ft, value);
    EXPECT_EQ(call("FileTimeToSystemTime", {ft, st}), 1u);
    EXPECT_TRUE(untouched(st + 16, 4));
    return get(st);
  }
};

// At 10 MHz one count is 100 ns, the unit of the game clock, so the counter must equal the clock
// exactly. Tick counts are the same value divided by 10000.
TEST_F(K32Time, CounterFrequencyAndTickCountAgree) {
  const u32 freq = marked(12), counter = marked(12);
  EXPECT_EQ(call("QueryPerformanceFrequency", {freq}), 1u);
  EXPECT_EQ(ld64(freq), 10000000u);
  EXPECT_TRUE(untouched(freq + 8, 4));
  g_game_now = 123456789012345ull;
  EXPECT_EQ(call("QueryPerformanceCounter", {counter}), 1u);
  EXPECT_EQ(ld64(counter), 123456789012345ull);
  EXPECT_TRUE(untouched(counter + 8, 4));
  const u32 ticks = call("GetTickCount");
  EXPECT_EQ(ticks, u32(12345678901ull));  // the low half of the milliseconds
  g_game_now += 10000000;  // one second of game time
  call("QueryPerformanceCounter", {counter});
  EXPECT_EQ(ld64(counter), 123456789012345ull + 10000000);
  // Subtracted unsigned, so the difference would be right even if the tick count wrapped in
  // between.
  EXPECT_EQ(call("GetTickCount") - ticks, 1000u);
}

TEST_F(K32Time, TickCountsWrapAt32BitsAndTheirHighHalfIsInEdx) {
  struct Row {
    u64 game;  // 100 ns units
    u32 low, high;
  };
  // Parts of a millisecond are dropped: 9999 units give 0. The fifth row is 2^32 + 5 milliseconds,
  // so the 32-bit count is 5 and the 64-bit one has 1 in its high half. The last is the largest
  // clock value there is.
  const Row rows[] = {
      {0, 0, 0},
      {9999, 0, 0},
      {123456ull * 10000 + 9999, 123456, 0},
      {0xFFFFFFFFull * 10000, 0xFFFFFFFF, 0},
      {((1ull << 32) + 5) * 10000 + 9999, 5, 1},
      {~0ull, u32(~0ull / 10000), u32((~0ull / 10000) >> 32)},
  };
  for (const Row& row : rows) {
    g_game_now = row.game;
    EXPECT_EQ(call("GetTickCount"), row.low) << row.game;
    // The 64-bit result comes back in EDX:EAX. EDX holds a mark before the call, so the rows
    // expecting 0 there fail if the stub leaves it alone.
    const Regs r = call_regs("GetTickCount64", {});
    EXPECT_EQ(r.eax, row.low) << row.game;
    EXPECT_EQ(r.edx, row.high) << row.game << ": EDX was " << std::hex << kEdxMark << " before the call";
  }
}

TEST_F(K32Time, SystemTimeAndLocalTimeAreTheUnscaledTimeOfDayInUtc) {
  const i64 days = days_from_civil(2024, 2, 29);
  struct Row {
    u32 micros;
    u16 ms;
  };
  // Microseconds are cut and not rounded: 999999 gives 999 milliseconds, never 1000. The FILETIME
  // keeps them all, at ten units each, so 123456 adds 1234560.
  for (const Row& row : {Row{0, 0}, Row{123456, 123}, Row{999999, 999}}) {
    g_wall_now = {days * 86400 + 13 * 3600 + 45 * 60 + 30, row.micros};
    g_game_now = 42;  // game time plays no part
    const SystemTime expected = {2024, 2, 4, 29, 13, 45, 30, row.ms};  // a Thursday
    for (const char* name : {"GetSystemTime", "GetLocalTime"}) {
      const u32 st = marked(20);
      EXPECT_EQ(call(name, {st}), 0u) << name;
      EXPECT_EQ(get(st), expected) << name << " " << row.micros;
      EXPECT_TRUE(untouched(st + 16, 4)) << name;
    }
    const u32 ft = marked(12);
    EXPECT_EQ(call("GetSystemTimeAsFileTime", {ft}), 0u);
    EXPECT_EQ(ld64(ft), filetime(2024, 2, 29, 13, 45, 30, 0) + u64(row.micros) * 10);
    EXPECT_TRUE(untouched(ft + 8, 4));
  }
}

TEST_F(K32Time, TheEpochsOf1970And1601) {
  EXPECT_EQ(to_system_time(kEpoch), (SystemTime{1970, 1, 4, 1, 0, 0, 0, 0}));  // a Thursday
  EXPECT_EQ(to_system_time(0), (SystemTime{1601, 1, 1, 1, 0, 0, 0, 0}));       // a Monday
  // The day of the week is passed as 0 although the date was a Thursday; the conversion must not
  // depend on it.
  EXPECT_EQ(to_filetime({1970, 1, 0, 1, 0, 0, 0, 0}), kEpoch);
  EXPECT_EQ(to_filetime({2010, 1, 0, 1, 0, 0, 0, 500}), 1262304000ull * 10000000 + 5000000 + kEpoch);
}

TEST_F(K32Time, DatesBothWays) {
  struct Row {
    i64 y, m, d, hh, mm, ss, ms;
  };
  // 2000 and 2024 have a 29 February, 1900 and 2100 do not, so their 1 March catches a wrong
  // century rule. The last row is one second before 1970, where the seconds are negative.
  const Row rows[] = {
      {2000, 2, 29, 12, 0, 0, 1},   {2024, 2, 29, 23, 59, 59, 999}, {1900, 3, 1, 0, 0, 0, 0},
      {2100, 3, 1, 6, 30, 15, 250}, {9999, 12, 31, 23, 59, 59, 999}, {1601, 1, 1, 0, 0, 1, 0},
      {1969, 12, 31, 23, 59, 59, 0},
  };
  for (const Row& row : rows) {
    const u64 ft = filetime(row.y, row.m, row.d, row.hh, row.mm, row.ss, row.ms);
    const SystemTime st = {u16(row.y),  u16(row.m),  u16(weekday(days_from_civil(row.y, row.m, row.d))),
                           u16(row.d),  u16(row.hh), u16(row.mm), u16(row.ss), u16(row.ms)};
    EXPECT_EQ(to_filetime(st), ft) << row.y << "-" << row.m << "-" << row.d;
    EXPECT_EQ(to_system_time(ft), st) << row.y << "-" << row.m << "-" << row.d;
    // The way back loses nothing here because the times are whole milliseconds, the finest step a
    // SYSTEMTIME can hold.
    EXPECT_EQ(to_filetime(to_system_time(ft)), ft) << row.y << "-" << row.m << "-" << row.d;
  }
}

// Fields out of range carry over; the day of the week is ignored; the result is always 1.
TEST_F(K32Time, SystemTimeFieldsCarry) {
  // Month 13 is January of the next year, month 0 December of the year before, and day 0 the last
  // day of the month before. 24:60:60 with 1000 ms on 1 January adds up to 01:01:01 on the 2nd.
  EXPECT_EQ(to_filetime({2009, 13, 0, 1, 0, 0, 0, 0}), filetime(2010, 1, 1, 0, 0, 0, 0));
  EXPECT_EQ(to_filetime({2010, 0, 0, 15, 0, 0, 0, 0}), filetime(2009, 12, 15, 0, 0, 0, 0));
  EXPECT_EQ(to_filetime({2010, 3, 0, 0, 0, 0, 0, 0}), filetime(2010, 2, 28, 0, 0, 0, 0));
  EXPECT_EQ(to_filetime({2010, 1, 6, 1, 24, 60, 60, 1000}), filetime(2010, 1, 2, 1, 1, 1, 0));
  EXPECT_EQ(to_filetime({2010, 1, 0xFFFF, 1, 0, 0, 0, 0}), filetime(2010, 1, 1, 0, 0, 0, 0));
  // Every field at its largest: the seconds times 10^7 pass 2^63, and wrap as unsigned 64-bit values.
  const i64 years = 65535 + 65534 / 12, month = 65534 % 12 + 1;
  const i64 seconds = (days_from_civil(years, month, 1) + 65534) * 86400 + 65535 * 3600 + 65535 * 60 + 65535;
  EXPECT_EQ(to_filetime({65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535}),
            u64(seconds) * 10000000ull + kEpoch + 65535ull * 10000);
}

TEST_F(K32Time, AnyFiletimeBreaksDown) {
  // kEpoch - 1 falls in the last second of 1969. From 2^63 upwards the value would be negative if
  // signed, so the division has to be unsigned.
  for (u64 ft : {u64(1), u64(9999), kEpoch - 1, u64(1) << 62, u64(1) << 63, ~u64(0) - 1, ~u64(0)})
    EXPECT_EQ(to_system_time(ft), system_time(ft)) << ft;
}

// Both conversions copy the value, so the largest FILETIME also passes unchanged. That fits the
// zone below, whose offset is 0.
TEST_F(K32Time, LocalTimeIsUtc) {
  for (u64 value : {u64(0), kEpoch, u64(0x0123456789ABCDEF), ~u64(0)}) {
    const u32 in = marked(8), local = marked(12), back = marked(12);
    st64(in, value);
    EXPECT_EQ(call("FileTimeToLocalFileTime", {in, local}), 1u);
    EXPECT_EQ(call("LocalFileTimeToFileTime", {local, back}), 1u);
    EXPECT_EQ(ld64(local), value);
    EXPECT_EQ(ld64(back), value);
    EXPECT_TRUE(untouched(local + 8, 4));
  }
  EXPECT_EQ(call("SetLocalTime", {put({2030, 1, 0, 1, 0, 0, 0, 0})}), 1u);
}

// All 172 bytes are cleared, the names and the bias among them, and the result 0 means that no
// daylight-saving state is known.
TEST_F(K32Time, TheTimeZoneIsEmpty) {
  const u32 info = marked(176);
  EXPECT_EQ(call("GetTimeZoneInformation", {info}), 0u);
  for (u32 i = 0; i < 172; ++i) EXPECT_EQ(at(info)[i], 0) << "offset " << i;
  EXPECT_TRUE(untouched(info + 172, 4));
}

TEST_F(K32Time, DateAndTimeTextsAreFixed) {
  struct Row {
    const char* name;
    u32 capacity;
    u32 result;
    const char* text;  // null: nothing written
  };
  const Row rows[] = {
      {"GetDateFormatA", 64, 11, "01/01/2010"}, {"GetDateFormatA", 11, 11, "01/01/2010"},
      {"GetDateFormatA", 10, 11, nullptr},      {"GetDateFormatA", 0, 11, nullptr},
      {"GetTimeFormatA", 9, 9, "00:00:00"},     {"GetTimeFormatA", 8, 9, nullptr},
      {"GetTimeFormatA", 0, 9, nullptr},
  };
  // A date and a format that would give "1999-12-31" if they were used, so the fixed text shows
  // that both are ignored.
  const u32 date = put({1999, 12, 5, 31, 23, 59, 59, 0}), format = ansi("yyyy-MM-dd");
  for (const Row& row : rows) {
    const u32 buf = marked(16);
    EXPECT_EQ(call(row.name, {0x409, 0, date, format, buf, row.capacity}), row.result) << row.name << " " << row.capacity;
    if (row.text) {
      EXPECT_EQ(qelt::host::a2s(buf), row.text) << row.name;
      // The result counts the terminator, 10 + 1 = 11 for the date, so it is also the offset of
      // the first byte that must be unchanged.
      EXPECT_TRUE(untouched(buf + row.result, 16 - row.result)) << row.name;
    } else {
      EXPECT_TRUE(untouched(buf, 16)) << row.name << " " << row.capacity;
    }
  }
}

}  // namespace
}  // namespace k32_misc_call_test
