#include "host/core.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <thread>
#include <vector>

#include "plat/time.h"

using namespace qelt::host;

namespace {

class HostTest : public testing::Test {
 protected:
  void SetUp() override { g_host = host_.get(); }
  void TearDown() override { g_host = nullptr; }
  std::unique_ptr<Host> host_ = std::make_unique<Host>();
};

struct Tracked : KObj {
  explicit Tracked(bool* gone) : gone(gone) {}
  ~Tracked() override { *gone = true; }
  bool* gone;
};

}  // namespace

TEST_F(HostTest, HandlesCountUpByFourAndAreNeverReused) {
  Host& h = *host_;
  bool gone = false;
  EXPECT_EQ(h.new_handle(std::make_shared<KObj>()), 0x100u);
  EXPECT_EQ(h.new_handle(std::make_shared<Tracked>(&gone)), 0x104u);
  EXPECT_EQ(h.new_handle(std::make_shared<KObj>()), 0x108u);
  std::shared_ptr<KObj> held = h.get(0x104);
  ASSERT_TRUE(held);
  EXPECT_TRUE(h.close(0x104));
  EXPECT_FALSE(gone);  // still held
  held.reset();
  EXPECT_TRUE(gone);
  EXPECT_FALSE(h.close(0x104));
  EXPECT_FALSE(h.get(0x104));
  EXPECT_EQ(h.new_handle(std::make_shared<KObj>()), 0x10Cu);
  EXPECT_FALSE(h.get(0));
  EXPECT_FALSE(h.get(0x102));
  EXPECT_TRUE(h.get(0x108));
}

TEST_F(HostTest, HostStartsAsTheProcessExpects) {
  EXPECT_EQ(host_->cwd.load(), "C:\\Games\\Qelt");
  EXPECT_EQ(host_->peb, 0x20000000u);
  EXPECT_EQ(host_->unhandled_filter, 0u);
  EXPECT_TRUE(host_->handles.empty());
}

TEST(GuestStrings, Utf8AndUtf16) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  } both_ways[] = {
      {"plain", u"plain"},
      {"", u""},
      {"\xC3\xA9", u"\u00E9"},
      {"\xE2\x82\xAC", u"\u20AC"},
      {"\xF0\x9F\x98\x80", {char16_t(0xD83D), char16_t(0xDE00)}},
      {"\xED\xA0\xBD", {char16_t(0xD83D)}},  // a lone high surrogate at the end
      {"\xED\xB0\x80", {char16_t(0xDC00)}},  // a lone low surrogate
  };
  for (const Case& c : both_ways) {
    EXPECT_EQ(utf8_to_u16(c.utf8), c.utf16) << c.utf8;
    EXPECT_EQ(u16_to_utf8(c.utf16), c.utf8) << c.utf8;
  }

  // A high surrogate takes the next unit whatever it is: 0xD800 then 'A' is the code point 0x2441.
  EXPECT_EQ(u16_to_utf8({char16_t(0xD800), u'A', u'B'}), "\xE2\x91\x81" "B");
  struct OneWay {
    std::string utf8;
    std::u16string utf16;
  } decode_only[] = {
      {"\xC3", {char16_t(0x0003)}},                        // cut short
      {"\xE2\x82", {char16_t(0x0082)}},                    // cut short after two bytes
      {"\x80" "abc", {char16_t(0xD846), char16_t(0xDCA3)}},  // a stray continuation leads four bytes
      {"\xFF", {char16_t(0x0007)}},
      {"a\xC3\xA9z", u"a\u00E9z"},
      // A zero byte never continues a sequence: the sequence ends there and the zero stays.
      {std::string("abc\xC3\0", 5), {u'a', u'b', u'c', char16_t(0x0003), 0}},
      {std::string("\xE2\x82\0", 3), {char16_t(0x0082), 0}},
      {std::string("\xF0\x9F\0z", 4), {char16_t(0x001F), 0, u'z'}},
      {std::string("\xFF\0", 2), {char16_t(0x0007), 0}},
      {std::string("\xE9\0", 2), {char16_t(0x0009), 0}},
  };
  for (const OneWay& c : decode_only) EXPECT_EQ(utf8_to_u16(c.utf8), c.utf16);
  // Each row again before a zero and more text: the row converts as before, the zero and the text after it
  // convert on their own.
  const std::string after8("\0zzzz", 5);
  const std::u16string after16(u"\0zzzz", 5);
  for (const Case& c : both_ways) {
    EXPECT_EQ(utf8_to_u16(c.utf8 + after8), c.utf16 + after16) << c.utf8;
    EXPECT_EQ(u16_to_utf8(c.utf16 + after16), c.utf8 + after8) << c.utf8;
  }
  for (const OneWay& c : decode_only) EXPECT_EQ(utf8_to_u16(c.utf8 + after8), c.utf16 + after16) << c.utf8;
  EXPECT_EQ(u16_to_utf8(std::u16string{char16_t(0xD800), u'A', u'B'} + after16), "\xE2\x91\x81" "B" + after8);
  // Nor does a zero unit complete a surrogate pair.
  EXPECT_EQ(u16_to_utf8({u'a', char16_t(0xD83D), 0}), std::string("a\xED\xA0\xBD\0", 5));
  EXPECT_EQ(u16_to_utf8({char16_t(0xD83D), 0, char16_t(0xDE00)}), std::string("\xED\xA0\xBD\0\xED\xB8\x80", 7));
}

