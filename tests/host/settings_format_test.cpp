/*
 * Checks the text form of the settings: parse turns text into a map of sections to keys and
 * values, format writes such a map back, and save puts the formatted text on disk. The parsing and
 * layout tests work on strings alone, while the save tests use temporary folders. A save opens a
 * file with the .tmp suffix and then renames it over the target, so the failure test blocks first
 * one step and then the other.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "host/settings.h"
#include "tests/fixtures/temp_dir.h"

namespace fs = std::filesystem;
using namespace qelt::host::settings;

// A line splits at its first equals sign: a=b=c gives key a and value b=c, =x gives an empty key,
// and novalue is dropped. Keys differ by case, a repeated key keeps its last value, and a repeated
// header continues its section.
TEST(SettingsFormat, ReadRules) {
  struct Case {
    const char* text;
    Store want;
  } cases[] = {
      {"  Vsync = 0  \r\n", {{"", {{"Vsync", "0"}}}}},
      {"vsync=0\nVsync=1\n", {{"", {{"vsync", "0"}, {"Vsync", "1"}}}}},
      {"a=b=c\n=x\nnovalue\n", {{"", {{"a", "b=c"}, {"", "x"}}}}},
      {"# c\n; c\n\n \t \nk = v ; note\n", {{"", {{"k", "v ; note"}}}}},
      {"\vk=v\f\n", {{"", {{"\vk", "v\f"}}}}},  // only tab, CR, LF and space are trimmed
      {"[Tweaks]\na=1\n[Other]\nb=2\n[ Tweaks ]\nc=3\n",
       {{"Tweaks", {{"a", "1"}, {"c", "3"}}}, {"Other", {{"b", "2"}}}}},
      {"[Tweaks]\na=1\n[]\nb=2\n[ ]\nc=3", {{"Tweaks", {{"a", "1"}}}, {"", {{"b", "2"}, {"c", "3"}}}}},
      {"[Empty]\n[Full]\nk=v\n", {{"Full", {{"k", "v"}}}}},
      {"[Open=1\n", {{"", {{"[Open", "1"}}}}},  // no closing bracket: a key line
      {"k=1\nk=2\n", {{"", {{"k", "2"}}}}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse(c.text), c.want) << c.text;
  EXPECT_EQ(trim(" \t\r\nx y\n\r\t "), "x y");
  EXPECT_EQ(trim(" \t "), "");
}

TEST(SettingsFormat, WrittenLayout) {
  Store s = {{"", {{"ShowFPS", "1"}, {"Vsync", "0"}, {"a", "x"}, {"Z", "y"}, {"GameDir", "/games/Qelt"}}},
             {"Tweaks", {{"speed", "2.5"}}},
             {"Blank", {}}};
  // Keys come out in byte order, so Z precedes a. The unnamed section sorts first and has no
  // header.
  EXPECT_EQ(format(s),
            "GameDir=/games/Qelt\nShowFPS=1\nVsync=0\nZ=y\na=x\n"
            "\n[Blank]\n"
            "\n[Tweaks]\nspeed=2.5\n");
  // parse drops a section without keys, so Blank would not survive the round trip.
  s.erase("Blank");
  EXPECT_EQ(parse(format(s)), s);

  // A value with a line feed is written as it is and reads back cut at it.
  EXPECT_EQ(format({{"", {{"k", "one\ntwo"}}}}), "k=one\ntwo\n");
  EXPECT_EQ(parse(format({{"", {{"k", "one\ntwo"}}}})), (Store{{"", {{"k", "one"}}}}));
}

TEST(SettingsFormat, SaveReplacesTheFileWithAPrivateOne) {
  TempDir dir;
  std::string target = dir.path + "/data/folder/settings.ini";  // parents are created
  ASSERT_TRUE(save({{"", {{"FeedCommandToken", "secret"}}}}, target));
  EXPECT_EQ(read_file(target), "FeedCommandToken=secret\n");
  EXPECT_FALSE(fs::exists(target + ".tmp"));
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_TRUE(save({{"", {{"k", "v"}}}}, target));
  EXPECT_EQ(read_file(target), "k=v\n");
}

TEST(SettingsFormat, FailedWritesAreReportedAndKeepTheOldFile) {
  TempDir dir;
  std::string target = dir.path + "/settings.ini";
  write_file(target, "old=1\n");

  fs::create_directory(target + ".tmp");  // the temporary file cannot be opened
  testing::internal::CaptureStderr();
  EXPECT_FALSE(save({{"", {{"new", "1"}}}}, target));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[settings] cannot write " + target + ".tmp\n");
  EXPECT_EQ(read_file(target), "old=1\n");
  // With this folder gone the next save can open its temporary file and gets as far as the rename.
  fs::remove(target + ".tmp");

  fs::remove(target);
  fs::create_directories(target + "/inside");  // the rename cannot replace a non-empty folder
  testing::internal::CaptureStderr();
  EXPECT_FALSE(save({{"", {{"new", "1"}}}}, target));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[settings] cannot write " + target + ": " + std::strerror(EISDIR) + "\n");
  EXPECT_TRUE(fs::is_directory(target + "/inside"));
  EXPECT_EQ(read_file(target + ".tmp"), "new=1\n");  // the temporary file stays
}
