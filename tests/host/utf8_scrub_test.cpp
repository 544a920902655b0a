// The UTF-8 scrubber: well-formed text stays, each maximal ill-formed subpart becomes one U+FFFD (R below).
#include <gtest/gtest.h>

#include <string>

#include "host/core.h"

using qelt::host::utf8_scrub;

namespace {

// Must stay above kScrubCases, which builds its expected strings from it: dynamic initialisation
// within a file follows the order of definition.
const std::string R(qelt::host::kReplacementChar);

// The texts are std::string and not const char* so that a case can hold a zero byte, given with an
// explicit length.
struct ScrubCase {
  const char* what;
  std::string in, out;
};

// E2 82 is a valid start of a longer sequence and becomes one R. After E0 only A0 to BF may
// follow, so E0 80 AF gives three. Literals are split before a or b, which the hex escape would
// otherwise swallow.
const ScrubCase kScrubCases[] = {
    {"empty", "", ""},
    {"ASCII with controls and DEL", std::string("a\0\t\x7f", 4), std::string("a\0\t\x7f", 4)},
    {"2 to 4 bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
    {"range ends", "\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
     "\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
    {"stray continuation bytes", "a\x80\xBF" "b", "a" + R + R + "b"},
    {"C0 and C1 leads", "\xC0\xAF\xC1\xBF", R + R + R + R},
    {"F5 to FF leads", "\xF5\x80\xFF", R + R + R},
    {"overlong 3 bytes", "\xE0\x80\xAF", R + R + R},
    {"overlong 4 bytes", "\xF0\x8F\xBF\xBF", R + R + R + R},
    {"high surrogate", "\xED\xA0\x80", R + R + R},
    {"low surrogate", "\xED\xB0\x80", R + R + R},
    {"above U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R},
    {"truncated 2 bytes at the end", "\xC3", R},
    {"truncated 3 bytes at the end", "x\xE2\x82", "x" + R},
    {"truncated 4 bytes at the end", "\xF0\x9F\x98", R},
    {"truncated then ASCII", "\xE2\x82" "a\xF0\x9F" "b", R + "a" + R + "b"},
    {"truncated then a whole sequence", "\xE2\x82\xE2\x82\xAC", R + "\xE2\x82\xAC"},
    {"one continuation too many", "\xC3\xA9\xA9", "\xC3\xA9" + R},
};

TEST(Utf8Scrub, KeepsWellFormedTextAndReplacesEachMaximalIllFormedSubpart) {
  for (const ScrubCase& c : kScrubCases) EXPECT_EQ(utf8_scrub(c.in), c.out) << c.what;
}

}  // namespace
