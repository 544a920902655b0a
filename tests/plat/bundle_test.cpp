// Where a bundle's executable lies.
#include "plat/bundle.h"

#include <gtest/gtest.h>

namespace {

TEST(Bundle, ResourcesFolder) {
  // nullptr stands for no bundle. The executable must lie directly in Contents/MacOS of an .app
  // folder, and of nested bundles the innermost one counts.
  const std::pair<const char*, const char*> cases[] = {
      {"/Apps/Qelt Ovrix.app/Contents/MacOS/qelthost", "/Apps/Qelt Ovrix.app/Contents/Resources"},
      {"/a.app/Contents/MacOS/b.app/Contents/MacOS/x", "/a.app/Contents/MacOS/b.app/Contents/Resources"},
      {"/usr/bin/qelthost", nullptr},
      {"/Apps/Qelt.app/Contents/Resources/qelthost", nullptr},
      {"/Apps/Qelt.app/Contents/MacOS", nullptr},
      {"", nullptr},
  };
  for (const auto& [exe, resources] : cases) {
    const auto got = plat::bundle_resources(exe);
    if (resources) EXPECT_EQ(got, std::optional<std::string>(resources)) << exe;
    else EXPECT_FALSE(got) << exe;
  }
  const std::string self = plat::executable_path();
  // "/plat_tests" has 11 characters, so the path must end with it; the test binary has to keep
  // that name.
  EXPECT_EQ(self.rfind("/plat_tests"), self.size() - 11);
}

}  // namespace
