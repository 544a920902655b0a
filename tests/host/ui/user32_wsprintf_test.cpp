// wsprintfA and wsprintfW called through their stubs by translated code, their arguments in the caller's
// stack slots, which the stubs leave for the caller to remove.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/host/ui/user32_call_fixture.h"

namespace k32_call_test {
namespace {

// Calls wsprintfA and wsprintfW with tables of formats and compares the text and the returned
// length. Each call gets a freshly marked output buffer, and the strings it needs are put into
// guest memory with their addresses in the argument slots. Marks that survive show what the
// formatter left alone. The buffer is larger than the 1024 characters a full result takes with its
// terminator, so a write past that limit lands on marks and is noticed.
constexpr u32 kOut = 1100;  // output buffer bytes, marked

// An argument slot: a value, or a string that goes into guest memory.
struct Arg {
  // Both constructors are implicit so that a table row can mix numbers and strings. A zero must be
  // written 0u, as a plain 0 also converts to a null const char* and would be ambiguous.
  Arg(u32 v) : value(v) {}
  Arg(const char* s) : text(s), is_text(true) {}
  u32 value = 0;
  std::string text;
  bool is_text = false;
};
// The two slots of a double.
std::vector<Arg> slots(double d) {
  // The low half goes first, as a double lies on a little-endian stack: 1.5 becomes 0 and then
  // 0x3FF80000.
  u64 bits;
  std::memcpy(&bits, &d, 8);
  return {u32(bits), u32(bits >> 32)};
}
std::vector<Arg> operator+(std::vector<Arg> a, const std::vector<Arg>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class User32Wsprintf : public User32Calls {
 protected:
  // wsprintfA(out, format, args...): the returned length and the buffer's text when it was written.
  std::pair<u32, std::string> format_a(const std::string& format, const std::vector<Arg>& args) {
    out_ = marked(kOut);
    std::vector<u32> slots{out_, ansi(format)};
    for (const Arg& a : args) slots.push_back(a.is_text ? ansi(a.text) : a.value);
    const u32 n = wsprintf("wsprintfA", slots);
    // Looks at the first byte only; a test that needs the whole buffer checked does so through
    // out_.
    if (untouched(out_, 1)) return {n, "<untouched>"};
    EXPECT_LT(n, 1024u);
    // For n = 4 the terminator is byte 4, and bytes 5 to 1099, 1095 of them, must still carry the
    // mark.
    EXPECT_TRUE(untouched(out_ + n + 1, kOut - n - 1)) << "nothing past the terminator";
    return {n, std::string(reinterpret_cast<const char*>(at(out_)))};
  }
  // Takes finished slot values, so the caller places wide strings itself. The buffer is twice as
  // large because a unit is two bytes.
  std::pair<u32, std::u16string> format_w(const std::u16string& format, const std::vector<u32>& args) {
    out_ = marked(2 * kOut);
    std::vector<u32> slots{out_, wide(format)};
    slots.insert(slots.end(), args.begin(), args.end());
    const u32 n = wsprintf("wsprintfW", slots);
    if (untouched(out_, 2)) return {n, u"<untouched>"};
    std::u16string text;
    for (u32 i = 0; ld16(out_ + 2 * i) != 0; i++) text += char16_t(ld16(out_ + 2 * i));
    return {n, text};
  }

  u32 out_ = 0;
};


TEST_F(User32Wsprintf, Conversions) {
  // Size prefixes change nothing: %hd prints 65537 whole and %lld takes a single slot. %o, %n, %E,
  // %G and %S print nothing and take no slot, so the 3 goes to the %d after them. An unknown
  // character is dropped with its percent sign, which leaves "64d" of %I64d. %c keeps the low
  // byte, 0x41 of 0x141, and a null string prints as empty.
  const struct {
    const char* format;
    std::vector<Arg> args;
    std::string text;
  } cases[] = {
      {"%d|%u|%i", {0xFFFFFFFF, 0xFFFFFFFF, 7}, "-1|4294967295|7"},
      {"%08X", {0x1A}, "0000001A"},
      {"%#x", {26}, "0x1a"},
      {"%-4d|", {5}, "5   |"},
      {"%hd %ld %lld", {65537, 5, 6}, "65537 5 6"},
      {"%.2f %d", slots(3.14159) + std::vector<Arg>{9}, "3.14 9"},
      {"%e|%g", slots(1.5) + slots(0.25), "1.500000e+00|0.25"},
      {"%p %12p", {0x1234, 0x1234}, "00001234 00001234"},
      {"[%s]", {0u}, "[]"},
      {"[%-5s]", {"ab"}, "[ab   ]"},
      {"%c%3c", {0x141, 'x'}, "A  x"},
      {"100%%", {}, "100%"},
      {"%5%", {}, "%"},
      {"%I64d", {}, "64d"},
      {"%*d", {}, "d"},
      {"%o%n%E%G%S|%d", {3}, "|3"},
      {"abc%", {}, "abc"},
      {"abc%-0", {}, "abc"},
      {"%1.2.3d", {5}, "05"},
      {"%.d|%5.1s|", {0u, "xyz"}, "|    x|"},
  };
  for (const auto& c : cases) {
    const auto [n, text] = format_a(c.format, c.args);
    EXPECT_EQ(text, c.text) << c.format;
    EXPECT_EQ(n, c.text.size()) << c.format;
  }
}

TEST_F(User32Wsprintf, EachPieceIsCutTo511Bytes) {
  // The limit applies to each conversion, not to the whole output, so the bar after a cut piece
  // still appears. "1." and 509 zeros make 511. Widths too large for 32 bits end at the same cut,
  // and in the last row the digit 5 lies behind it.
  const struct {
    const char* format;
    std::vector<Arg> args;
    std::string text;
  } cases[] = {
      {"%600d", {1}, std::string(511, ' ')},
      {"%s|", {std::string(600, 'q').c_str()}, std::string(511, 'q') + "|"},
      {"%99999999999d", {1}, std::string(511, ' ')},
      {"%2000000000d", {1}, std::string(511, ' ')},
      {"%.99999f", slots(1.0), "1." + std::string(509, '0')},
      {"%-099999999999.99999999999d|", {5}, std::string(511, '0') + "|"},
  };
  for (const auto& c : cases) {
    const auto [n, text] = format_a(c.format, c.args);
    EXPECT_EQ(text, c.text) << c.format;
    EXPECT_EQ(n, c.text.size()) << c.format;
  }
}

TEST_F(User32Wsprintf, TheOutputIsWrittenWholeOrNotAtAll) {
  // 1023 characters and the terminator fill 1024. One character more leaves the buffer as it was,
  // yet the call still returns 1024.
  const std::string fits(1023, 'a'), too_long(1024, 'a');
  EXPECT_EQ(format_a(fits, {}), std::make_pair(1023u, fits));
  EXPECT_EQ(format_a(too_long, {}), std::make_pair(1024u, std::string("<untouched>")));
  EXPECT_TRUE(untouched(out_, kOut));
}

TEST_F(User32Wsprintf, TheWideFormatterReadsUtf16AndCountsUnits) {
  // The result counts UTF-16 units: the word is 5 units long but would be 7 bytes in UTF-8. In the
  // next line the pieces add up to 1 + 1 + 2 + 1 + 5 + 1 = 11.
  EXPECT_EQ(format_w(u"%s", {wide(u"Gr\u00fc\u00dfe")}), std::make_pair(5u, std::u16string(u"Gr\u00fc\u00dfe")));
  EXPECT_EQ(format_w(u"%c|%d|%5s|", {0xFC, 42, wide(u"ab")}), std::make_pair(11u, std::u16string(u"\u00fc|42|   ab|")));
  EXPECT_EQ(format_w(u"[%s]", {0}), std::make_pair(2u, std::u16string(u"[]")));
  const std::u16string fits(1023, u'\u00fc'), too_long(1024, u'\u00fc');
  EXPECT_EQ(format_w(fits, {}), std::make_pair(1023u, fits)) << "1023 units, 2046 bytes of UTF-8";
  EXPECT_EQ(format_w(too_long, {}), std::make_pair(1024u, std::u16string(u"<untouched>")));
  EXPECT_TRUE(untouched(out_, 2 * kOut));
}

}  // namespace
}  // namespace k32_call_test
