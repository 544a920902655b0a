/*
 * Runs sample names through nickname_clean and compares the results, covering dropped bytes, the
 * length limit and empty input.
 */
#include <gtest/gtest.h>

#include <string>

#include "host/ui/cocoa_settings.h"

namespace {

TEST(NicknameClean, KeepsAsciiLettersDigitsAndFourMarksUpTo15Bytes) {
  struct Case {
    std::string name, clean;
  };
  // Both UTF-8 bytes of the accented letter are dropped, leaving no placeholder.
  const Case cases[] = {
      {"Dr. \xc3\x9cnal_42-x!", "Dr. nal_42-x"},
      {"abcdefghijklmnopqrst", "abcdefghijklmno"},
      {"a!b", "ab"},
      {"!!!!!!!!!!!!!!!!!!!!ab", "ab"},  // dropped bytes do not count towards the 15
      {"\xe2\x80\x94x\ty\nz\x7f", "xyz"},
      {"", ""},
      {"0123456789 _-.Z", "0123456789 _-.Z"},
  };
  for (const Case& c : cases) EXPECT_EQ(qelt::host::ui::nickname_clean(c.name), c.clean) << c.name;
}

}  // namespace
