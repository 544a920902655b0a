// The graphics options asked and changed from four threads at once, in one process with its own HOME.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "d3d9metal/renderer_settings.h"
#include "host/settings.h"
#include "host/ui/cocoa_settings.h"
#include "tests/fixtures/temp_dir.h"

namespace settings = qelt::host::settings;
namespace ui = qelt::host::ui;

namespace {

constexpr int kThreads = 4;
constexpr int kRounds = 20;
const char* const kKeys[] = {"Anisotropy", "FrameLimit", "Vsync"};

int written(int thread, int round) { return 1000 * (thread + 1) + round; }

TEST(SettingsFacadeThreads, GraphicsOptionsFromFourThreads) {
  TempDir home;
  setenv("HOME", home.path.c_str(), 1);
  for (const char* name : {"QELT_ANISO", "QELT_FPS_LIMIT", "QELT_VSYNC"}) unsetenv(name);
  ui::setup_graphics();

  std::set<int> valid = {0, 1};
  for (int t = 0; t < kThreads; ++t)
    for (int r = 0; r < kRounds; ++r) valid.insert(written(t, r));
  std::vector<std::vector<int>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, &seen] {
      for (int r = 0; r < kRounds; ++r)
        for (const char* key : kKeys) {
          ui::gfx_set(key, written(t, r));
          seen[t].push_back(ui::gfx_get(key));
        }
    });
  for (auto& th : threads) th.join();

  for (const auto& answers : seen)
    for (int v : answers) EXPECT_TRUE(valid.count(v)) << v;
  // Each thread's writes are in order, so what is left is some thread's last value, in the cache, the
  // file and the renderer alike.
  std::set<int> last;
  for (int t = 0; t < kThreads; ++t) last.insert(written(t, kRounds - 1));
  const settings::Section file = settings::parse(read_file(settings::path()))[""];
  for (const char* key : kKeys) {
    EXPECT_TRUE(last.count(ui::gfx_get(key))) << key;
    EXPECT_TRUE(last.count(std::atoi(file.at(key).c_str()))) << key;
  }
  EXPECT_TRUE(last.count(d3d9metal::gFpsLimit.load()));
  EXPECT_TRUE(last.count(d3d9metal::gAniso.load()));
  EXPECT_TRUE(d3d9metal::gVsync.load());
}

}  // namespace