TEST(GuestStrings, ShortTextsConvertAloneAsBeforeAZeroAndMoreText) {
  // Every text of up to four bytes (units) from a set of telling ones: converted alone, and before a zero
  // and text, where the conversion takes longer strides.
  const unsigned char lead[] = {0x00, 0x41, 0x7F, 0x80, 0xBF, 0xC0, 0xC3, 0xDF, 0xE0, 0xE2, 0xEF, 0xF0, 0xF4, 0xFF};
  const char16_t unit[] = {0, u'a', 0x7F, 0x80, 0x7FF, 0x800, 0xD7FF, 0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xFFFF};
  const std::string after8("\0zzzz", 5);
  const std::u16string after16(u"\0zzzz", 5);
  for (size_t len = 1; len <= 4; ++len) {
    size_t combos = 1;
    for (size_t k = 0; k < len; ++k) combos *= std::size(lead);
    for (size_t code = 0; code < combos; ++code) {
      std::string bytes;
      std::u16string units;
      for (size_t k = 0, c = code; k < len; ++k, c /= std::size(lead)) {
        bytes += char(lead[c % std::size(lead)]);
        units += unit[c % std::size(lead) % std::size(unit)];
      }
      ASSERT_EQ(utf8_to_u16(bytes + after8), utf8_to_u16(bytes) + after16) << code;
      ASSERT_EQ(u16_to_utf8(units + after16), u16_to_utf8(units) + after8) << code;
    }
  }
}

TEST(GuestStrings, RangeFormsCountAndWriteAtAnyAddress) {
  const std::string utf8 = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  const std::u16string utf16 = {u'a', char16_t(0xE9), char16_t(0x20AC), char16_t(0xD83D), char16_t(0xDE00)};
  // Units one byte off their alignment, in and out.
  std::vector<unsigned char> odd(1 + 2 * utf16.size() + 1, 0x7E);
  EXPECT_EQ(utf8_to_u16(utf8.data(), utf8.size(), nullptr), utf16.size());
  EXPECT_EQ(utf8_to_u16(utf8.data(), utf8.size(), odd.data() + 1), utf16.size());
  EXPECT_EQ(std::memcmp(odd.data() + 1, utf16.data(), 2 * utf16.size()), 0);
  EXPECT_EQ(odd.front(), 0x7E);
  EXPECT_EQ(odd.back(), 0x7E);
  std::string back(utf8.size() + 1, '~');
  EXPECT_EQ(u16_to_utf8(odd.data() + 1, utf16.size(), nullptr), utf8.size());
  EXPECT_EQ(u16_to_utf8(odd.data() + 1, utf16.size(), back.data()), utf8.size());
  EXPECT_EQ(back, utf8 + '~');
  EXPECT_EQ(utf8_to_u16(utf8.data(), 0, nullptr), 0u);
}

