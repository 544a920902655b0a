/*
 * Checks how winpath_to_host turns a guest's Windows path into a host path. Each test lays out
 * files in a game folder and a save folder, then compares the mapped strings. Paths under the
 * guest's game folder go to the real one for reading, unless the save folder's GameFiles holds a
 * copy, and to GameFiles for writing. Other paths land in a DriveX folder of the save folder.
 */
#include "host/paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "host/core.h"
#include "tests/fixtures/temp_dir.h"

namespace fs = std::filesystem;
using namespace qelt::host;

namespace {

// A Host whose game folder G and save folder S are fresh folders; the overlay exists, as after start-up.
class PathsTest : public testing::Test {
 protected:
  // Data/a.bin exists in the game folder alone, so reading and writing the same guest path give
  // different answers.
  void SetUp() override {
    g_host = host_.get();
    host_->config.game_dir = dir_.path + "/game";
    host_->config.save_dir = dir_.path + "/save";
    fs::create_directories(G() + "/Data");
    fs::create_directories(S() + "/GameFiles");
    write_file(G() + "/Data/a.bin", "game");
  }
  // host_ is destroyed only after TearDown, so the global is cleared while the Host is still
  // alive.
  void TearDown() override { g_host = nullptr; }
  std::string G() const { return dir_.path + "/game"; }
  std::string S() const { return dir_.path + "/save"; }
  TempDir dir_;
  std::unique_ptr<Host> host_ = std::make_unique<Host>();
};

struct Case {
  const char* path;
  bool writing;
  std::string host;
};

template <size_t N>
void expect_maps(const Case (&cases)[N]) {
  // EXPECT_EQ lets the remaining rows run after a mismatch, and the streamed path names the row
  // that failed.
  for (const Case& c : cases) EXPECT_EQ(winpath_to_host(c.path, c.writing), c.host) << c.path;
}

}  // namespace

TEST_F(PathsTest, MapsEveryKindOfPath) {
  // Folder names match as a whole, so QeltX is not inside Qelt. A ".." at the root is dropped:
  // from \Games\Qelt three of them lead to \, which leaves DriveC/x.
  const Case cases[] = {
      {"C:\\Games\\Qelt\\Data\\a.bin", false, G() + "/Data/a.bin"},
      {"C:\\Games\\Qelt\\Data\\a.bin", true, S() + "/GameFiles/Data/a.bin"},
      {"c:/games/QELT/Data/a.bin", true, S() + "/GameFiles/Data/a.bin"},
      {"D:\\Games\\Qelt\\Data\\a.bin", false, G() + "/Data/a.bin"},
      {"Data\\a.bin", false, G() + "/Data/a.bin"},
      {"D:Data\\a.bin", false, G() + "/Data/a.bin"},
      {"C:", true, S() + "/GameFiles"},
      {"", false, S() + "/GameFiles"},
      {".", true, S() + "/GameFiles"},
      {"C:\\Games\\QeltX\\a", false, S() + "/DriveC/Games/QeltX/a"},
      {"\\Windows\\win.ini", false, S() + "/DriveC/Windows/win.ini"},
      {"d:\\save\\x", true, S() + "/DriveD/save/x"},
      {"C:\\Games\\Qelt\\..\\..\\..\\x", false, S() + "/DriveC/x"},
      {"C:\\Games\\\\Qelt\\\\\\Data\\.\\a.bin", false, G() + "/Data/a.bin"},
      {"C:\\", false, S() + "/DriveC"},
      {"\\\\server\\share\\f", false, S() + "/DriveC/server/share/f"},
      {"C:\\Games\\Qelt\\Data\\..\\Data\\a.bin", false, G() + "/Data/a.bin"},
      {"C:\\Games\\Qelt\\new\\f.txt", false, G() + "/new/f.txt"},
      {"e:\\a\\<bad>|name", false, S() + "/DriveE/a/<bad>|name"},
  };
  expect_maps(cases);
}

TEST_F(PathsTest, AnOverlayCopyShadowsTheGameFileForReading) {
  fs::create_directories(S() + "/GameFiles/Data");
  write_file(S() + "/GameFiles/Data/a.bin", "mine");
  EXPECT_EQ(winpath_to_host("C:\\Games\\Qelt\\Data\\a.bin", false), S() + "/GameFiles/Data/a.bin");
}

TEST_F(PathsTest, RelativePathsFollowTheCurrentFolder) {
  host_->cwd.store("C:\\Games\\Qelt\\Data");
  EXPECT_EQ(winpath_to_host("a.bin", false), G() + "/Data/a.bin");
  EXPECT_EQ(winpath_to_host("..\\x", true), S() + "/GameFiles/x");
  // The one current folder serves all drive letters: "C:notes.txt" has no backslash after the
  // colon, so it resolves under D:\Work.
  host_->cwd.store("D:\\Work");
  EXPECT_EQ(winpath_to_host("C:notes.txt", true), S() + "/DriveD/Work/notes.txt");
}

// An existing name gives its spelling to the result, while a new one keeps the caller's:
// data\New.dat becomes Data/New.dat.
TEST_F(PathsTest, NamesInOtherCaseAreFoundInBothFolders) {
  fs::create_directories(S() + "/GameFiles/Data");
  write_file(S() + "/GameFiles/Data/Save.dat", "s");
  fs::create_directories(S() + "/DriveD/Logs");
  write_file(S() + "/DriveD/Logs/Run.log", "l");
  const Case cases[] = {
      {"C:\\Games\\Qelt\\DATA\\A.BIN", false, G() + "/Data/a.bin"},
      {"C:\\Games\\Qelt\\data\\save.DAT", false, S() + "/GameFiles/Data/Save.dat"},
      // Writing keeps the case of the folders and files that exist in either folder.
      {"C:\\Games\\Qelt\\DATA\\A.BIN", true, S() + "/GameFiles/Data/a.bin"},
      {"C:\\Games\\Qelt\\data\\New.dat", true, S() + "/GameFiles/Data/New.dat"},
      {"d:\\logs\\run.LOG", false, S() + "/DriveD/Logs/Run.log"},
  };
  expect_maps(cases);
}

// GameFiles has no Levels folder here, so the spelling Levels/Night can come only from the game
// folder.
TEST_F(PathsTest, WritingFollowsTheGameFoldersCaseWhenTheOverlayHasNone) {
  fs::create_directories(G() + "/Levels/Night");
  EXPECT_EQ(winpath_to_host("C:\\Games\\Qelt\\LEVELS\\night\\x.sav", true),
            S() + "/GameFiles/Levels/Night/x.sav");
}
