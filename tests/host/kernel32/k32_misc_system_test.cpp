// The process environment, system information, string helpers and console of kernel32, each called through
// its stub by translated code, with its results, last errors and the bytes it writes or leaves alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "host/core.h"
#include "host/kernel32/k32_misc.h"
#include "tests/host/kernel32/k32_misc_call_fixture.h"

namespace k32_misc_call_test {
namespace {

using qelt::host::g_host;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Win32's ERROR_NOACCESS. The tests expect it when a guest range would run past the end of the
// window.
constexpr u32 kNoAccess = 998;
constexpr u32 kEnvVarNotFound = 203;
// The address is chosen so that a 16-byte range ends exactly at 2^32 and a 17-byte range is the
// first to cross it. Added in 32 bits, 0xFFFFFFF0 + 16 already wraps to 0, so the rows near this
// address also exercise the overflow side of a range check.
constexpr u32 kWindowTop = 0xFFFFFFF0;  // 16 bytes below the end of the 4 GB window

using K32System = CallTest;

// The size argument counts characters, terminator included. If the text fits, the result is its
// length without the terminator; if not, it is the length with the terminator and the buffer stays
// as it was. "C:\Windows\System32" has 19 characters, so size 20 gives 19 and size 19 gives 20.
TEST_F(K32System, FoldersByTheBufferRule) {
  struct Row {
    const char* name;
    bool wide;
    u32 size;
    u32 result;
    const char* text;  // null: nothing written
  };
  // The rows sit on both sides of the limit for the narrow and the wide form. A wide row that took
  // its size in bytes would fail at 20, since the text needs 40 bytes.
  const Row rows[] = {
      {"GetSystemDirectoryA", false, 260, 19, "C:\\Windows\\System32"},
      {"GetSystemDirectoryA", false, 20, 19, "C:\\Windows\\System32"},
      {"GetSystemDirectoryA", false, 19, 20, nullptr},
      {"GetSystemDirectoryA", false, 0, 20, nullptr},
      {"GetSystemDirectoryW", true, 20, 19, "C:\\Windows\\System32"},
      {"GetSystemDirectoryW", true, 19, 20, nullptr},
      {"GetWindowsDirectoryA", false, 11, 10, "C:\\Windows"},
      {"GetWindowsDirectoryA", false, 10, 11, nullptr},
      {"GetSystemWindowsDirectoryW", true, 11, 10, "C:\\Windows"},
      {"GetSystemWindowsDirectoryW", true, 10, 11, nullptr},
  };
  for (const Row& row : rows) {
    const u32 unit = row.wide ? 2 : 1;
    // Room for 32 characters even in the row that claims 260. That is enough only as long as the
    // call writes the text and its terminator and does not clear the rest of the claimed size.
    const u32 buf = marked(unit * 32);
    EXPECT_EQ(call(row.name, {buf, row.size}), row.result) << row.name << " " << row.size;
    // A buffer that is too small is reported through the result alone, so the last error must
    // still hold the fixture's mark.
    EXPECT_EQ(last_error(), kUntouched) << row.name;
    if (!row.text) {
      EXPECT_TRUE(untouched(buf, unit * 32)) << row.name << " " << row.size;
      continue;
    }
    const std::string text = row.text;
    if (row.wide) {
      EXPECT_EQ(qelt::host::w2s(buf), qelt::host::utf8_to_u16(text)) << row.name;
    } else {
      EXPECT_EQ(qelt::host::a2s(buf), text) << row.name;
    }
    // Looks at the one unit after the terminator. For the wide 19-character text that is offset 2
    // * 20 = 40, two bytes long.
    EXPECT_TRUE(untouched(buf + unit * u32(text.size() + 1), unit)) << row.name << ": past the terminator";
  }
}

// Callers may keep the returned pointers for the life of the process, so a repeated call must give
// the same address, and the narrow and wide copies must be separate memory.
TEST_F(K32System, CommandLineCopiesKeepTheirAddresses) {
  // The narrow call hands the UTF-8 bytes through unchanged, while the wide one decodes C3 A9 to
  // the single unit U+00E9. The escape \xA9 ends where it should because the following 't' is no
  // hexadecimal digit.
  const std::string line = "\"C:\\Games\\Qelt\\Qelt.exe\" -window \xC3\xA9tape";  // é in UTF-8
  // This has to come before the first call, because the text is taken over when the copy is made.
  host().config.command_line = line;
  const u32 a = call("GetCommandLineA");
  ASSERT_NE(a, 0u);
  EXPECT_EQ(call("GetCommandLineA"), a);
  EXPECT_EQ(qelt::host::a2s(a), line);
  const u32 w = call("GetCommandLineW");
  ASSERT_NE(w, 0u);
  EXPECT_NE(w, a);
  EXPECT_EQ(call("GetCommandLineW"), w);
  EXPECT_EQ(qelt::host::w2s(w), u"\"C:\\Games\\Qelt\\Qelt.exe\" -window \u00e9tape");
  // The game may write into its copy; it is never made again.
  at(a)[0] = 'X';
  EXPECT_EQ(call("GetCommandLineA"), a);
  EXPECT_EQ(at(a)[0], 'X');
}

// Leaves the configured command line alone, so what comes back is the executable's guest path in
// quotes and without arguments.
TEST_F(K32System, TheDefaultCommandLineIsTheQuotedExecutable) {
  EXPECT_EQ(qelt::host::a2s(call("GetCommandLineA")), "\"C:\\Games\\Qelt\\Qelt.exe\"");
  EXPECT_EQ(qelt::host::w2s(call("GetCommandLineW")), u"\"C:\\Games\\Qelt\\Qelt.exe\"");
}

// The 32-bit STARTUPINFO is 68 bytes in both forms, because its strings are 4-byte pointers
// whatever their character type. The first field holds that size, bytes 4 to 67 must be cleared,
// and the last 4 of the 72 bytes guard against a longer write.
TEST_F(K32System, StartupInfoIsZeroedWithItsSize) {
  for (const char* name : {"GetStartupInfoA", "GetStartupInfoW"}) {
    const u32 info = marked(72);
    EXPECT_EQ(call(name, {info}), 0u) << name;
    EXPECT_EQ(ld32(info), 68u) << name;
    for (u32 i = 4; i < 68; ++i) EXPECT_EQ(at(info)[i], 0) << name << " offset " << i;
    EXPECT_TRUE(untouched(info + 68, 4)) << name;
  }
}

// Freeing reports success but gives nothing back: the same addresses must come from later calls,
// so a caller that frees its block and asks again still holds a valid pointer.
TEST_F(K32System, EnvironmentPagesAreEmptyAndStay) {
  const u32 a = call("GetEnvironmentStringsA");
  ASSERT_NE(a, 0u);
  EXPECT_EQ(a % 0x1000, 0u);
  EXPECT_EQ(call("GetEnvironmentStrings"), a);
  // An empty block is two terminators in a row, so two zero bytes are read here and two zero
  // 16-bit units, four bytes, for the wide block below.
  EXPECT_EQ(ld16(a), 0u);
  const u32 w = call("GetEnvironmentStringsW");
  ASSERT_NE(w, 0u);
  EXPECT_NE(w, a);
  EXPECT_EQ(ld32(w), 0u);
  EXPECT_EQ(call("FreeEnvironmentStringsA", {a}), 1u);
  EXPECT_EQ(call("FreeEnvironmentStringsW", {w}), 1u);
  EXPECT_EQ(call("GetEnvironmentStringsA"), a);
  EXPECT_EQ(call("GetEnvironmentStringsW"), w);
  // Asked after the free calls, so this also shows that the page is still a region of its own,
  // starting at the returned address and one 4 KB page long.
  u32 base = 0, size = 0;
  ASSERT_TRUE(host().vregion(a, &base, &size));
  EXPECT_EQ(base, a);
  EXPECT_EQ(size, 0x1000u);
}

// Setting reports success without storing anything. Reading the same name back therefore gives 0
// with the not-found error, and the buffer keeps its marks.
TEST_F(K32System, AVariableSetIsNeverFound) {
  const u32 name = ansi("QELT_TEST"), value = ansi("1");
  EXPECT_EQ(call("SetEnvironmentVariableA", {name, value}), 1u);
  EXPECT_EQ(call("SetEnvironmentVariableW", {wide(u"QELT_TEST"), wide(u"1")}), 1u);
  const u32 buf = marked(16);
  EXPECT_EQ(call("GetEnvironmentVariableA", {name, buf, 16}), 0u);
  EXPECT_EQ(last_error(), kEnvVarNotFound);
  EXPECT_TRUE(untouched(buf, 16));
}

TEST_F(K32System, ExpansionCopiesTheTextUnchanged) {
  const std::string text = "%WINDIR%\\x";
  // The text has 10 characters, so n is 11 with the terminator. That count is the result whether
  // or not the text fits: capacity 11 copies it, capacity 10 writes nothing and still returns 11.
  const u32 n = u32(text.size()) + 1;
  const u32 src = ansi(text);
  u32 buf = marked(32);
  EXPECT_EQ(call("ExpandEnvironmentStringsA", {src, buf, n}), n);
  EXPECT_EQ(qelt::host::a2s(buf), text);
  // A new marked buffer is needed, since the first one now holds the text and could not show that
  // the short call wrote nothing.
  buf = marked(32);
  EXPECT_EQ(call("ExpandEnvironmentStringsA", {src, buf, n - 1}), n) << "one byte short";
  EXPECT_TRUE(untouched(buf, 32));
}

TEST_F(K32System, VersionStructuresGetOnlyTheirFields) {
  // The high half 0x1DB1 is build 7601, the low byte 6 the major version and the byte above it 1
  // the minor version. The structures below must give the same three numbers.
  EXPECT_EQ(call("GetVersion"), 0x1DB10106u);
  struct Row {
    const char* name;
    u32 size;
    bool service_pack;
  };
  // The caller's size field selects the layout. At 156 the narrow call also fills the service-pack
  // numbers at offset 148; at 148 those bytes lie outside the structure and must keep their marks.
  const Row rows[] = {{"GetVersionExA", 148, false}, {"GetVersionExA", 156, true}, {"GetVersionExW", 284, false}};
  for (const Row& row : rows) {
    const bool wide = row.name[std::string(row.name).size() - 1] == 'W';
    // Larger than any size in the table, so the bytes after the structure can be checked as well.
    const u32 info = marked(300);
    // The size is an input, so it is written before the call and must read the same afterwards.
    st32(info, row.size);
    EXPECT_EQ(call(row.name, {info}), 1u) << row.name << " " << row.size;
    EXPECT_EQ(ld32(info), row.size);
    EXPECT_EQ(ld32(info + 4), 6u);
    EXPECT_EQ(ld32(info + 8), 1u);
    EXPECT_EQ(ld32(info + 12), 7601u);
    EXPECT_EQ(ld32(info + 16), 2u);
    // Just the terminator of the text at offset 20 is written, one byte or one 16-bit unit. The
    // rest of the text field keeps its marks, so from 21 or 22 up to 148 nothing may change.
    const u32 text_end = wide ? 22 : 21;  // the empty service-pack text
    EXPECT_EQ(wide ? u32(ld16(info + 20)) : u32(at(info + 20)[0]), 0u);
    EXPECT_TRUE(untouched(info + text_end, 148 - text_end)) << row.name << " " << row.size;
    if (row.service_pack) {
      EXPECT_EQ(ld16(info + 148), 1u);
      EXPECT_EQ(ld16(info + 150), 0u);
      // Offset 152 is where the suite mask and product type of the extended structure lie; they
      // are left as the caller had them.
      EXPECT_TRUE(untouched(info + 152, 300 - 152)) << row.name << " " << row.size;
    } else {
      EXPECT_TRUE(untouched(info + 148, 300 - 148)) << row.name << " " << row.size;
    }
  }
}

// A number outside the supported set answers 0, up to the largest 32-bit value, so the argument
// must not be used as an unchecked index or shift count.
TEST_F(K32System, ProcessorFeatures) {
  for (u32 feature : {3u, 6u, 7u, 10u, 13u}) EXPECT_EQ(call("IsProcessorFeaturePresent", {feature}), 1u) << feature;
  for (u32 feature : {0u, 1u, 2u, 8u, 12u, 14u, 0xFFFFFFFFu})
    EXPECT_EQ(call("IsProcessorFeaturePresent", {feature}), 0u) << feature;
}

// The name has 8 characters and needs 9 bytes. Capacity 9 stores 8, the length without the
// terminator; capacities 8 and 0 store 9, the size needed, and write no text. The result is 1 in
// all three rows, so the stored size is what tells them apart.
TEST_F(K32System, ComputerNameStoresWhatPutCstrReturns) {
  struct Row {
    u32 capacity, stored;
    bool written;
  };
  for (const Row& row : {Row{9, 8, true}, Row{8, 9, false}, Row{0, 9, false}}) {
    const u32 buf = marked(16), size = marked(4);
    st32(size, row.capacity);
    EXPECT_EQ(call("GetComputerNameA", {buf, size}), 1u) << row.capacity;
    EXPECT_EQ(ld32(size), row.stored) << row.capacity;
    if (row.written)
      EXPECT_EQ(bytes(buf, 9), std::string("DUREZAVE", 9));
    else
      EXPECT_TRUE(untouched(buf, 16)) << row.capacity;
  }
}

// The count includes the terminator: "Racing!" with count 5 becomes "Raci" and a zero. A shorter
// source is padded with zeros up to the count, so "ab" with count 5 writes three of them, and a
// count of 0 writes nothing yet still returns the destination.
TEST_F(K32System, BoundedCopy) {
  struct Row {
    const char* src;
    u32 count;
    std::string expected;  // the first `count` bytes of the destination
  };
  // The expected strings are built with an explicit length, because a plain literal would end at
  // its first zero and lose the terminator and padding being checked.
  const Row rows[] = {
      {"Racing!", 5, std::string("Raci\0", 5)},
      {"Racing!", 8, std::string("Racing!\0", 8)},
      {"Racing!", 1, std::string("\0", 1)},
      {"ab", 5, std::string("ab\0\0\0", 5)},
      {"Racing!", 0, ""},
  };
  for (const Row& row : rows) {
    const u32 src = ansi(row.src), dst = marked(16);
    EXPECT_EQ(call("lstrcpynA", {dst, src, row.count}), dst) << row.src << " " << row.count;
    EXPECT_EQ(bytes(dst, row.count), row.expected) << row.src << " " << row.count;
    EXPECT_TRUE(untouched(dst + row.count, 16 - row.count)) << row.src << " " << row.count;
    EXPECT_EQ(last_error(), kUntouched);
  }
}

// The whole destination range is checked against the count. A count of 17 ends one byte past the
// window. With 0xFFFFFFFF a 32-bit sum would wrap to 0xFFFFFFEF and look in range, so the check
// must not rely on such a sum.
TEST_F(K32System, ABoundedCopyPastTheWindowFailsCleanly) {
  const u32 src = ansi("0123456789abcdefghij");
  EXPECT_EQ(call("lstrcpynA", {kWindowTop, src, 17}), 0u);
  EXPECT_EQ(last_error(), kNoAccess);
  EXPECT_EQ(call("lstrcpynA", {kWindowTop, src, 0xFFFFFFFF}), 0u);
  EXPECT_EQ(last_error(), kNoAccess);
  // Up to the last byte of the window is fine.
  EXPECT_EQ(call("lstrcpynA", {kWindowTop, src, 16}), kWindowTop);
  EXPECT_EQ(bytes(kWindowTop, 16), std::string("0123456789abcde\0", 16));
  // A source that runs to the end of the window is read no further.
  std::memset(at(kWindowTop), 'q', 16);
  const u32 dst = marked(32);
  // The 16 bytes at the top of the window hold no terminator, so the end of the window ends the
  // string: 16 letters are copied and the other 16 bytes of the count become zeros.
  EXPECT_EQ(call("lstrcpynA", {dst, kWindowTop, 32}), dst);
  EXPECT_EQ(bytes(dst, 32), std::string(16, 'q') + std::string(16, '\0'));
}

// A null pointer counts as an empty string for the two length functions. Lengths are in
// characters, so the wide "Qelt 1.2" is 8 and not 16.
TEST_F(K32System, StringHelpers) {
  EXPECT_EQ(call("lstrlenA", {0}), 0u);
  EXPECT_EQ(call("lstrlenW", {0}), 0u);
  EXPECT_EQ(call("lstrlenA", {ansi("Qelt")}), 4u);
  EXPECT_EQ(call("lstrlenW", {wide(u"Qelt 1.2")}), 8u);
  const u32 dst = marked(32);
  EXPECT_EQ(call("lstrcpyA", {dst, ansi("lap")}), dst);
  EXPECT_EQ(call("lstrcatA", {dst, ansi(" 1:02")}), dst);
  EXPECT_EQ(qelt::host::a2s(dst), "lap 1:02");
  // "lap" and " 1:02" make 8 characters, and the terminator takes byte 8, so offset 9 is the first
  // that must be unchanged.
  EXPECT_TRUE(untouched(dst + 9, 32 - 9));
  struct Row {
    const char* name;
    const char* a;
    const char* b;
    int sign;
  };
  // The pairs tell the two orders apart. By byte value "ABC" comes before "abc" because 'A' is
  // 0x41 and 'a' 0x61; without case "a" comes before "B" and "Zeta" after "alpha", both the
  // reverse of their byte order.
  const Row rows[] = {{"lstrcmpA", "abc", "abc", 0},  {"lstrcmpA", "abc", "abd", -1}, {"lstrcmpA", "b", "a", 1},
                      {"lstrcmpA", "ABC", "abc", -1}, {"lstrcmpiA", "ABC", "abc", 0}, {"lstrcmpiA", "a", "B", -1},
                      {"lstrcmpiA", "Zeta", "alpha", 1}};
  for (const Row& row : rows) {
    const int r = int(call(row.name, {ansi(row.a), ansi(row.b)}));
    // Reduces the result to -1, 0 or 1, so the test fixes the sign and leaves the magnitude open.
    EXPECT_EQ((r > 0) - (r < 0), row.sign) << row.name << " " << row.a << " " << row.b;
  }
}

TEST_F(K32System, MulDivRoundsHalvesAwayFromZeroAndTruncatesTo32Bits) {
  struct Row {
    int a, b, c;
    u32 result;
  };
  // 10 * 3 / 4 is 7.5 and gives 8. A zero divisor gives 0xFFFFFFFF even for 0 / 0. The product
  // needs 64 bits: 2000000000 squared is 4 * 10^18, which a signed 64-bit value still holds, and
  // only the low 32 bits of the quotient are returned.
  const Row rows[] = {
      {10, 3, 4, 8},
      {7, 1, 2, 4},
      {-7, 1, 2, u32(-3)},
      {-5, 1, 2, u32(-2)},
      {-7, 1, -2, 4},
      {5, 1, 0, 0xFFFFFFFF},
      {0, 0, 0, 0xFFFFFFFF},
      {2000000000, 2000000000, 1, u32(4000000000000000000ull)},
      {INT32_MIN, INT32_MIN, -1, 0},  // 2^62, whose low half is 0
  };
  for (const Row& row : rows)
    EXPECT_EQ(call("MulDiv", {u32(row.a), u32(row.b), u32(row.c)}), row.result) << row.a << " " << row.b << " " << row.c;
}

TEST_F(K32System, FixedAnswers) {
  struct Row {
    const char* name;
    std::vector<u32> args;
    u32 result;
  };
  // Encoding and decoding return their argument, so pointers survive with either call left out.
  // SetErrorMode is called with 0x8003 and then 0, and the second result is still 0, so the first
  // mode was not remembered as the previous one.
  const Row rows[] = {
      {"EncodePointer", {0x12345678}, 0x12345678}, {"DecodePointer", {0x9ABCDEF0}, 0x9ABCDEF0},
      {"IsDebuggerPresent", {}, 0},                {"DebugBreak", {}, 0},
      {"Beep", {440, 100}, 1},                     {"SetErrorMode", {0x8003}, 0},
      {"SetErrorMode", {0}, 0},                    {"SetConsoleMode", {0x100, 7}, 0},
      {"GetConsoleCP", {}, 437},                   {"GetConsoleOutputCP", {}, 437},
      {"SetConsoleCtrlHandler", {0x401234, 1}, 1},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(call(row.name, row.args), row.result) << row.name;
    EXPECT_EQ(last_error(), kUntouched) << row.name;
  }
  // Both calls below get this buffer as their output and report 0, so one check at the end covers
  // the two of them.
  const u32 out = marked(64);
  EXPECT_EQ(call("FormatMessageA", {0x1000, 0, 2, 0, out, 64, 0}), 0u);
  EXPECT_EQ(call("GetConsoleMode", {0x100, out}), 0u);
  EXPECT_TRUE(untouched(out, 64));
}

// The guest's text must reach the log as an argument and not as the format. It contains %s and %n,
// which as a format would read and write through arguments that do not exist.
TEST_F(K32System, DebugStringsAreLoggedWhenVerboseAsArguments) {
  const u32 text = ansi("lap %s%n done\n");
  CaptureStderr();
  EXPECT_EQ(call("OutputDebugStringA", {text}), 0u);
  EXPECT_EQ(GetCapturedStderr(), "");
  // Changed after the silent call, so the setting has to be read on each call and not once at
  // start-up.
  host().config.verbosity = 1;
  CaptureStderr();
  call("OutputDebugStringA", {text});
  // The log line adds its own newline after the text, which already ends in one, hence the two.
  EXPECT_EQ(GetCapturedStderr(), "[dbg] lap %s%n done\n\n");
}

// The length argument decides how much is written, not a terminator: 5 units of "Hello, lap" print
// "Hello". The count written back is in units of the call, bytes for A and 16-bit units for W.
TEST_F(K32System, ConsoleWritesGoToStandardError) {
  const u32 count = marked(4);
  CaptureStderr();
  EXPECT_EQ(call("WriteConsoleA", {7, ansi("Hello, lap"), 5, count, 0}), 1u);
  EXPECT_EQ(GetCapturedStderr(), "Hello");
  EXPECT_EQ(ld32(count), 5u);

  // Marked again so that the 3 read below must come from this call.
  st32(count, 0xCDCDCDCD);
  CaptureStderr();
  EXPECT_EQ(call("WriteConsoleW", {7, wide(u"Qelt!"), 3, count, 0}), 1u);
  EXPECT_EQ(GetCapturedStderr(), "Qel");
  EXPECT_EQ(ld32(count), 3u);

  CaptureStderr();
  // The four units are é, € and a surrogate pair. They become 2 + 3 + 4 = 9 bytes of UTF-8, and a
  // null count pointer is simply not written through.
  EXPECT_EQ(call("WriteConsoleW", {7, wide(u"\u00e9\u20ac\U0001F3C1"), 4, 0, 0}), 1u);  // no count pointer
  EXPECT_EQ(GetCapturedStderr(), "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8F\x81");

  CaptureStderr();
  // An empty write still stores its count: the variable holds 3 from the earlier call and must
  // become 0.
  EXPECT_EQ(call("WriteConsoleA", {7, ansi("x"), 0, count, 0}), 1u);
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_EQ(ld32(count), 0u);
}

// A long text is converted in pieces; a pair split across a piece boundary stays one character.
TEST_F(K32System, ALongWideConsoleWriteKeepsItsPairs) {
  const std::u16string flag = u"\U0001F3C1";
  // The 2047 letters put the first pair at units 2047 and 2048, on both sides of a boundary at
  // 2048. The second pair ends the text, so the last piece must also finish its character. Halves
  // converted separately would not give the four bytes expected.
  const std::u16string text = std::u16string(2047, u'a') + flag + std::u16string(3000, u'b') + flag;
  const std::string utf8 = std::string(2047, 'a') + "\xF0\x9F\x8F\x81" + std::string(3000, 'b') + "\xF0\x9F\x8F\x81";
  CaptureStderr();
  EXPECT_EQ(call("WriteConsoleW", {7, wide(text), u32(text.size()), 0, 0}), 1u);
  EXPECT_EQ(GetCapturedStderr(), utf8);
}

TEST_F(K32System, AConsoleTextPastTheWindowFailsCleanly) {
  std::memset(at(kWindowTop), 'z', 16);
  const u32 count = marked(4);
  struct Row {
    const char* name;
    u32 count;
    u32 result;
    size_t out;  // bytes on standard error
  };
  // The limit is in bytes, so 9 wide units, 18 bytes, already cross it. 0x80000000 units are 2^32
  // bytes, which a 32-bit product would turn into 0 and let through.
  const Row rows[] = {
      {"WriteConsoleA", 17, 0, 0},  {"WriteConsoleA", 0xFFFFFFFF, 0, 0}, {"WriteConsoleW", 9, 0, 0},
      {"WriteConsoleW", 0x80000000, 0, 0},
      {"WriteConsoleA", 16, 1, 16},  // up to the last byte of the window
      {"WriteConsoleW", 8, 1, 24},   // eight units of 0x7A7A, three UTF-8 bytes each
  };
  for (const Row& row : rows) {
    // Set for each row, because a failing call must leave the caller's count alone and the row
    // before may have changed it.
    st32(count, 0xCDCDCDCD);
    CaptureStderr();
    EXPECT_EQ(call(row.name, {7, kWindowTop, row.count, count, 0}), row.result) << row.name << " " << row.count;
    EXPECT_EQ(GetCapturedStderr().size(), row.out) << row.name << " " << row.count;
    if (row.result) {
      EXPECT_EQ(ld32(count), row.count);
    } else {
      EXPECT_EQ(last_error(), kNoAccess) << row.name << " " << row.count;
      EXPECT_EQ(ld32(count), 0xCDCDCDCDu);
    }
  }
}

TEST_F(K32System, ConsoleInputAndPipeStubsReadNothing) {
  struct Row {
    const char* name;
    u32 args;
  };
  const Row rows[] = {{"ReadConsoleA", 5},      {"ReadConsoleW", 5},
                      {"ReadConsoleInputA", 4}, {"ReadConsoleInputW", 4},
                      {"PeekConsoleInputA", 4}, {"GetNumberOfConsoleInputEvents", 2},
                      {"FlushConsoleInputBuffer", 1}, {"PeekNamedPipe", 6},
                      {"CreatePipe", 4}};
  for (const Row& row : rows) {
    const u32 out = marked(64);
    // The parentheses matter: this makes row.args copies of the buffer address, where braces would
    // make a list of two values. With the same buffer in each argument, a write through whichever
    // pointer shows up in its marks.
    std::vector<u32> args(row.args, out);
    EXPECT_EQ(call(row.name, args), 0u) << row.name;
    EXPECT_EQ(last_error(), kUntouched) << row.name;
    EXPECT_TRUE(untouched(out, 64)) << row.name;
  }
}

TEST_F(K32System, TracedAtVerbosityTwoButTheInputStubs) {
  host().config.verbosity = 2;
  CaptureStderr();
  // Registers the functions a second time under capture, so a complaint printed at this verbosity
  // would end up in the checked text.
  qelt::host::init_k32_misc();
  EXPECT_EQ(GetCapturedStderr(), "") << "no signature mismatch";
  CaptureStderr();
  call("GetVersion");
  call("ReadConsoleA", {0, 0, 0, 0, 0});
  const std::string out = GetCapturedStderr();
  // The trace gives the result in lower-case hexadecimal without a prefix, the same value
  // 0x1DB10106 as in the version test.
  EXPECT_NE(out.find("kernel32.dll!GetVersion() = 1db10106"), std::string::npos) << out;
  EXPECT_EQ(out.find("ReadConsoleA"), std::string::npos) << out;
}

// Stub addresses follow registration: after the module functions, the blocks in their order.
TEST_F(K32System, RegistrationOrder) {
  // The first name is the last of the module functions and serves as the anchor. A function added
  // to one of the blocks has to be added here at the same place, or the stub after it will be 32
  // and not 16 bytes on.
  const char* names[] = {
      "GetModuleFileNameW", "GetSystemDirectoryA", "GetSystemDirectoryW", "GetWindowsDirectoryA",
      "GetSystemWindowsDirectoryW", "GetCommandLineA", "GetCommandLineW", "GetStartupInfoA", "GetStartupInfoW",
      "GetEnvironmentStrings", "GetEnvironmentStringsA", "GetEnvironmentStringsW", "FreeEnvironmentStringsA",
      "FreeEnvironmentStringsW", "GetEnvironmentVariableA", "SetEnvironmentVariableA", "SetEnvironmentVariableW",
      "ExpandEnvironmentStringsA", "GetVersion", "GetVersionExA", "GetVersionExW", "IsProcessorFeaturePresent",
      "GetTickCount", "GetTickCount64", "QueryPerformanceCounter", "QueryPerformanceFrequency",
      "GetSystemTimeAsFileTime", "GetSystemTime", "GetLocalTime", "SetLocalTime", "SystemTimeToFileTime",
      "FileTimeToSystemTime", "FileTimeToLocalFileTime", "LocalFileTimeToFileTime", "GetTimeZoneInformation",
      "GetDateFormatA", "GetTimeFormatA", "EncodePointer", "DecodePointer", "IsDebuggerPresent",
      "OutputDebugStringA", "DebugBreak", "Beep", "SetErrorMode", "FormatMessageA", "GetComputerNameA",
      "lstrlenA", "lstrlenW", "lstrcpyA", "lstrcpynA", "lstrcatA", "lstrcmpA", "lstrcmpiA", "MulDiv",
      "GetConsoleMode", "SetConsoleMode", "GetConsoleCP", "GetConsoleOutputCP", "SetConsoleCtrlHandler",
      "WriteConsoleA", "WriteConsoleW", "ReadConsoleA", "ReadConsoleW", "ReadConsoleInputA", "ReadConsoleInputW",
      "PeekConsoleInputA", "GetNumberOfConsoleInputEvents", "FlushConsoleInputBuffer", "PeekNamedPipe",
      "CreatePipe"};
  u32 previous = host().import_stub("kernel32.dll", names[0]);
  ASSERT_NE(previous, 0u);
  for (size_t i = 1; i < std::size(names); ++i) {
    const u32 stub = host().import_stub("kernel32.dll", names[i]);
    // Compares with the preceding stub and not with a fixed address, so functions registered ahead
    // of the anchor can change without breaking the test.
    EXPECT_EQ(stub, previous + 16) << names[i] << " right after " << names[i - 1];
    previous = stub;
  }
}

}  // namespace
}  // namespace k32_misc_call_test
