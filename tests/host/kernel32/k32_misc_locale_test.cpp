// Code pages, locale texts, character types, case mapping and string comparison through the kernel32 stubs.
// Destinations are marked before each call, so a row also shows what was left untouched; no call changes
// the last error.
#include <gtest/gtest.h>
#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <clocale>
#include <cstring>
#include <cwctype>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "host/core.h"
#include "host/kernel32/k32_misc.h"
#include "plat/guest_window.h"
#include "tests/host/kernel32/k32_misc_locale_guest.h"
#include "tests/host/kernel32/k32_sync_fixture.h"

namespace k32_locale_test {
namespace {

using k32_sync_test::Guest;
using qelt::host::g_host;
using u32 = unsigned;
using Bytes = std::vector<u8>;

constexpr u32 kUntouched = 0xDEAD;  // a last error no function here sets
constexpr u8 kMark = 0xEE;          // the byte destinations are filled with before a call
constexpr u32 kMarkedSize = 64;     // bytes marked at each destination
constexpr u32 kWindowEnd = 0xFFFFFFFF;

// The u32 address cannot express a place beyond the guest window; a test that looks there must add
// to the returned pointer.
u8* mem(u32 addr) { return g_host->base + addr; }

// Units are stored low byte first, so 0x20AC becomes AC 20. Bits above 16 are dropped, and a code
// point beyond 0xFFFF must be passed as two surrogates.
Bytes units(std::initializer_list<u32> list) {
  Bytes b;
  for (u32 u : list) b.insert(b.end(), {u8(u), u8(u >> 8)});
  return b;
}

Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Each byte of s as the unit of the same value.
Bytes wide(const std::string& s) {
  Bytes b;
  // The unsigned type matters: 0xE9 becomes E9 00, where a signed char could not initialise the
  // byte without narrowing.
  for (unsigned char c : s) b.insert(b.end(), {c, 0});
  return b;
}

Bytes read(u32 addr, size_t n) { return Bytes(mem(addr), mem(addr) + n); }

// No terminator is added, so a source used with length -1 must bring its own.
void write(u32 addr, const Bytes& b) { std::copy(b.begin(), b.end(), mem(addr)); }

// A fresh Host with the system-service functions registered, a guest thread and two guest buffers.
class K32Locale : public testing::Test {
 protected:
  // make_host sets g_host while host_ is initialised, before g_ and the two buffers are made.
  K32Locale() : host_(make_host()), src_(host_->valloc(0, kBuffer, false, 0x1000)),
                dst_(host_->valloc(0, 2 * kBuffer, false, 0x1000)) {}
  ~K32Locale() override { g_host = nullptr; }

  static std::unique_ptr<qelt::host::Host> make_host() {
    auto host = std::make_unique<qelt::host::Host>();
    g_host = host.get();
    qelt::host::init_k32_misc();
    return host;
  }

  // fn(args) with the last error set to kUntouched first, which it must keep.
  u32 call(const char* fn, std::initializer_list<u32> args) {
    // The value is set anew before each call, so a change is blamed on the function that made it.
    g_.set_last_error(kUntouched);
    const u32 result = g_.call(fn, args);
    EXPECT_EQ(g_.last_error(), kUntouched) << fn;
    return result;
  }
  // The source at src_ and kMarkedSize marked bytes at dst_.
  void prepare(const Bytes& source) {
    write(src_, source);
    // Bytes after the first 64 keep what an earlier call left there, so checks for untouched
    // memory must stay within kMarkedSize.
    std::memset(mem(dst_), kMark, kMarkedSize);
  }
  // What a call wrote at dst_: the bytes before the first marked one.
  Bytes written() const {
    // The scan stops at the first 0xEE, so this suits only outputs shorter than 64 bytes without
    // that value. The longest locale text here, 24 wide units, takes 48 bytes. Tests with long or
    // arbitrary output use read() with a known size.
    size_t n = 0;
    while (n < kMarkedSize && *mem(dst_ + n) != kMark) ++n;
    return read(dst_, n);
  }

