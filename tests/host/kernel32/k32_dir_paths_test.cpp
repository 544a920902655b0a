// The current folder, full, long and temporary path names, and the drive and disk answers.
#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>

#include "host/kernel32/k32_file.h"
#include "tests/host/kernel32/k32_dir_fixture.h"

namespace k32_dir_test {
namespace {

namespace fs = std::filesystem;
using namespace qelt::host;

class K32DirPaths : public DirTest {};

// The length returned leaves out the terminator, while a size reported as needed includes it.
TEST_F(K32DirPaths, CurrentFolderTexts) {
  Guest g;
  u32 buf = guest_alloc(0x1000);
  EXPECT_EQ(g.call("GetCurrentDirectoryA", {100, buf}), 13u);
  EXPECT_EQ(text_at(buf), "C:\\Games\\Qelt");
  struct Case {
    const char* set;
    const char* now;
  };
  // The order matters, as each relative path starts from the folder the case before it left:
  // ..\maps from C:\Games\Qelt\data gives C:\Games\Qelt\maps. \Windows lands on C: although the
  // current folder is then on D:, and the last case takes the game folder's own spelling.
  const Case cases[] = {
      {"C:\\Games\\Qelt\\data", "C:\\Games\\Qelt\\data"},  // need not exist
      {"..\\maps\\.\\", "C:\\Games\\Qelt\\maps"},
      {"d:/Work//logs", "D:\\Work\\logs"},
      {"\\Windows", "C:\\Windows"},
      {"E:\\", "E:\\"},
      {"c:\\games\\QELT", "C:\\Games\\Qelt"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(g.call("SetCurrentDirectoryA", {g.ansi(c.set)}), 1u);
    EXPECT_EQ(g.call("GetCurrentDirectoryA", {100, buf}), std::strlen(c.now)) << c.set;
    EXPECT_EQ(text_at(buf), c.now) << c.set;
  }
  // The wide setter and the ANSI getter share one folder. C:\Games\Qelt\data has 18 characters, so
  // a size of 19 just fits and 10 or 18 is answered with 19.
  EXPECT_EQ(g.call("SetCurrentDirectoryW", {g.wide(u"data")}), 1u);
  std::memset(host(buf), 0xCC, 64);
  EXPECT_EQ(g.call("GetCurrentDirectoryA", {10, buf}), 19u);  // too small: the size needed, nothing written
  EXPECT_EQ(host(buf)[0], 0xCC);
  EXPECT_EQ(g.call("GetCurrentDirectoryW", {19, buf}), 18u);
  EXPECT_EQ(wide_at(buf), u"C:\\Games\\Qelt\\data");
  EXPECT_EQ(g.call("GetCurrentDirectoryW", {18, buf}), 19u);
}

TEST_F(K32DirPaths, RelativeCreateFileFollowsTheCurrentFolder) {
  game_file("Data/a.bin", "from the game");
  Guest g;
  EXPECT_EQ(g.call("SetCurrentDirectoryA", {g.ansi("C:\\Games\\Qelt\\Data")}), 1u);
  u32 file = open(g, "a.bin", kRead, kOpenExisting);
  ASSERT_NE(file, kBad);
  u32 buf = guest_alloc(0x1000);
  EXPECT_EQ(g.call("ReadFile", {file, buf, 100, g.word_at(), 0}), 1u);
  EXPECT_EQ(text_at(buf), "from the game");
  // Data is the current folder, so the new file goes to the same place in the overlay, where saves
  // does not exist yet and is made by the call.
  ASSERT_NE(open(g, "saves\\new.sav", kWrite, kCreateNew), kBad);
  EXPECT_TRUE(fs::exists(overlay() + "/Data/saves/new.sav"));
  EXPECT_EQ(g.call("SetCurrentDirectoryA", {g.ansi("E:\\")}), 1u);
  ASSERT_NE(open(g, "x.txt", kWrite, kCreateNew), kBad);
  // A drive other than the game's has its own folder under the save folder, outside the overlay.
  EXPECT_TRUE(fs::exists(save() + "/DriveE/x.txt"));
}

// One thread switches between a text of 214 characters and one of 153 while this one reads. A mix
// of the two, or a length taken from one and a text from the other, fails the checks in the loop.
TEST_F(K32DirPaths, ReadersNeverSeeAHalfChangedCurrentFolder) {
  const std::string a = "C:\\Games\\Qelt\\" + std::string(200, 'a');
  const std::string b = "D:\\" + std::string(150, 'b');
  std::atomic<bool> done{false};
  std::thread setter([&] {
    Guest g;
    u32 pa = g.ansi(a), pb = g.ansi(b);
    for (int i = 0; i < 2000; ++i) g.call("SetCurrentDirectoryA", {i % 2 ? pb : pa});
    done = true;
  });
  Guest g;
  u32 buf = guest_alloc(0x1000);
  int reads = 0;
  // The minimum of 100 reads keeps the test meaningful when the setter finishes before the reader
  // has started.
  while (!done || reads < 100) {
    u32 n = g.call("GetCurrentDirectoryA", {0x1000, buf});
    std::string now = text_at(buf);
    ASSERT_EQ(n, now.size());
    // The starting folder is allowed too, since a read can come before the first change.
    ASSERT_TRUE(now == a || now == b || now == "C:\\Games\\Qelt") << now;
    ++reads;
  }
  setter.join();
}

TEST_F(K32DirPaths, FullPathNames) {
  game_file("Data/x.bin", "");
  struct Case {
    const char* path;
    const char* full;
  };
  const Case cases[] = {
      {"a.txt", "C:\\Games\\Qelt\\a.txt"},
      {"C:\\Games\\Qelt\\Data\\x.bin", "C:\\Games\\Qelt\\Data\\x.bin"},
      {"c:/games/QELT/Data/../Data/x.bin", "C:\\Games\\Qelt\\Data\\x.bin"},
      {"d:\\save\\x", "D:\\save\\x"},
      {"\\Windows\\win.ini", "C:\\Windows\\win.ini"},
      {"C:\\Games\\Qelt\\levels\\", "C:\\Games\\Qelt\\levels"},
      {"d:\\save\\..", "D:\\"},  // a drive's root keeps its backslash
      {"C:", "C:\\Games\\Qelt"},
      {"C:\\Games\\Qelt\\Grüße\\ß.txt", "C:\\Games\\Qelt\\Grüße\\ß.txt"},
  };
  Guest g;
  u32 buf = guest_alloc(0x1000);
  u32 part = g.word_at();
  // The ANSI call counts UTF-8 bytes and the wide call UTF-16 units. The path with Grüße and ß.txt
  // is 28 bytes but 25 units long, and its last part starts at byte 22 of the ANSI text and at
  // unit 20, so 40 bytes in, of the wide one.
  for (const Case& c : cases) {
    std::u16string wide_full = utf8_to_u16(c.full);
    size_t sep = wide_full.rfind(u'\\');
    EXPECT_EQ(g.call("GetFullPathNameA", {g.ansi(c.path), 260, buf, part}), std::strlen(c.full)) << c.path;
    EXPECT_EQ(text_at(buf), c.full);
    EXPECT_EQ(g.word(), buf + std::string(c.full).rfind('\\') + 1) << c.path;
    EXPECT_EQ(g.call("GetFullPathNameW", {g.wide(utf8_to_u16(c.path)), 260, buf, part}), wide_full.size());
    EXPECT_EQ(wide_at(buf), wide_full);
    EXPECT_EQ(g.word(), buf + 2 * (sep + 1)) << c.path;  // counted in UTF-16 units
  }
  // A marker shows that a call with too small a buffer leaves the part pointer alone. The full
  // path has 19 characters and needs 20 with its terminator.
  recomp::st32(g.thread().ctx, part, 0x1234);
  EXPECT_EQ(g.call("GetFullPathNameA", {g.ansi("a.txt"), 19, buf, part}), 20u);
  EXPECT_EQ(g.word(), 0x1234u);
  // A null part pointer is accepted.
  EXPECT_EQ(g.call("GetFullPathNameA", {g.ansi("a.txt"), 20, buf, 0}), 19u);
}

TEST_F(K32DirPaths, LongAndTemporaryPaths) {
  Guest g;
  u32 buf = guest_alloc(0x1000);
  // The path comes back as given, its short name not expanded and its drive letter still lower
  // case, though nothing exists there.
  EXPECT_EQ(g.call("GetLongPathNameW", {g.wide(u"c:\\NoSuch\\PROGRA~1\\x"), buf, 100}), 20u);
  EXPECT_EQ(wide_at(buf), u"c:\\NoSuch\\PROGRA~1\\x");
  EXPECT_EQ(g.call("GetLongPathNameW", {g.wide(u"abc"), buf, 3}), 4u);

  const std::string temp = "C:\\Users\\qelt\\AppData\\Local\\Temp\\";
  EXPECT_EQ(g.call("GetTempPathA", {100, buf}), 33u);
  EXPECT_EQ(text_at(buf), temp);
  // The text has 33 characters, so a size of 33 is one short and the answer counts the terminator.
  EXPECT_EQ(g.call("GetTempPathA", {33, buf + 200}), 34u);
  EXPECT_EQ(g.call("GetTempPathW", {34, buf}), 33u);
  EXPECT_EQ(wide_at(buf), utf8_to_u16(temp));

  // The only test that takes numbers from the counters.
  u32 dir = g.ansi("C:\\tmp\\"), prefix = g.ansi("abcdef");
  struct Case {
    u32 unique;
    u32 result;
    const char* name;
  };
  // A unique number of 0 takes the next one from a counter, while any other is used as it is, in
  // upper-case hex, and does not advance the counter: 1, 2, then 0x1A as 1A, then 3. The prefix is
  // cut to three characters, abcdef to abc.
  for (const Case& c : {Case{0, 1, "C:\\tmp\\abc1.tmp"}, Case{0, 2, "C:\\tmp\\abc2.tmp"},
                        Case{0x1A, 26, "C:\\tmp\\abc1A.tmp"}, Case{0, 3, "C:\\tmp\\abc3.tmp"}}) {
    EXPECT_EQ(g.call("GetTempFileNameA", {dir, prefix, c.unique, buf}), c.result);
    EXPECT_EQ(text_at(buf), c.name);
  }
  // The wide function counts for itself, so it starts at 1 after the ANSI one has reached 3. Its
  // prefix is cut by characters, not bytes, which keeps é whole.
  EXPECT_EQ(g.call("GetTempFileNameW", {g.wide(u"C:\\tmp\\"), g.wide(u"éfgh"), 0, buf}), 1u);
  EXPECT_EQ(wide_at(buf), u"C:\\tmp\\éfg1.tmp");
  // The folder and the prefix are joined as they stand, with no backslash put between them.
  EXPECT_EQ(g.call("GetTempFileNameA", {g.ansi("X"), g.ansi("p"), 0xFFFFFFFF, buf}), 0xFFFFFFFFu);
  EXPECT_EQ(text_at(buf), "XpFFFFFFFF.tmp");
  EXPECT_FALSE(fs::exists(save() + "/DriveC"));  // no file is made
  // 252 + 8 characters reach MAX_PATH: nothing is written.
  std::memset(host(buf), 0xCC, 16);
  EXPECT_EQ(g.call("GetTempFileNameA", {g.ansi(std::string(252, 'd')), g.ansi("abc"), 1, buf}), 1u);
  EXPECT_EQ(host(buf)[0], 0xCC);
  // One character less gives 251 + 8 = 259, which leaves room for the terminator.
  EXPECT_EQ(g.call("GetTempFileNameA", {g.ansi(std::string(251, 'd')), g.ansi("abc"), 1, buf}), 1u);
  EXPECT_EQ(text_at(buf), std::string(251, 'd') + "abc1.tmp");
}

TEST_F(K32DirPaths, DrivesAndDiskSpace) {
  Guest g;
  EXPECT_EQ(g.call("GetDriveTypeA", {g.ansi("C:\\")}), 3u);
  // The type is the same for a drive that is missing from the mask below, where 4 is bit 2 and so
  // means C: alone.
  EXPECT_EQ(g.call("GetDriveTypeW", {g.wide(u"Q:\\")}), 3u);
  EXPECT_EQ(g.call("GetLogicalDrives", {}), 4u);
  // Setting attributes reports success even for a name that does not exist.
  EXPECT_EQ(g.call("SetFileAttributesA", {g.ansi("C:\\nothing"), 1}), 1u);
  EXPECT_EQ(g.call("SetFileAttributesW", {g.wide(u"C:\\nothing"), 1}), 1u);

  u32 out = guest_alloc(0x1000);
  auto u32_at = [&](u32 at) { return recomp::ld32(g.thread().ctx, at); };
  auto u64_at = [&](u32 at) { return recomp::ld64(g.thread().ctx, at); };
  // The four words are sectors per cluster, bytes per sector, free clusters and all clusters. 8 *
  // 512 makes a cluster of 4096 bytes.
  EXPECT_EQ(g.call("GetDiskFreeSpaceA", {g.ansi("C:\\"), out, out + 4, out + 8, out + 12}), 1u);
  EXPECT_EQ(u32_at(out), 8u);
  EXPECT_EQ(u32_at(out + 4), 512u);
  EXPECT_EQ(u32_at(out + 8), 1000000u);
  EXPECT_EQ(u32_at(out + 12), 2000000u);

  std::memset(host(out + 64), 0xCC, 24);
  // A null root is accepted and null outputs are skipped, so the filler at out + 72 must survive
  // this call.
  EXPECT_EQ(g.call("GetDiskFreeSpaceExA", {0, out + 64, 0, 0}), 1u);
  EXPECT_EQ(u64_at(out + 64), 0x1900000000ull);
  EXPECT_EQ(u64_at(out + 72), 0xCCCCCCCCCCCCCCCCull);
  EXPECT_EQ(g.call("GetDiskFreeSpaceExA", {0, out + 64, out + 72, out + 80}), 1u);
  // 0x7D is 125 units of 4 GiB, so the total is 500 GiB; the free 0x19 is 25 units, or 100 GiB.
  EXPECT_EQ(u64_at(out + 72), 0x7D00000000ull);
  EXPECT_EQ(u64_at(out + 80), 0x1900000000ull);
}

}  // namespace
}  // namespace k32_dir_test
