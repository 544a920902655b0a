// Runs the tests as the guest boot of the application shell, so that they call the native window operations
// from a thread of their own while the UI thread serves SDL: under SDL's offscreen driver, or with UI_TEST_X11
// under the x11 driver and an Xvfb server of the test's own. The settings live in a temporary home.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "host/core.h"
#include "host/ui/cocoa.h"
#include "host/ui/user32.h"
#include "tests/fixtures/temp_dir.h"
#ifdef UI_TEST_X11
#include "tests/fixtures/xvfb.h"
#endif

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  TempDir home;
  setenv("HOME", home.path.c_str(), 1);
  unsetenv("QELT_SHOW_FPS");
#ifdef UI_TEST_X11
  if (fixtures::start_xvfb("640x480x24") <= 0) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  setenv("SDL_VIDEODRIVER", "x11", 1);
#else
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
#endif
  qelt::host::g_host = new qelt::host::Host();  // lives for the rest of the process
  qelt::host::ui::run_app(false, [&] {
    qelt::host::init_user32();
    const int result = RUN_ALL_TESTS();
    std::filesystem::remove_all(home.path);
    return result;
  });
}
