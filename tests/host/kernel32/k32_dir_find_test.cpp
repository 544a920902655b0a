// Searches over the overlay and the game folder: the merged order, masks, the find records and their ends.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>

#include "host/kernel32/k32_file.h"
#include "host/win_error.h"
#include "tests/host/kernel32/k32_dir_fixture.h"

namespace k32_dir_test {
namespace {

namespace fs = std::filesystem;
using namespace qelt::host;

// Searches guest paths with the find functions and compares the results with files laid out
// beforehand in the overlay and the game folder. Most tests let list run a search to its end and
// then look at the entries and the closing error. The record, handle and threading tests call the
// functions directly, because they need the raw bytes in guest memory or the handle itself. A
// search handle carries its own position, which is the state that repeated and concurrent calls
// share.
class K32DirFind : public DirTest {};

// Host directory order is not fixed, so names are compared as sets. This also hides duplicates, so
// a test that cares about them must count the names as well.
std::set<std::string> as_set(const std::vector<std::string>& v) { return {v.begin(), v.end()}; }

TEST_F(K32DirFind, OverlayFirstAndNamesEqualIgnoringCaseOnce) {
  game_file("Data/a.txt", "game");
  game_file("Data/c.txt", "game c");
  game_file("Data/Sub/x", "");
  overlay_file("data/A.TXT", "overlay copy");
  overlay_file("data/b.txt", "b");
  Guest g;
  Listing l = list(g, "C:\\Games\\Qelt\\data\\*.*");
  EXPECT_EQ(l.error, ERROR_NO_MORE_FILES);
  std::vector<std::string> names = l.names();
  // The overlay's entries in host order, then the game folder's that the overlay does not already name.
  ASSERT_EQ(names.size(), 6u);
  // The dot entries appear once, with the overlay's part, although both folders exist. That part
  // has 4 names and the game folder adds 2; its a.txt is dropped because A.TXT already covers it.
  EXPECT_EQ(as_set({names.begin(), names.begin() + 4}), (std::set<std::string>{".", "..", "A.TXT", "b.txt"}));
  EXPECT_EQ(as_set({names.begin() + 4, names.end()}), (std::set<std::string>{"Sub", "c.txt"}));
  auto entry = [&](const std::string& name) {
    return *std::find_if(l.found.begin(), l.found.end(), [&](const Found& f) { return f.name == name; });
  };
  // The size tells which copy was listed: "overlay copy" has 12 bytes, the hidden "game" has 4.
  // Attribute 128 marks a normal file and 16 a directory.
  EXPECT_EQ(entry("A.TXT"), (Found{"A.TXT", 128, 12}));
  EXPECT_EQ(entry("c.txt"), (Found{"c.txt", 128, 6}));
  EXPECT_EQ(entry("Sub").attributes, 16u);
  EXPECT_EQ(entry(".").attributes, 16u);
  // The game folder is listed in its own case when the pattern and the overlay name it otherwise.
  EXPECT_EQ(as_set(list(g, "C:\\Games\\Qelt\\DATA\\sub\\*").names()), (std::set<std::string>{".", "..", "x"}));
}

TEST_F(K32DirFind, MasksAndFailures) {
  for (const char* name : {"Readme.TXT", "track01.bin", "track02.BIN", "x.y.z", ".hidden", "NoDot"})
    game_file(std::string("music/") + name, "");
  fs::create_directories(overlay() + "/empty");
  fs::create_directories(save() + "/DriveD");
  write_file(save() + "/DriveD/top.txt", "");
  const std::set<std::string> all = {".", "..", "Readme.TXT", "track01.bin", "track02.BIN", "x.y.z", ".hidden",
                                     "NoDot"};
  struct Case {
    const char* pattern;
    std::set<std::string> names;
    u32 error;  // after the last result, or of FindFirstFile when nothing was found
  };
  // The mask *.* also matches NoDot, a star may span dots (*.y* finds x.y.z), and [1] acts as a
  // character set. A pattern ending in a separator finds nothing, but its error still tells an
  // existing folder from a missing one.
  const Case cases[] = {
      {"C:\\Games\\Qelt\\music\\*", all, ERROR_NO_MORE_FILES},
      {"C:\\Games\\Qelt\\music\\*.*", all, ERROR_NO_MORE_FILES},
      {"C:/Games/Qelt/music/*.bin", {"track01.bin", "track02.BIN"}, ERROR_NO_MORE_FILES},
      {"C:\\Games\\Qelt\\music\\TRACK0?.Bin", {"track01.bin", "track02.BIN"}, ERROR_NO_MORE_FILES},
      {"C:\\Games\\Qelt\\music\\track0[1].*", {"track01.bin"}, ERROR_NO_MORE_FILES},
      {"C:\\Games\\Qelt\\music\\readme.txt", {"Readme.TXT"}, ERROR_NO_MORE_FILES},
      {"C:\\Games\\Qelt\\music\\*.y*", {"x.y.z"}, ERROR_NO_MORE_FILES},
      {"C:\\Games\\Qelt\\music\\none*", {}, ERROR_FILE_NOT_FOUND},
      {"C:\\Games\\Qelt\\music\\", {}, ERROR_FILE_NOT_FOUND},
      {"C:\\Games\\Qelt\\empty\\*.dat", {}, ERROR_FILE_NOT_FOUND},
      {"C:\\Games\\Qelt\\nowhere\\*", {}, ERROR_PATH_NOT_FOUND},
      {"C:\\Games\\Qelt\\nowhere\\", {}, ERROR_PATH_NOT_FOUND},
      {"Z:\\nowhere\\*", {}, ERROR_PATH_NOT_FOUND},
      {"d:\\*.txt", {"top.txt"}, ERROR_NO_MORE_FILES},  // the root of D:, not the current folder
  };
  Guest g;
  for (const Case& c : cases) {
    // The A and W functions must agree on both the names and the error for the same pattern.
    for (bool wide : {false, true}) {
      Listing l = list(g, c.pattern, wide);
      EXPECT_EQ(as_set(l.names()), c.names) << c.pattern << (wide ? " W" : " A");
      EXPECT_EQ(l.error, c.error) << c.pattern << (wide ? " W" : " A");
    }
  }
}

TEST_F(K32DirFind, PatternWithoutSeparatorListsTheCurrentFolder) {
  game_file("levels/one.lvl", "");
  game_file("two.lvl", "");
  Guest g;
  // The current folder starts as the game folder, and the search does not descend: levels/one.lvl
  // is not found until that folder becomes current.
  EXPECT_EQ(list(g, "*.lvl").names(), std::vector<std::string>{"two.lvl"});
  EXPECT_EQ(g.call("SetCurrentDirectoryA", {g.ansi("C:\\Games\\Qelt\\levels")}), 1u);
  EXPECT_EQ(list(g, "*.lvl").names(), std::vector<std::string>{"one.lvl"});
  EXPECT_EQ(list(g, "\\*").error, ERROR_PATH_NOT_FOUND);  // the root of drive C holds nothing yet
}

TEST_F(K32DirFind, RecordsAreWholeAndZeroedBeyondTheirFields) {
  game_file("r/Grüße.txt", std::string(70000, 'x'));
  struct stat st;
  ASSERT_EQ(stat((game() + "/r/Grüße.txt").c_str(), &st), 0);
  Guest g;
  for (bool wide : {false, true}) {
    // Both layouts have 44 bytes of fields, then a 260-character name and a 14-character short
    // name. That gives 44 + 274 = 318, padded to 320, for A and 44 + 548 = 592 for W.
    u32 size = wide ? 592 : 320;
    u32 record = guest_alloc(0x1000);
    // The 0xCC fill makes untouched bytes visible: inside the record they must have become zero,
    // and the byte just past it must still be 0xCC.
    std::memset(host(record), 0xCC, 0x1000);
    // Only ASCII letters differ in case from the file's name. The record must hold the name as
    // stored on disk, not as spelled here.
    std::string pattern = "C:\\Games\\Qelt\\r\\GRüße.TXT";
    u32 path = wide ? g.wide(utf8_to_u16(pattern)) : g.ansi(pattern);
    u32 h = g.call(wide ? "FindFirstFileW" : "FindFirstFileA", {path, record});
    ASSERT_NE(h, kBad);
    const unsigned char* r = host(record);
    std::vector<unsigned char> expected(size, 0);
    auto put32 = [&](u32 at, u32 v) { std::memcpy(&expected[at], &v, 4); };
    auto put64 = [&](u32 at, unsigned long long v) { std::memcpy(&expected[at], &v, 8); };
    put32(0, 128);
    // The creation time slot is filled from st_ctime, which on POSIX is the time of the last
    // status change.
    put64(4, filetime(st.st_ctime));
    put64(12, filetime(st.st_atime));
    put64(20, filetime(st.st_mtime));
    // The high half of the size, at offset 28, stays zero, since 70000 fits in 32 bits; it would
    // not fit in 16.
    put32(32, 70000);
    if (wide) {
      std::u16string name = u"Grüße.txt";
      std::memcpy(&expected[44], name.data(), 2 * name.size());
    } else {
      // The length is in bytes, not characters: in UTF-8 the 9-character name takes 11 bytes, as ü
      // and ß need two each. The wide copy takes 18.
      std::memcpy(&expected[44], "Grüße.txt", std::strlen("Grüße.txt"));
    }
    EXPECT_EQ(std::vector<unsigned char>(r, r + size), expected) << (wide ? "W" : "A");
    EXPECT_EQ(r[size], 0xCC);
    EXPECT_EQ(g.call(wide ? "FindNextFileW" : "FindNextFileA", {h, record}), 0u);
    EXPECT_EQ(g.last_error(), ERROR_NO_MORE_FILES);
    EXPECT_EQ(g.call("FindClose", {h}), 1u);
  }
}

TEST_F(K32DirFind, EndsAndBadHandles) {
  game_file("one/only.txt", "");
  Guest g;
  u32 record = guest_alloc(0x1000);
  u32 h = g.call("FindFirstFileA", {g.ansi("C:\\Games\\Qelt\\one\\o*"), record});
  ASSERT_NE(h, kBad);
  overlay_file("one/other.txt", "");  // the search holds what it saw when it began
  // Asking twice shows that an exhausted search stays exhausted. Clearing the last error each time
  // makes the second call set it again.
  for (int i = 0; i < 2; ++i) {
    g.set_last_error(0);
    EXPECT_EQ(g.call("FindNextFileA", {h, record}), 0u);
    EXPECT_EQ(g.last_error(), ERROR_NO_MORE_FILES);
  }
  // This handle is open but belongs to a file, so being a live handle is not enough for
  // FindNextFile.
  u32 file = open(g, "C:\\Games\\Qelt\\one\\only.txt", kRead, kOpenExisting);
  EXPECT_EQ(g.call("FindNextFileA", {file, record}), 0u);
  EXPECT_EQ(g.last_error(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(g.call("FindNextFileW", {0xDEAD0, record}), 0u);
  EXPECT_EQ(g.last_error(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(g.call("FindClose", {h}), 1u);
  EXPECT_EQ(g.call("FindClose", {h}), 0u);
  EXPECT_EQ(g.call("FindNextFileA", {h, record}), 0u);
  EXPECT_EQ(g.last_error(), ERROR_INVALID_HANDLE);
}

TEST_F(K32DirFind, OneSearchSharedByTwoThreadsGivesEveryEntryOnce) {
  constexpr int kFiles = 300;
  for (int i = 0; i < kFiles; ++i) game_file("many/f" + std::to_string(i), "");
  Guest g;
  u32 first = guest_alloc(0x1000);
  u32 h = g.call("FindFirstFileA", {g.ansi("C:\\Games\\Qelt\\many\\f*"), first});
  ASSERT_NE(h, kBad);
  std::vector<std::string> seen[2];
  // Each thread reads into its own record, because in a shared one the other thread could replace
  // the name before it is read. Separate seen vectors need no lock.
  auto drain = [&](int who) {
    Guest mine;
    u32 record = guest_alloc(0x1000);
    while (mine.call("FindNextFileA", {h, record})) seen[who].push_back(text_at(record + 44));
    EXPECT_EQ(mine.last_error(), ERROR_NO_MORE_FILES);
  };
  std::thread a(drain, 0), b(drain, 1);
  a.join();
  b.join();
  std::vector<std::string> all = seen[0];
  all.insert(all.end(), seen[1].begin(), seen[1].end());
  // FindFirstFile already delivered one entry, so the two threads share the remaining 299.
  all.push_back(text_at(first + 44));
  std::sort(all.begin(), all.end());
  // Both checks are needed: one entry lost and another given twice would still add up to 300.
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
  EXPECT_EQ(all.size(), size_t(kFiles));
}

}  // namespace
}  // namespace k32_dir_test
