/*
 * Checks how the device for a process comes into being: repeated requests give the same object, a
 * refusal for lack of OpenGL 4.5 is not remembered, and UseX11 is refused once a device exists or
 * when no server answers. Cases that need untouched process state run in a child, which reports
 * its result through exit code and stderr.
 */
#include <cstdlib>

#include "tests/plat/gpu_fixture.h"

namespace gpu_test {
namespace {

// Each runs in a fresh child process: the device and the platform are chosen once per process.
class GpuDevice : public ::testing::Test {
 protected:
  // The threadsafe style runs the test binary anew for each EXPECT_EXIT instead of only forking,
  // so a child inherits no device made earlier.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(GpuDevice, OnePerProcess) {
  auto a = CreateSystemDefaultDevice();
  ASSERT_TRUE(a);
  EXPECT_EQ(a, CreateSystemDefaultDevice());
  EXPECT_FALSE(a->name().empty());
}

TEST_F(GpuDevice, NullWithoutOpenGl45ThenMadeOnceOffered) {
  EXPECT_EXIT(
      {
        test_hooks::force_no_gl45(true);
        const bool none = !CreateSystemDefaultDevice();
        test_hooks::force_no_gl45(false);
        std::exit(none && CreateSystemDefaultDevice() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "\\[gpu\\] no OpenGL 4.5 core context");
}

TEST_F(GpuDevice, UseX11AfterADeviceOrWithoutAServerIsRefused) {
  EXPECT_EXIT(
      {
        CreateSystemDefaultDevice();
        std::exit(UseX11() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "\\[gpu\\] UseX11 after the first device");
  EXPECT_EXIT(
      {
        setenv("DISPLAY", ":none", 1);
        std::exit(UseX11() || !CreateSystemDefaultDevice() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "\\[gpu\\] no X server");
}

}  // namespace
}  // namespace gpu_test
