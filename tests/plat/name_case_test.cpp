#include "plat/name_case.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <latch>
#include <thread>

#include "tests/fixtures/temp_dir.h"

namespace fs = std::filesystem;
using plat::match_case;

namespace {

class NameCaseTest : public testing::Test {
 protected:
  NameCaseTest() {
    fs::create_directories(root() + "/Data/Cars");
    fs::create_directories(twin() + "/DATA/Tracks");
    write_file(root() + "/Data/Cars/Red.car", "r");
    write_file(twin() + "/DATA/Tracks/Loop.trk", "t");
    write_file(twin() + "/DATA/Menu.bin", "m");
  }
  std::string root() const { return dir_.path + "/root"; }
  std::string twin() const { return dir_.path + "/twin"; }
  TempDir dir_;
};

}  // namespace

TEST_F(NameCaseTest, MatchesInTheRootThenInTheTwin) {
  struct Case {
    const char* rest;
    std::string path;
    bool found;
    std::string twin;
  };
  const Case cases[] = {
      {"/Data/Cars/Red.car", root() + "/Data/Cars/Red.car", true, ""},
      {"/data/CARS/red.CAR", root() + "/Data/Cars/Red.car", true, ""},
      // Not below the root: the root's folders keep their case, the rest takes the twin's.
      {"/data/tracks/loop.trk", root() + "/Data/Tracks/Loop.trk", false, twin() + "/DATA/Tracks/Loop.trk"},
      {"/data/menu.bin", root() + "/Data/Menu.bin", false, twin() + "/DATA/Menu.bin"},
      // Found nowhere: the given case stays from the first unmatched component on.
      {"/DATA/new/Save.dat", root() + "/Data/new/Save.dat", false, twin() + "/DATA/new/Save.dat"},
      {"", root(), true, ""},
  };
  for (const Case& c : cases) {
    plat::CaseMatch m = match_case(root(), c.rest, twin());
    EXPECT_EQ(m.path, c.path) << c.rest;
    EXPECT_EQ(m.found, c.found) << c.rest;
    EXPECT_EQ(m.twin, c.twin) << c.rest;
  }
}

TEST_F(NameCaseTest, WithoutATwinAndWithoutTheRoot) {
  EXPECT_EQ(match_case(root(), "/DATA/cars/RED.car").path, root() + "/Data/Cars/Red.car");
  plat::CaseMatch none = match_case(dir_.path + "/missing", "/a/B");
  EXPECT_EQ(none.path, dir_.path + "/missing/a/B");
  EXPECT_FALSE(none.found);
}

TEST_F(NameCaseTest, AnExactNameWinsOverOneInOtherCase) {
  fs::create_directories(root() + "/data");
  write_file(root() + "/data/x", "lower");
  EXPECT_EQ(match_case(root(), "/data/x").path, root() + "/data/x");
  EXPECT_EQ(match_case(root(), "/Data/Cars/Red.car").path, root() + "/Data/Cars/Red.car");
  // Neither is exact: the smallest name (upper case sorts first) decides.
  EXPECT_EQ(match_case(root(), "/dATA/cars").path, root() + "/Data/Cars");
}

TEST_F(NameCaseTest, ListingsAreKeptUntilTheFolderChanges) {
  EXPECT_FALSE(match_case(root(), "/data/cars/BLUE.car").found);
  write_file(root() + "/Data/Cars/Blue.car", "b");
  EXPECT_FALSE(match_case(root(), "/data/cars/BLUE.car").found);  // the cached listing
  EXPECT_TRUE(match_case(root(), "/Data/Cars/Blue.car").found);   // the exact name never needs it
  plat::parent_names_changed(root() + "/Data/Cars/Blue.car");
  EXPECT_EQ(match_case(root(), "/data/cars/BLUE.car").path, root() + "/Data/Cars/Blue.car");

  // A folder that did not exist is listed again once its parent changed.
  EXPECT_FALSE(match_case(root(), "/Data/Boats/a").found);
  fs::create_directories(root() + "/Data/Boats");
  write_file(root() + "/Data/Boats/A", "a");
  plat::names_changed(root() + "/Data");
  EXPECT_EQ(match_case(root(), "/data/boats/a").path, root() + "/Data/Boats/A");
}

// Lookups in other case keep using the listings they read while another thread reports changes that drop
// them from the cache.
TEST_F(NameCaseTest, LookupsSurviveChangesReportedMeanwhile) {
  std::atomic<bool> done{false};
  std::thread changer([&] {
    while (!done) plat::names_changed(root() + "/Data");
  });
  for (int i = 0; i < 20000; ++i)
    ASSERT_EQ(match_case(root(), "/data/cars/RED.CAR").path, root() + "/Data/Cars/Red.car");
  done = true;
  changer.join();
}

// A listing read while another thread adds an entry and reports the change must not be kept: the entry would
// stay unknown to every later lookup in other case.
TEST_F(NameCaseTest, AListingReadDuringAChangeIsNotKept) {
  using Clock = std::chrono::steady_clock;
  std::string folder = dir_.path + "/many";
  fs::create_directories(folder);
  for (int i = 0; i < 2000; ++i) write_file(folder + "/e" + std::to_string(i), "");
  Clock::duration read_time = Clock::duration::max();
  for (int i = 0; i < 3; ++i) {
    plat::names_changed(folder);
    Clock::time_point begin = Clock::now();
    match_case(folder, "/none");
    read_time = std::min(read_time, Clock::now() - begin);
  }

  // The change lands at points spread over the reading of the listing.
  for (int k = 0; k < 80; ++k) {
    plat::names_changed(folder);
    std::string lookup = "/NEW" + std::to_string(k);
    std::latch start(2);
    std::thread reader([&] {
      start.arrive_and_wait();
      match_case(folder, lookup);
    });
    std::thread writer([&] {
      start.arrive_and_wait();
      for (Clock::time_point until = Clock::now() + read_time * (k % 8) / 8; Clock::now() < until;) {
      }
      write_file(folder + "/new" + std::to_string(k), "");
      plat::names_changed(folder);
    });
    reader.join();
    writer.join();
    ASSERT_TRUE(match_case(folder, lookup).found) << k;
  }
}
