// Where a bundle's executable lies.
#include "plat/bundle.h"

#include <gtest/gtest.h>

namespace {

TEST(Bundle, ContentsFolder) {
  const std::pair<const char*, const char*> cases[] = {
      {"/Apps/Qelt Ovrix.app/Contents/MacOS/qelthost", "/Apps/Qelt Ovrix.app/Contents"},
      {"/a.app/Contents/MacOS/b.app/Contents/MacOS/x", "/a.app/Contents/MacOS/b.app/Contents"},
      {"/usr/bin/qelthost", ""},
      {"/Apps/Qelt.app/Contents/Resources/qelthost", ""},
      {"/Apps/Qelt.app/Contents/MacOS", ""},
      {"", ""},
  };
  for (const auto& [exe, contents] : cases) EXPECT_EQ(plat::bundle_contents(exe), contents) << exe;
  EXPECT_EQ(plat::exe_path().rfind("/plat_tests"), plat::exe_path().size() - 11);
}

}  // namespace