TEST_F(HostTest, PutStringCapacities) {
  u8* mem = host_->base;
  const u32 a = 0x20002000;
  struct Case {
    std::string s;
    u32 cap;
    u32 result;
    bool written;
  } cases[] = {{"abc", 3, 4, false}, {"abc", 4, 3, true}, {"abc", 100, 3, true}, {"", 0, 1, false}, {"", 1, 0, true}};
  for (const Case& c : cases) {
    std::memset(mem + a, 0x7E, 16);
    EXPECT_EQ(put_cstr(a, c.cap, c.s), c.result) << c.s << " " << c.cap;
    if (c.written) {
      EXPECT_EQ(a2s(a), c.s);
      EXPECT_EQ(mem[a + c.s.size() + 1], 0x7E);
    } else {
      EXPECT_EQ(mem[a], 0x7E);
    }
  }

  std::memset(mem + a, 0x7E, 16);
  EXPECT_EQ(put_wstr(a, 5, u"hello"), 6u);
  EXPECT_EQ(mem[a], 0x7E);
  EXPECT_EQ(put_wstr(a, 6, u"hello"), 5u);
  EXPECT_EQ(w2s(a), u"hello");
  EXPECT_EQ(mem[a + 10], 0);
  EXPECT_EQ(mem[a + 11], 0);
  EXPECT_EQ(mem[a + 12], 0x7E);  // 12 bytes written
  EXPECT_EQ(put_wstr(a, 0xFFFFFFFF, u""), 0u);
}

TEST_F(HostTest, ReadGuestStrings) {
  u8* mem = host_->base;
  std::memcpy(mem + 0x20003001, "h\0i\0\0\0", 6);  // wide text at an odd address
  EXPECT_EQ(w2s(0x20003001), u"hi");
  std::memcpy(mem + 0x20003100, "text\0more", 9);
  EXPECT_EQ(a2s(0x20003100), "text");
  // Text that runs past the last guest address ends in the zero bytes mapped beyond the window.
  mem[0xFFFFFFFE] = 'x';
  mem[0xFFFFFFFF] = 'y';
  EXPECT_EQ(a2s(0xFFFFFFFE), "xy");
  EXPECT_EQ(w2s(0xFFFFFFFE), u"\u7978");

  g_host = nullptr;  // address 0 never touches guest memory
  EXPECT_EQ(a2s(0), "");
  EXPECT_EQ(w2s(0), u"");
}

TEST(Log, ConcurrentLinesNeverInterleave) {
  testing::internal::CaptureStderr();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) logf("[test] thread %d line %d %s", t, i, std::string(100, char('a' + t)).c_str());
    });
  for (auto& th : threads) th.join();
  std::istringstream out(testing::internal::GetCapturedStderr());
  int lines = 0;
  for (std::string line; std::getline(out, line); ++lines) {
    int t = -1, i = -1, end = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "[test] thread %d line %d %n", &t, &i, &end), 2) << line;
    EXPECT_EQ(line.substr(size_t(end)), std::string(100, char('a' + t))) << line;
  }
  EXPECT_EQ(lines, 1600);
}

TEST(Clock, GameTimeFollowsTheScale) {
  u64 v0 = qpc_now();
  u64 r = qpc_real();
  EXPECT_GE(r, v0);
  EXPECT_GE(qpc_now(), r);  // scale 1: game time is monotonic time
  u64 before = plat::mono_ns() / 100;
  u64 q = qpc_real();
  EXPECT_LE(before, q);  // the monotonic clock in 100 ns units
  EXPECT_LE(q, plat::mono_ns() / 100);

  plat::sleep_until_ns(plat::mono_ns() + 2'000'000);
  g_time_scale = 2.0;
  u64 r0 = qpc_real();
  u64 scaled = qpc_now();
  g_time_scale = 1.0;
  // With t0 <= v0 <= r0 <= now: 2 * now - t0 >= 2 * r0 - v0, at least 2 ms ahead of monotonic time.
  EXPECT_GE(scaled, 2 * r0 - v0);
}
