// The process-wide store. HOME points at one fresh folder for the whole process, so every test works on its
// own keys and holds whatever order the tests run in.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <sstream>
#include <thread>
#include <vector>

#include "host/settings.h"
#include "tests/fixtures/temp_dir.h"

namespace fs = std::filesystem;
namespace settings = qelt::host::settings;

namespace {

// Null until SetUp has run, so nothing may use it during static initialisation.
TempDir* g_home;

// The store reads its file on first use, so HOME and the file must be ready before any test
// touches it. A global environment is set up after static initialisation and before the first
// test.
class SettingsHome : public testing::Environment {
 public:
  void SetUp() override {
    g_home = new TempDir;
    setenv("HOME", g_home->path.c_str(), 1);
    std::string data = g_home->path + "/Library/Application Support/Qelt Ovrix";
    fs::create_directories(data);
    write_file(data + "/settings.ini", "# written by hand\r\nPreloaded = yes\r\n\r\n[Tweaks]\r\ngrip = 3\r\n");
  }
  void TearDown() override { delete g_home; }
};

// The constant exists only to run the registration before main. GoogleTest takes ownership of the
// environment and deletes it.
const auto* const kHome = testing::AddGlobalTestEnvironment(new SettingsHome);

// For example T3_17. The capital T followed by a digit is what the concurrent test counts by.
std::string thread_key(int t, int i) { return "T" + std::to_string(t) + "_" + std::to_string(i); }

// Parses what is on disk now, so a test can tell a saved value from one held only in memory.
settings::Store file_store() { return settings::parse(read_file(settings::path())); }

}  // namespace

TEST(SettingsStore, LoadsTheFileOnFirstUse) {
  EXPECT_EQ(settings::path(), g_home->path + "/Library/Application Support/Qelt Ovrix/settings.ini");
  EXPECT_TRUE(settings::has("Preloaded"));
  EXPECT_EQ(settings::get("Preloaded"), "yes");
  EXPECT_EQ(settings::section("Tweaks"), (settings::Section{{"grip", "3"}}));
  EXPECT_FALSE(settings::has("grip"));
  EXPECT_EQ(settings::get("Missing"), "");
}

TEST(SettingsStore, IntegerValues) {
  struct Case {
    const char* value;
    int want;
  } cases[] = {{"On", 1}, {"YES", 1}, {"True", 1}, {"Off", 0}, {"no", 0}, {"FALSE", 0}, {"7x", 7},
               {"2.5", 2}, {"letters", 0}, {"  -12", -12}, {"", 42}};
  // Text that is not a number gives 0, not the default, and digits count up to the first other
  // character. An empty value is treated like a missing key and gives the default, 42.
  for (const Case& c : cases) {
    std::string key = std::string("Int_") + c.value;
    ASSERT_TRUE(settings::set(key, c.value));
    EXPECT_EQ(settings::get_int(key, 42), c.want) << c.value;
  }
  EXPECT_EQ(settings::get_int("IntMissing", -3), -3);
}

TEST(SettingsStore, SetWritesOnlyChanges) {
  ASSERT_TRUE(settings::set("Unchanged", "v"));
  EXPECT_EQ(file_store()[""]["Unchanged"], "v");
  // The missing file is the probe: a set that saved anything would bring it back.
  fs::remove(settings::path());
  EXPECT_TRUE(settings::set("Unchanged", "v"));  // same value: nothing is written
  EXPECT_FALSE(fs::exists(settings::path()));
  EXPECT_TRUE(settings::set("Unchanged", "w"));
  EXPECT_EQ(file_store()[""]["Unchanged"], "w");
  EXPECT_EQ(file_store()[""]["Preloaded"], "yes");  // the whole store is written
  EXPECT_EQ(read_file(settings::path()).find('#'), std::string::npos);  // comments are not kept
}

TEST(SettingsStore, Sections) {
  // Merely asking for a section adds it to the store, and the next save, caused here by an
  // unrelated key, writes its header.
  EXPECT_TRUE(settings::section("Fresh").empty());
  ASSERT_TRUE(settings::set("AfterFresh", "1"));
  EXPECT_NE(read_file(settings::path()).find("\n[Fresh]\n"), std::string::npos);  // asked for: its header stays
  ASSERT_TRUE(settings::set_section("Replaced", {{"a", "1"}, {"b", "2"}}));
  // The second call replaces the section as a whole, so a and b must be gone both on disk and in
  // memory.
  ASSERT_TRUE(settings::set_section("Replaced", {{"c", "3"}}));
  EXPECT_EQ(file_store()["Replaced"], (settings::Section{{"c", "3"}}));
  EXPECT_EQ(settings::section("Replaced"), (settings::Section{{"c", "3"}}));
}

TEST(SettingsStore, FailedSaveKeepsTheValueInMemory) {
  std::string blocker = settings::path() + ".tmp";
  // A folder in the place of the temporary file makes the save fail when it opens that file.
  fs::create_directories(blocker + "/inside");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(settings::set("Unsaved", "new"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[settings] cannot write " + blocker + "\n");
  EXPECT_EQ(settings::get("Unsaved"), "new");
  fs::remove_all(blocker);
  // Saving another key writes the whole store, which carries the earlier unsaved value to disk
  // with it.
  ASSERT_TRUE(settings::set("SavedLater", "1"));
  EXPECT_EQ(file_store()[""]["Unsaved"], "new");
}

TEST(SettingsStore, ConcurrentSetsLeaveAWellFormedFile) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 40; ++i) settings::set(thread_key(t, i), std::to_string(i * t));
    });
  for (auto& th : threads) th.join();
  std::string text = read_file(settings::path());
  std::istringstream lines(text);
  int thread_keys = 0;
  for (std::string line; std::getline(lines, line);) {
    // A line torn or mixed by overlapping writes would tend to be neither blank, nor a header, nor
    // a key line.
    EXPECT_TRUE(line.empty() || line.find('=') != std::string::npos || (line.front() == '[' && line.back() == ']'))
        << line;
    // The cast is needed because isdigit is undefined for negative char values.
    thread_keys += line.size() > 1 && line[0] == 'T' && std::isdigit(static_cast<unsigned char>(line[1]));
  }
  EXPECT_EQ(thread_keys, 8 * 40);
  settings::Store s = settings::parse(text);
  // Each value depends on both numbers, so T3_5 must hold 15 and a value stored under the wrong
  // key shows up.
  for (int t = 0; t < 8; ++t)
    for (int i = 0; i < 40; ++i) EXPECT_EQ(s[""][thread_key(t, i)], std::to_string(i * t));
  EXPECT_FALSE(fs::exists(settings::path() + ".tmp"));
}