  // The largest text has 50000 code points of up to 4 bytes, about 200000 bytes, well within 4
  // MiB. The destination is twice the source because a one-byte character becomes a two-byte unit.
  static constexpr u32 kBuffer = 4 << 20;
  // Declaration order is initialisation order: the Host comes first, then the guest thread, then
  // the buffers allocated from that Host. On destruction the guest thread goes before the Host.
  std::unique_ptr<qelt::host::Host> host_;
  Guest g_;
  u32 src_, dst_;
};

TEST_F(K32Locale, FixedIdentityAndNoLocaleCallback) {
  // Several answers don't depend on the argument: code page 12345 counts as valid, and 0x81 is no
  // lead byte even for code page 932.
  struct Case {
    const char* fn;
    std::initializer_list<u32> args;
    u32 result;
  } cases[] = {
      {"GetACP", {}, 1252},
      {"GetOEMCP", {}, 437},
      {"GetUserDefaultLCID", {}, 1033},
      {"GetSystemDefaultLCID", {}, 1033},
      {"GetUserDefaultLangID", {}, 1033},
      {"GetSystemDefaultLangID", {}, 1033},
      {"GetThreadLocale", {}, 1033},
      {"IsValidLocale", {0x411, 2}, 1},
      {"IsValidCodePage", {12345}, 1},
      {"IsDBCSLeadByte", {0x81}, 0},
      {"IsDBCSLeadByteEx", {932, 0x81}, 0},
      {"EnumSystemLocalesA", {kLocalesProc, 2}, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(call(c.fn, c.args), c.result) << c.fn;
  EXPECT_EQ(g_locales_proc_calls, 0);
  // The callback does count when it is called.
  const u32 locale = g_.ansi("00000409");
  // Calling the callback directly shows that the zero count above means it was not called, rather
  // than that its counter doesn't work.
  EXPECT_EQ(g_.thread().call_n(kLocalesProc, &locale, 1).value, 1u);
  EXPECT_EQ(g_locales_proc_calls, 1);
  // The counter is global to the process, so it is cleared for a repeated run of this test.
  g_locales_proc_calls = 0;
}

TEST_F(K32Locale, LocaleTexts) {
  // Results count the terminator: "English (United States)" has 23 characters and gives 24. A size
  // of 0 or one too small gives the same 24 and writes nothing, so the result alone doesn't tell
  // whether the text was stored.
  struct Case {
    bool wide;
    u32 lctype, size, result;
    const char* text;  // written with its terminator; null: nothing written
  } cases[] = {
      {false, 2, 0, 24, nullptr},
      {false, 2, 24, 24, "English (United States)"},
      {false, 2, 10, 24, nullptr},
      {true, 2, 0, 24, nullptr},
      {true, 2, 24, 24, "English (United States)"},
      {true, 2, 23, 24, nullptr},
      {false, 3, 24, 8, "English"},
      {false, 4, 24, 14, "United States"},
      {false, 0x1001, 24, 4, "ENU"},
      {true, 0x1002, 24, 4, "USA"},
      {false, 0x1009, 24, 4, "437"},
      {false, 0x5A, 24, 2, "0"},
      {true, 0x5A, 24, 2, "0"},
      {false, 0, 24, 2, "0"},
      {false, 0x80000000 | 14, 24, 2, "."},
      {true, 0x80000000 | 14, 24, 2, "."},
      {false, 0x10000 | 0x1004, 24, 5, "1252"},
  };
  for (const Case& c : cases) {
    prepare({});
    EXPECT_EQ(call(c.wide ? "GetLocaleInfoW" : "GetLocaleInfoA", {1033, c.lctype, dst_, c.size}), c.result)
        << c.lctype;
    // The terminator is appended explicitly because the expected bytes include it, while a null
    // text becomes an empty expectation.
    const std::string text = c.text ? std::string(c.text) + '\0' : "";
    EXPECT_EQ(written(), c.wide ? wide(text) : bytes(text)) << c.lctype;
  }
}

TEST_F(K32Locale, LocaleNumbers) {
  constexpr u32 kNumber = 0x20000000;
  // The size counts bytes for the A function and units for the W one, and a number takes four
  // bytes either way. So A needs size 4 and W needs 2. As with texts, a size too small still
  // returns the full count, here 4 or 2, and leaves the destination alone.
  struct Case {
    bool wide;
    u32 lctype, size, result;
    bool stored;
    u32 value;
  } cases[] = {
      {false, 1, 4, 4, true, 409},  // "0409" read as decimal
      {false, 1, 2, 4, false, 0},
      {false, 1, 1, 4, false, 0},
      {false, 0x1004, 4, 4, true, 1252},
      {true, 0x1004, 4, 2, true, 1252},
      {true, 0x1004, 2, 2, true, 1252},
      {true, 0x1004, 1, 2, false, 0},
      {true, 1, 2, 2, true, 409},
      {false, 14, 4, 4, true, 0},  // "." holds no digits
  };
  for (const Case& c : cases) {
    prepare({});
    EXPECT_EQ(call(c.wide ? "GetLocaleInfoW" : "GetLocaleInfoA", {0, kNumber | c.lctype, dst_, c.size}), c.result);
    // The number is expected low byte first: 409 is 0x199, so 99 01 00 00.
    const Bytes value = {u8(c.value), u8(c.value >> 8), u8(c.value >> 16), u8(c.value >> 24)};
    EXPECT_EQ(read(dst_, 4), c.stored ? value : Bytes(4, kMark)) << c.lctype << " " << c.size;
  }
  EXPECT_EQ(call("GetLocaleInfoA", {0, kNumber | 1, 0, 4}), 4u);  // no buffer
}

TEST_F(K32Locale, CodePageInfo) {
  for (u32 cp : {65001u, 932u, 0u, 1252u}) {
    std::memset(mem(dst_), kMark, 24);
    EXPECT_EQ(call("GetCPInfo", {cp, dst_}), 1u);
    Bytes info(20, 0);
    // Byte 0 is the longest character in bytes: 4 for UTF-8 and 1 for the others, code page 932
    // included.
    info[0] = cp == 65001 ? 4 : 1;
    info[4] = '?';
    EXPECT_EQ(read(dst_, 20), info) << cp;
    // The structure is 20 bytes long, so the next byte must keep its mark.
    EXPECT_EQ(*mem(dst_ + 20), kMark);
  }
}

// One conversion: MultiByteToWideChar, or WideCharToMultiByte with the used-default flag after the
// destination's marked bytes.
struct Conversion {
  bool to_multibyte;
  u32 cp;
  Bytes source;
  // A length of -1 converts up to and including the terminator; 0 converts nothing and gives 0.
  int len;
  // This counts units for MultiByteToWideChar and bytes for WideCharToMultiByte. Zero asks for the
  // needed count without writing.
  u32 size;
  u32 result;
  Bytes out;  // what is written at the destination
};

class K32Conversions : public K32Locale {
 protected:
  void check(const Conversion& c) {
    SCOPED_TRACE(testing::Message() << "code page " << c.cp << ", length " << c.len << ", size " << c.size);
    prepare(c.source);
    // The flag sits right after the marked bytes, so it doesn't disturb written().
    const u32 flag = dst_ + kMarkedSize;
    // Starting from nonzero bytes makes the zero expected below a proof that the call wrote the
    // flag.
    write(flag, {1, 1, 1, 1});
    const u32 result = c.to_multibyte
                           ? call("WideCharToMultiByte", {c.cp, 0, src_, u32(c.len), dst_, c.size, 0, flag})
                           : call("MultiByteToWideChar", {c.cp, 0, src_, u32(c.len), dst_, c.size});
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(written(), c.out);
    if (c.to_multibyte) {
      // The flag is cleared even where a unit was replaced: 0x20AC becomes '?' in code page 1252
      // and the flag still reads 0.
      EXPECT_EQ(read(flag, 4), Bytes(4, 0));
    }
  }
};

// Outside UTF-8 a byte and its unit have the same value, so 0x80 in code page 1252 gives 0x80 and
// not the euro sign. Units above 0xFF become '?'. A destination that is one element short gives 0
// and stays untouched, rather than holding a cut-off text.
TEST_F(K32Conversions, CodePagesAndSizes) {
  const Bytes e_acute = {0xC3, 0xA9, 0};
  // The pair D83D DE00 is code point 0x1F600, four bytes in UTF-8, so with the 'A' the result is
  // 5.
  const Bytes smiley = units({'A', 0xD83D, 0xDE00});
  const Conversion cases[] = {
      {false, 1252, {0x80}, 1, 1, 1, units({0x80})},
      {false, 0, {0xFF, 'a'}, 2, 2, 2, units({0xFF, 'a'})},
      {false, 65001, e_acute, -1, 0, 2, {}},
      {false, 65001, e_acute, -1, 2, 2, units({0xE9, 0})},
      {false, 65001, e_acute, -1, 1, 0, {}},  // one unit short
      {false, 65001, e_acute, 2, 10, 1, units({0xE9})},
      {false, 65001, e_acute, 0, 0, 0, {}},
      {false, 65001, e_acute, 0, 10, 0, {}},
      {true, 1252, units({0x20AC, 'A'}), 2, 2, 2, bytes("?A")},
      {true, 437, units({0xFF, 0x100, 0}), -1, 10, 3, {0xFF, '?', 0}},
      {true, 65001, smiley, 3, 0, 5, {}},
      {true, 65001, smiley, 3, 5, 5, {'A', 0xF0, 0x9F, 0x98, 0x80}},
      {true, 65001, smiley, 3, 4, 0, {}},  // one byte short
      {true, 65001, units({0xE9, 0}), -1, 3, 3, {0xC3, 0xA9, 0}},
      {true, 65001, smiley, 0, 0, 0, {}},
      {true, 65001, smiley, 0, 10, 0, {}},
  };
  for (const Conversion& c : cases) check(c);
}

TEST_F(K32Conversions, TerminatorAfterABrokenSequenceSurvives) {
  // A sequence cut short gives one unit made of the payload bits read so far, and the zero is then
  // converted on its own. For E2 82 that is 2 * 64 + 2 = 0x82; for a lone C3 it is 3. If the zero
  // were taken as a continuation byte, the result would lose its terminator.
  struct Case {
    Bytes utf8;
    Bytes utf16;  // the result with its terminator
  } cases[] = {
      {{'a', 'b', 'c', 0xC3, 0}, units({'a', 'b', 'c', 0x03, 0})},
      {{0xE2, 0x82, 0}, units({0x82, 0})},
      {{0xF0, 0x9F, 0}, units({0x1F, 0})},
      {{0xFF, 0}, units({0x07, 0})},
      {{0xE9, 0}, units({0x09, 0})},
  };
  for (const Case& c : cases) {
    // Halving the byte count gives units, terminator included, which must be both the queried
    // count and a size that just fits.
    const u32 n = u32(c.utf16.size() / 2);
    check({false, 65001, c.utf8, -1, 0, n, {}});
    check({false, 65001, c.utf8, -1, n, n, c.utf16});
  }
  // A lone high surrogate before the terminator stands for itself.
  const Bytes lone = {'a', 0xED, 0xA0, 0xBD, 0};
  check({true, 65001, units({'a', 0xD83D, 0}), -1, 0, 5, {}});
  check({true, 65001, units({'a', 0xD83D, 0}), -1, 5, 5, lone});
}

TEST_F(K32Conversions, OverlappingBuffersConvertTheSourceAsItWas) {
  // Output grows from 3 to 6 bytes in the same place. A plain forward loop would overwrite 'b'
  // with the high byte of the first unit before reading it.
  write(src_, bytes("abc"));
  EXPECT_EQ(call("MultiByteToWideChar", {1252, 0, src_, 3, src_, 3}), 3u);
  EXPECT_EQ(read(src_, 6), units({'a', 'b', 'c'}));
  // The first unit lands on the A9 and the 'x', so the 'x' would be lost if the source were read
  // while writing.
  write(src_ + 1, {0xC3, 0xA9, 'x', 0xE2, 0x82, 0xAC});
  EXPECT_EQ(call("MultiByteToWideChar", {65001, 0, src_ + 1, 6, src_ + 2, 3}), 3u);
  EXPECT_EQ(read(src_ + 2, 6), units({0xE9, 'x', 0x20AC}));
  // The two bytes for 0xE9 cover offsets 1 and 2, and offset 2 holds the low byte of 0x20AC, still
  // to be read.
  write(src_, units({0xE9, 0x20AC, 'z'}));
  EXPECT_EQ(call("WideCharToMultiByte", {65001, 0, src_, 3, src_ + 1, 6, 0, 0}), 6u);
  EXPECT_EQ(read(src_ + 1, 6), Bytes({0xC3, 0xA9, 0xE2, 0x82, 0xAC, 'z'}));
}

// Strings of random code points of every UTF-8 length (no zero), as UTF-8 and UTF-16LE made by iconv.
struct Texts {
  std::string utf8;
  std::string utf16;
};

std::string iconv_convert(const char* from, const char* to, const std::string& in) {
  // iconv_open takes the target encoding first, the reverse of this function's own order.
  iconv_t cd = iconv_open(to, from);
  EXPECT_NE(cd, iconv_t(-1));
  // Four output bytes for each input byte are more than any conversion used here needs, so a full
  // buffer cannot be the cause of a failure.
  std::string out(4 * in.size() + 4, '\0');
  char* src = const_cast<char*>(in.data());
  size_t src_left = in.size();
  char* dst = out.data();
  size_t dst_left = out.size();
  EXPECT_NE(iconv(cd, &src, &src_left, &dst, &dst_left), size_t(-1));
  iconv_close(cd);
  // What iconv left unused is cut off, so the size of the string is the converted length.
  out.resize(out.size() - dst_left);
  return out;
}

Texts random_texts(std::mt19937& rng, size_t code_points) {
  // The gap from 0xD800 to 0xDFFF leaves out the surrogates, which are not valid code points and
  // would make iconv fail. Choosing a range first keeps short encodings common, although the last
  // range is by far the largest.
  const u32 ranges[][2] = {{1, 0x7F}, {0x80, 0x7FF}, {0x800, 0xD7FF}, {0xE000, 0xFFFF}, {0x10000, 0x10FFFF}};
  std::string utf32;
  for (size_t i = 0; i < code_points; ++i) {
    const auto& r = ranges[rng() % 5];
    // Both ends are included: the first range gives 1 + rng() % 127, so 1 to 127.
    const u32 cp = r[0] + rng() % (r[1] - r[0] + 1);
    utf32.append({char(cp), char(cp >> 8), char(cp >> 16), char(cp >> 24)});
  }
  return {iconv_convert("UTF-32LE", "UTF-8", utf32), iconv_convert("UTF-32LE", "UTF-16LE", utf32)};
}

TEST_F(K32Locale, Utf8AgreesWithIconvOnValidText) {
  // The fixed seed makes a failure repeatable.
  std::mt19937 rng(20261219);
  for (size_t points : {1u, 2u, 7u, 64u, 1000u, 50000u}) {
    const Texts t = random_texts(rng, points);
    const std::string utf16 = iconv_convert("UTF-8", "UTF-16LE", t.utf8);
    // Both UTF-16 texts come from iconv by different routes, so a mismatch here points to the
    // reference data and not to the function under test.
    ASSERT_EQ(utf16, t.utf16);
    write(src_, bytes(t.utf8));
    const u32 n8 = u32(t.utf8.size()), n16 = u32(utf16.size() / 2);
    // The first call asks for the count and the second passes exactly that size, so the count must
    // be right and an exact fit must be accepted.
    EXPECT_EQ(call("MultiByteToWideChar", {65001, 0, src_, n8, dst_, 0}), n16);
    EXPECT_EQ(call("MultiByteToWideChar", {65001, 0, src_, n8, dst_, n16}), n16);
    EXPECT_EQ(read(dst_, utf16.size()), bytes(utf16)) << points;

    const std::string utf8 = iconv_convert("UTF-16LE", "UTF-8", t.utf16);
    write(src_, bytes(t.utf16));
    EXPECT_EQ(call("WideCharToMultiByte", {65001, 0, src_, n16, dst_, 0, 0, 0}), u32(utf8.size()));
    EXPECT_EQ(call("WideCharToMultiByte", {65001, 0, src_, n16, dst_, u32(utf8.size()), 0, 0}), u32(utf8.size()));
    EXPECT_EQ(read(dst_, utf8.size()), bytes(utf8)) << points;
  }
}

TEST_F(K32Locale, StringTypes) {
  write(src_, units({'A', '1', ' ', '\t', 0xE9, 0}));
  std::memset(mem(dst_), kMark, kMarkedSize);
  EXPECT_EQ(call("GetStringTypeW", {1, src_, u32(-1), dst_}), 1u);
  // 'A' is upper case 0x1, hexadecimal digit 0x80 and letter 0x100, together 0x181. The tab is
  // space 0x8, control 0x20 and blank 0x40, so 0x068. 0xE9 has no class at all.
  EXPECT_EQ(written(), units({0x181, 0x084, 0x048, 0x068, 0}));  // the terminator gets no word
  EXPECT_EQ(*mem(dst_ + 10), kMark);

  write(src_, bytes("a.\x7F"));
  std::memset(mem(dst_), kMark, kMarkedSize);
  EXPECT_EQ(call("GetStringTypeA", {0, 1, src_, 3, dst_}), 1u);
  // Three bytes give three words, and the fourth word must keep its marks.
  EXPECT_EQ(read(dst_, 8), units({0x182, 0x010, 0x020, kMark << 8 | kMark}));
  // A count of 0 succeeds and writes nothing.
  EXPECT_EQ(call("GetStringTypeA", {0, 1, src_, 0, dst_ + 6}), 1u);
  EXPECT_EQ(*mem(dst_ + 6), kMark);

  // The type array may lie over the source.
  write(src_, bytes("A1"));
  // The first type word covers the '1' at src_ + 1, so the source has to be read before it is
  // overwritten.
  EXPECT_EQ(call("GetStringTypeA", {0, 1, src_, 2, src_}), 1u);
  EXPECT_EQ(read(src_, 4), units({0x181, 0x084}));
}

TEST_F(K32Locale, CaseMapping) {
  // Length -1 includes the terminator, so "abc" needs 4: size 3 fails with 0, while size 0 returns
  // the 4. A counted source is mapped without a terminator being added.
  struct Case {
    bool wide;
    u32 flags;
    std::string source;
    int len;
    u32 size, result;
    std::string out;  // written; empty: nothing
  } cases[] = {
      {true, 0x300, "AbC", 3, 3, 3, "abc"},  // lower case wins
      {true, 0x200, "AbC\xE9", 4, 4, 4, "ABC\xE9"},
      {false, 0x200, "abc", -1, 4, 4, std::string("ABC", 4)},
      {false, 0x200, "abc", -1, 3, 0, ""},
      {false, 0x200, "abc", -1, 0, 4, ""},
      {false, 0x100, "aB1", 3, 8, 3, "ab1"},
      {false, 0x400, "aBc", 3, 3, 3, "aBc"},  // a sort key is a plain copy
      {false, 0, "aBc", 0, 3, 0, ""},
  };
  for (const Case& c : cases) {
    Bytes source = bytes(c.source), out = bytes(c.out);
    if (c.wide) {
      source = wide(c.source);
      out = wide(c.out);
    }
    prepare(source);
    EXPECT_EQ(call(c.wide ? "LCMapStringW" : "LCMapStringA", {1033, c.flags, src_, u32(c.len), dst_, c.size}),
              c.result)
        << c.source;
    EXPECT_EQ(written(), out) << c.source;
  }
  // Mapped in place, and one byte on.
  write(src_, bytes("abcd"));
  // Here the 'A' goes where the 'b' was, so a forward loop reading as it writes would spread the
  // first letter over the rest.
  EXPECT_EQ(call("LCMapStringA", {0, 0x200, src_, 4, src_ + 1, 4}), 4u);
  EXPECT_EQ(read(src_, 5), bytes("aABCD"));
}

TEST_F(K32Locale, Comparisons) {
  // Results are 1 for less, 2 for equal and 3 for greater. Flag 1 ignores case for ASCII letters
  // only, so E9 and C9 still differ. A length of -1 runs to the terminator, and a counted text may
  // be compared with a terminated one. After a zero inside counted text the comparison goes on,
  // except in the A function with flag 1.
  struct Case {
    bool wide;
    u32 flags;
    std::string a;
    int len_a;
    std::string b;
    int len_b;
    u32 result;
  } cases[] = {
      {false, 1, "abc", -1, "ABD", -1, 1},
      {false, 0, "b", -1, "abc", -1, 3},
      {false, 0, "abc", -1, "abc", -1, 2},
      {false, 0, "ab", -1, "abc", -1, 1},  // a prefix is less
      {false, 0, "abc", 2, "abd", 2, 2},
      {false, 0, "a", -1, "A", -1, 3},
      {false, 0, "\xE9", -1, "z", -1, 3},  // unsigned bytes
      {false, 1, "\xE9", -1, "\xC9", -1, 3},
      {true, 1, "ABC", -1, "abd", -1, 1},
      {true, 0, std::string("a\0b", 3), 3, std::string("a\0c", 3), 3, 1},  // zeros compared
      {true, 1, std::string("a\0B", 3), 3, std::string("A\0b", 3), 3, 2},
      {false, 0, std::string("ab\0x", 4), 4, std::string("ab\0y", 4), 4, 1},
      {false, 1, std::string("ab\0x", 4), 4, std::string("AB\0y", 4), 4, 2},  // strcasecmp stops at the zero
      {false, 1, std::string("ab\0x", 4), 4, "AB", -1, 2},
      {false, 1, "abcX", 3, "ABCY", 3, 2},  // never past the counts
      {false, 1, "abcX", 3, "ABC", -1, 2},
      {false, 1, "ab", 2, "ABC", 3, 1},
  };
  for (const Case& c : cases) {
    Bytes a = bytes(c.a), b = bytes(c.b);
    if (c.wide) {
      a = wide(c.a);
      b = wide(c.b);
    }
    // Two zero bytes end the text at either width, and they lie outside any explicit count.
    a.resize(a.size() + 2);  // terminated
    b.resize(b.size() + 2);
    write(src_, a);
    write(dst_, b);
    EXPECT_EQ(call(c.wide ? "CompareStringW" : "CompareStringA",
                   {1033, c.flags, src_, u32(c.len_a), dst_, u32(c.len_b)}),
              c.result)
        << c.a << " " << c.b;
  }
}

// The C library's character-type word and case of a unit in its current locale.
u32 libc_ctype1(u32 u) {
  // The narrow functions accept only values that fit an unsigned char, so u must not exceed 255.
  // From 128 on, the wide ones decide most classes and the blank bit 0x40 is not set.
  if (u < 128)
    return (isupper(int(u)) ? 0x1 : 0) | (islower(int(u)) ? 0x2 : 0) | (isdigit(int(u)) ? 0x4 : 0) |
           (isspace(int(u)) ? 0x8 : 0) | (ispunct(int(u)) ? 0x10 : 0) | (iscntrl(int(u)) ? 0x20 : 0) |
           (isblank(int(u)) ? 0x40 : 0) | (isxdigit(int(u)) ? 0x80 : 0) | (isalpha(int(u)) ? 0x100 : 0);
  const wint_t w = wint_t(u);
  return (iswupper(w) ? 0x1 : 0) | (iswlower(w) ? 0x2 : 0) | (isdigit(int(u)) ? 0x4 : 0) |
         (iswspace(w) ? 0x8 : 0) | (iswpunct(w) ? 0x10 : 0) | (iswcntrl(w) ? 0x20 : 0) |
         (isxdigit(int(u)) ? 0x80 : 0) | (iswalpha(w) ? 0x100 : 0);
}

struct Answers {
  Bytes types_w, types_a, upper_w, lower_w, upper_a, lower_a;
  bool operator==(const Answers&) const = default;
};

class K32CLocale : public K32Locale {
 protected:
  // Every class and case answer for the units and bytes 0 to 255.
  Answers answers() {
    // The counts passed are explicit, so the zero at the start of each source is an ordinary
    // element and doesn't end it.
    Bytes all_units, all_bytes;
    for (u32 u = 0; u < 256; ++u) {
      all_units.insert(all_units.end(), {u8(u), 0});
      all_bytes.push_back(u8(u));
    }
    Answers a;
    auto run = [&](const char* fn, std::initializer_list<u32> args, const Bytes& source, size_t out_bytes) {
      write(src_, source);
      // The GetStringType functions return 1 for success, while the LCMapString ones return the
      // mapped length, 256.
      EXPECT_EQ(call(fn, args), fn[0] == 'G' ? 1u : 256u) << fn;
      // The answer is copied out because the next run writes to the same destination. Types and
      // units take 512 bytes, mapped bytes 256.
      return read(dst_, out_bytes);
    };
    a.types_w = run("GetStringTypeW", {1, src_, 256, dst_}, all_units, 512);
    a.types_a = run("GetStringTypeA", {0, 1, src_, 256, dst_}, all_bytes, 512);
    a.upper_w = run("LCMapStringW", {0, 0x200, src_, 256, dst_, 256}, all_units, 512);
    a.lower_w = run("LCMapStringW", {0, 0x100, src_, 256, dst_, 256}, all_units, 512);
    a.upper_a = run("LCMapStringA", {0, 0x200, src_, 256, dst_, 256}, all_bytes, 256);
    a.lower_a = run("LCMapStringA", {0, 0x100, src_, 256, dst_, 256}, all_bytes, 256);
    return a;
  }
};

TEST_F(K32CLocale, ClassesAndCaseAreTheCLocalesWhateverTheProcessLocale) {
  // The name is copied at once, since later setlocale calls may change the text behind the
  // pointer.
  const std::string before = std::setlocale(LC_ALL, nullptr);
  ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
  Answers libc;
  for (u32 u = 0; u < 256; ++u) {
    const u32 type = libc_ctype1(u);
    // The split at 128 matches libc_ctype1, so classes and case come from the same family of
    // functions.
    const u32 upper = u < 128 ? u32(toupper(int(u))) : u32(towupper(wint_t(u)));
    const u32 lower = u < 128 ? u32(tolower(int(u))) : u32(towlower(wint_t(u)));
    libc.types_w.insert(libc.types_w.end(), {u8(type), u8(type >> 8)});
    libc.upper_w.insert(libc.upper_w.end(), {u8(upper), u8(upper >> 8)});
    libc.lower_w.insert(libc.lower_w.end(), {u8(lower), u8(lower >> 8)});
    libc.upper_a.push_back(u8(toupper(int(u))));
    libc.lower_a.push_back(u8(tolower(int(u))));
  }
  // Byte and unit answers are expected to be the same for values up to 255.
  libc.types_a = libc.types_w;
  EXPECT_EQ(answers(), libc);

  ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
  // This shows that the new locale took effect; without it, equal answers below would prove
  // nothing.
  EXPECT_EQ(towupper(0xE9), wint_t(0xC9));  // the C library's answers changed
  const Answers in_utf8 = answers();
  // The old locale is restored before the comparison, so a mismatch doesn't carry the changed
  // locale into later tests.
  std::setlocale(LC_ALL, before.c_str());
  EXPECT_EQ(in_utf8, libc);
}

TEST_F(K32Locale, RangesPastTheWindowFailWithNothingWritten) {
  // A text of 'x' up to the last guest byte, and the zero bytes beyond the window.
  constexpr u32 kTail = 0xFFFFF000;
  std::memset(mem(kTail), 'x', 0x1000);
  // The 1 is added to the pointer because kWindowEnd + 1 as a u32 would wrap to guest address 0.
  const u8* slack = mem(kWindowEnd) + 1;
  const u32 end16 = kWindowEnd - 15;  // the last 16 bytes
  // From 0x80000000, this many units take 0xFFFFFFFE bytes. In 32 bits that end wraps to
  // 0x7FFFFFFE and would look valid, so the range check needs a wider sum.
  const u32 big = 0x7FFFFFFF;
  write(src_, bytes("abc"));
  // Rows with length -1 start in the tail of 'x', where no terminator comes before the window
  // ends. Others miss by little: three units need 6 bytes, but kWindowEnd - 4 leaves 5, and nine
  // units from end16 need 18 of 16.
  struct Case {
    const char* fn;
    std::initializer_list<u32> args;
  } cases[] = {
      {"MultiByteToWideChar", {65001, 0, kTail, u32(-1), dst_, 0}},
      {"MultiByteToWideChar", {1252, 0, kTail, u32(-1), dst_, 0x2000}},
      {"MultiByteToWideChar", {1252, 0, end16, 17, dst_, 0}},
      {"MultiByteToWideChar", {1252, 0, 0xF0000000, big, dst_, 0}},
      {"MultiByteToWideChar", {1252, 0, src_, 3, kWindowEnd - 4, 0xFFFFFFFF}},
      {"WideCharToMultiByte", {65001, 0, kTail, u32(-1), dst_, 0, 0, 0}},
      {"WideCharToMultiByte", {1252, 0, kWindowEnd, 1, dst_, 0, 0, 0}},
      {"WideCharToMultiByte", {1252, 0, 0x80000000, big, dst_, 0, 0, 0}},
      {"GetStringTypeW", {1, kTail, u32(-1), dst_}},
      {"GetStringTypeA", {0, 1, kTail, u32(-1), dst_}},
      {"GetStringTypeA", {0, 1, src_, 3, kWindowEnd - 4}},
      {"LCMapStringA", {0, 0x200, kTail, u32(-1), dst_, 0}},
      {"LCMapStringW", {0, 0x200, kTail, u32(-1), dst_, 0}},
      {"LCMapStringA", {0, 0x200, src_, 3, kWindowEnd - 1, 3}},
      {"LCMapStringW", {0, 0x200, end16, 9, dst_, 9}},
      {"CompareStringA", {0, 0, kTail, u32(-1), src_, u32(-1)}},
      {"CompareStringW", {0, 1, src_, 1, kTail, u32(-1)}},
      {"CompareStringA", {0, 1, src_, 1, kTail, big}},
      {"GetLocaleInfoA", {0, 2, kWindowEnd - 9, 24}},
      {"GetLocaleInfoW", {0, 0x20000000 | 1, kWindowEnd - 2, 2}},
  };
  for (const Case& c : cases) {
    std::memset(mem(dst_), kMark, kMarkedSize);
    // The row index is printed because the same function name appears in several rows.
    EXPECT_EQ(call(c.fn, c.args), 0u) << c.fn << " " << (&c - cases);
    EXPECT_EQ(*mem(dst_), kMark) << c.fn;
    // The tail serves as source in some rows and as destination in others, so this also catches a
    // partial write before the failure.
    EXPECT_EQ(read(kTail, 0x1000), Bytes(0x1000, 'x')) << c.fn;
    EXPECT_EQ(Bytes(slack, slack + 16), Bytes(16, 0)) << c.fn;
  }
  // Up to the last byte is still inside.
  EXPECT_EQ(call("MultiByteToWideChar", {1252, 0, end16, 16, dst_, 0}), 16u);
  // Three bytes from kWindowEnd - 2 end exactly on the last guest byte; one byte further on, the
  // same call fails above.
  EXPECT_EQ(call("LCMapStringA", {0, 0x200, src_, 3, kWindowEnd - 2, 3}), 3u);
  EXPECT_EQ(read(kWindowEnd - 2, 3), bytes("ABC"));
}

}  // namespace
}  // namespace k32_locale_test
