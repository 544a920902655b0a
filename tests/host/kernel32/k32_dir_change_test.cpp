// Folders and files made, removed and renamed: everything lands in the overlay, except that a move takes its
// source from wherever a read would find it.
#include <filesystem>

#include "host/kernel32/k32_file.h"
#include "host/win_error.h"
#include "tests/host/kernel32/k32_dir_fixture.h"

namespace k32_dir_test {
namespace {

namespace fs = std::filesystem;
using namespace qelt::host;

class K32DirChange : public DirTest {
 protected:
  // The bytes CreateFileA and ReadFile give for a guest path; "<2>" and so on for the error of a failed open.
  std::string read(Guest& g, const std::string& path) {
    u32 file = open(g, path, kRead, kOpenExisting);
    if (file == kBad) return "<" + std::to_string(g.last_error()) + ">";
    u32 buf = guest_alloc(0x1000);
    g.call("ReadFile", {file, buf, 0xFFF, g.word_at(), 0});
    g.call("CloseHandle", {file});
    return text_at(buf);
  }
};

TEST_F(K32DirChange, CreateAndRemoveFolders) {
  game_file("Maps/m.txt", "");
  Guest g;
  EXPECT_EQ(g.call("CreateDirectoryA", {g.ansi("C:\\Games\\Qelt\\saves\\slot1\\replays"), 0}), 1u);
  EXPECT_TRUE(fs::is_directory(overlay() + "/saves/slot1/replays"));
  EXPECT_EQ(g.call("CreateDirectoryA", {g.ansi("c:\\games\\qelt\\SAVES\\slot1\\replays"), 0}), 0u);
  EXPECT_EQ(g.last_error(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(g.call("CreateDirectoryA", {g.ansi("C:\\Games\\Qelt\\saves\\slot1\\Extra"), 0}), 1u);
  ASSERT_NE(open(g, "C:\\Games\\Qelt\\SAVES\\SLOT1\\extra\\f", kWrite, kCreateNew), kBad);
  EXPECT_TRUE(fs::exists(overlay() + "/saves/slot1/Extra/f"));
  EXPECT_EQ(g.call("CreateDirectoryW", {g.wide(u"D:\\Données"), 0}), 1u);
  EXPECT_TRUE(fs::is_directory(save() + "/DriveD/Données"));
  // A folder of the game folder is made again in the overlay, in the game folder's case.
  EXPECT_EQ(g.call("CreateDirectoryA", {g.ansi("C:\\Games\\Qelt\\maps"), 0}), 1u);
  EXPECT_TRUE(fs::is_directory(overlay() + "/Maps"));
  // The new folder is found at once under any case.
  ASSERT_NE(open(g, "C:\\Games\\Qelt\\Saves\\SLOT1\\a.sav", kWrite, kCreateNew), kBad);
  EXPECT_TRUE(fs::exists(overlay() + "/saves/slot1/a.sav"));

  struct Case {
    const char* path;
    u32 result, error;
  };
  const Case cases[] = {
      {"C:\\Games\\Qelt\\saves\\slot1", 0, ERROR_GEN_FAILURE},   // not empty
      {"C:\\Games\\Qelt\\saves\\slot1\\Replays", 1, ERROR_SUCCESS},
      {"C:\\Games\\Qelt\\saves\\slot1\\replays", 0, ERROR_FILE_NOT_FOUND},
      {"C:\\Games\\Qelt\\saves\\slot1\\a.sav", 0, ERROR_PATH_NOT_FOUND},  // a file
      {"C:\\Games\\Qelt\\Maps", 0, ERROR_FILE_NOT_FOUND},  // only in the game folder, which keeps it
  };
  fs::remove(overlay() + "/Maps");
  for (const Case& c : cases) {
    g.set_last_error(0);
    EXPECT_EQ(g.call("RemoveDirectoryA", {g.ansi(c.path)}), c.result) << c.path;
    EXPECT_EQ(g.last_error(), c.error) << c.path;
  }
  EXPECT_TRUE(fs::is_directory(game() + "/Maps"));
  EXPECT_EQ(g.call("RemoveDirectoryW", {g.wide(u"D:\\DONNÉES")}), 0u);  // only ASCII letters fold
  EXPECT_EQ(g.call("RemoveDirectoryW", {g.wide(u"D:\\donnéeS")}), 1u);
  EXPECT_FALSE(fs::exists(save() + "/DriveD/Données"));
}

TEST_F(K32DirChange, DeleteTakesOnlyOverlayFiles) {
  game_file("cfg.ini", "game cfg");
  game_file("only.ini", "game only");
  overlay_file("cfg.ini", "my cfg");
  Guest g;
  EXPECT_EQ(read(g, "C:\\Games\\Qelt\\CFG.ini"), "my cfg");
  EXPECT_EQ(g.call("DeleteFileA", {g.ansi("C:\\Games\\Qelt\\CFG.ini")}), 1u);
  EXPECT_EQ(read(g, "C:\\Games\\Qelt\\cfg.ini"), "game cfg");  // the game's copy shows again
  EXPECT_EQ(g.call("DeleteFileW", {g.wide(u"C:\\Games\\Qelt\\only.ini")}), 0u);
  EXPECT_EQ(g.last_error(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(read(g, "C:\\Games\\Qelt\\only.ini"), "game only");
  fs::create_directories(overlay() + "/folder");
  EXPECT_EQ(g.call("DeleteFileA", {g.ansi("C:\\Games\\Qelt\\folder")}), 0u);
  EXPECT_EQ(g.last_error(), ERROR_GEN_FAILURE);  // EISDIR
}

TEST_F(K32DirChange, MoveOverlayAndGameFiles) {
  game_file("data/game.bin", "from the game");
  overlay_file("mine.txt", "mine");
  overlay_file("old.txt", "old");
  Guest g;
  auto move = [&](const std::string& from, const std::string& to) {
    g.set_last_error(0);
    return g.call("MoveFileA", {g.ansi(from), g.ansi(to)});
  };
  EXPECT_EQ(move("C:\\Games\\Qelt\\MINE.txt", "C:\\Games\\Qelt\\saved\\deep\\Mine2.txt"), 1u);
  EXPECT_EQ(read(g, "C:\\Games\\Qelt\\saved\\deep\\mine2.TXT"), "mine");
  EXPECT_EQ(read(g, "C:\\Games\\Qelt\\mine.txt"), "<2>");
  EXPECT_EQ(move("C:\\Games\\Qelt\\old.txt", "C:\\Games\\Qelt\\saved\\deep\\Third.txt"), 1u);
  EXPECT_EQ(read(g, "C:\\Games\\Qelt\\saved\\DEEP\\third.txt"), "old");
  EXPECT_EQ(move("C:\\Games\\Qelt\\saved\\deep\\Third.txt", "C:\\Games\\Qelt\\old.txt"), 1u);
  // A file found only in the game folder leaves it.
  EXPECT_EQ(move("C:\\Games\\Qelt\\data\\game.bin", "C:\\Games\\Qelt\\data\\moved.bin"), 1u);
  EXPECT_FALSE(fs::exists(game() + "/data/game.bin"));
  EXPECT_EQ(read_file(overlay() + "/data/moved.bin"), "from the game");
  EXPECT_EQ(read(g, "C:\\Games\\Qelt\\data\\game.bin"), "<2>");
  // An existing destination is replaced.
  EXPECT_EQ(move("C:\\Games\\Qelt\\saved\\deep\\Mine2.txt", "C:\\Games\\Qelt\\OLD.TXT"), 1u);
  EXPECT_EQ(read(g, "C:\\Games\\Qelt\\old.txt"), "mine");
  EXPECT_EQ(move("C:\\Games\\Qelt\\gone.txt", "C:\\Games\\Qelt\\x.txt"), 0u);
  EXPECT_EQ(g.last_error(), ERROR_FILE_NOT_FOUND);
  // Searches see the moves.
  EXPECT_EQ(list(g, "C:\\Games\\Qelt\\data\\*.bin").names(), std::vector<std::string>{"moved.bin"});
  EXPECT_EQ(g.call("MoveFileW", {g.wide(u"C:\\Games\\Qelt\\data"), g.wide(u"D:\\Archiv")}), 1u);
  EXPECT_EQ(read(g, "d:\\archiv\\MOVED.bin"), "from the game");
}

}  // namespace
}  // namespace k32_dir_test
