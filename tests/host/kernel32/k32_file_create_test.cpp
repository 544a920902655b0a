// The standard handles and CreateFile over the game folder and its overlay.
#include <signal.h>
#include <fcntl.h>
#include <sys/resource.h>

#include <cstring>
#include <filesystem>

#include "host/win_error.h"
#include "tests/host/kernel32/k32_file_fixture.h"

namespace k32_file_test {
namespace {

namespace fs = std::filesystem;
using namespace qelt::host;

class K32FileCreate : public FileTest {};

// Every regular file below a folder, as paths relative to it.
std::vector<std::string> files_below(const std::string& dir) {
  std::vector<std::string> out;
  // The iterator gives no fixed order, so a direct comparison of the result is only dependable for
  // one file or none.
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out.push_back(fs::relative(e.path(), dir).string());
  return out;
}

TEST_F(K32FileCreate, RegistersTheFileFunctionsInOrder) {
  const char* names[] = {"GetStdHandle", "SetStdHandle", "GetFileType", "SetHandleCount", "CreateFileA",
                         "CreateFileW", "ReadFile", "WriteFile", "GetOverlappedResult", "SetFilePointer",
                         "SetFilePointerEx", "GetFileSize", "GetFileSizeEx", "SetEndOfFile", "FlushFileBuffers",
                         "GetFileInformationByHandle", "GetFileTime", "SetFileTime", "LockFile", "UnlockFile",
                         "GetFileAttributesA", "GetFileAttributesW", "SetFileAttributesA", "SetFileAttributesW",
                         "CreateDirectoryA", "CreateDirectoryW", "RemoveDirectoryA", "RemoveDirectoryW", "DeleteFileA",
                         "DeleteFileW", "MoveFileA", "MoveFileW", "FindFirstFileA", "FindFirstFileW", "FindNextFileA",
                         "FindNextFileW", "FindClose", "GetCurrentDirectoryA", "GetCurrentDirectoryW",
                         "SetCurrentDirectoryA", "SetCurrentDirectoryW", "GetFullPathNameA", "GetFullPathNameW",
                         "GetLongPathNameW", "GetTempPathA", "GetTempPathW", "GetTempFileNameA", "GetTempFileNameW",
                         "GetDriveTypeA", "GetDriveTypeW", "GetLogicalDrives", "GetDiskFreeSpaceA",
                         "GetDiskFreeSpaceExA", "CreateFileMappingA", "MapViewOfFile", "UnmapViewOfFile"};
  std::vector<std::string> registered;
  for (const auto& e : g_host->imports) registered.push_back(e.label);
  std::vector<std::string> expected;
  for (const char* n : names) expected.push_back(std::string("kernel32.dll!") + n);
  // This must stop the test, because the tail taken below would otherwise start before the
  // beginning of the vector.
  ASSERT_GE(registered.size(), expected.size());
  // The fixture registers the synchronisation functions first, so only the end of the import table
  // is compared. A new file function has to be added to the list at its registered place.
  EXPECT_EQ(std::vector<std::string>(registered.end() - expected.size(), registered.end()), expected);
}

TEST_F(K32FileCreate, StandardHandlesAndFileTypes) {
  Guest g;
  EXPECT_EQ(g.call("GetStdHandle", {u32(-10)}), 0x100u);
  EXPECT_EQ(g.call("GetStdHandle", {u32(-11)}), 0x104u);
  EXPECT_EQ(g.call("GetStdHandle", {u32(-12)}), 0x108u);
  // An unknown number gets the same handle as -12, standard error.
  EXPECT_EQ(g.call("GetStdHandle", {5}), 0x108u);
  // The call reports success but changes nothing: the next line still gets 0x104.
  EXPECT_EQ(g.call("SetStdHandle", {u32(-11), 0x999}), 1u);
  EXPECT_EQ(g.call("GetStdHandle", {u32(-11)}), 0x104u);
  EXPECT_EQ(g.call("SetHandleCount", {77}), 77u);

  game_file("a.bin", "x");
  u32 file = open(g, "C:\\Games\\Qelt\\a.bin", kRead, kOpenExisting);
  u32 event = g.call("CreateEventA", {0, 0, 0, 0});
  // The marker must survive all four calls, the one on an unknown handle included, so type 0 comes
  // without an error code.
  g.set_last_error(1234);
  EXPECT_EQ(g.call("GetFileType", {0x104}), 2u);
  EXPECT_EQ(g.call("GetFileType", {file}), 1u);
  EXPECT_EQ(g.call("GetFileType", {event}), 0u);
  EXPECT_EQ(g.call("GetFileType", {0xDEAD0}), 0u);
  EXPECT_EQ(g.last_error(), 1234u);
}

TEST_F(K32FileCreate, ClosingStandardOutputLeavesTheHostsOpen) {
  Guest g;
  EXPECT_EQ(g.call("CloseHandle", {0x104}), 1u);
  // Descriptor 1 belongs to the whole test process, which still prints through it after the guest
  // has closed its own handle.
  EXPECT_NE(fcntl(1, F_GETFD), -1);
}

// Each row gets a file name of its own, so no row sees what an earlier one left. An empty
// overlay_after means the file must exist with no bytes, which differs from null.
TEST_F(K32FileCreate, DispositionsOverGameFileAndOverlay) {
  struct Case {
    const char* what;
    bool in_game, in_overlay;
    u32 access, disposition;
    u32 result_ok;  // 1 for a handle
    u32 error;
    const char* overlay_after;  // the overlay file's bytes after the call, null for none
  };
  // Create new and truncate existing look at the overlay alone: over a game file the first
  // succeeds with an empty overlay file and the second finds nothing. Open existing copies the
  // game file only when writing is asked for, but open always copies it even for reading and
  // reports ERROR_ALREADY_EXISTS.
  const Case cases[] = {
      {"create new, game only", true, false, kWrite, kCreateNew, 1, ERROR_SUCCESS, ""},
      {"create always, game only", true, false, kWrite, kCreateAlways, 1, ERROR_SUCCESS, ""},
      {"truncate existing, game only", true, false, kWrite, kTruncateExisting, 0, ERROR_FILE_NOT_FOUND, nullptr},
      {"open existing for reading, game only", true, false, kRead, kOpenExisting, 1, ERROR_SUCCESS, nullptr},
      {"open existing for writing, game only", true, false, kWrite, kOpenExisting, 1, ERROR_SUCCESS, "game"},
      {"open always for reading, game only", true, false, kRead, kOpenAlways, 1, ERROR_ALREADY_EXISTS, "game"},
      {"open existing, nowhere", false, false, kRead, kOpenExisting, 0, ERROR_FILE_NOT_FOUND, nullptr},
      {"open always, nowhere", false, false, kRead, kOpenAlways, 1, ERROR_SUCCESS, ""},
      {"create new, overlay", true, true, kWrite, kCreateNew, 0, ERROR_FILE_EXISTS, "mine"},
      {"create always, overlay", true, true, kWrite, kCreateAlways, 1, ERROR_ALREADY_EXISTS, ""},
      {"truncate existing, overlay", true, true, kWrite, kTruncateExisting, 1, ERROR_SUCCESS, ""},
      {"open always, overlay", false, true, kRead | kWrite, kOpenAlways, 1, ERROR_ALREADY_EXISTS, "mine"},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string name = "f" + std::to_string(n++) + ".dat";
    if (c.in_game) game_file("Data/" + name, "game");
    if (c.in_overlay) {
      fs::create_directories(overlay() + "/Data");
      write_file(overlay() + "/Data/" + name, "mine");
    }
    Guest g;
    // The last error is checked on success too, so it starts at a value no row expects and the
    // call has to set it.
    g.set_last_error(999);
    u32 h = open(g, "C:\\Games\\Qelt\\Data\\" + name, c.access, c.disposition);
    EXPECT_EQ(h != kBad, c.result_ok == 1) << c.what;
    EXPECT_EQ(g.last_error(), c.error) << c.what;
    std::string ov = overlay() + "/Data/" + name;
    EXPECT_EQ(fs::exists(ov), c.overlay_after != nullptr) << c.what;
    // The second test avoids reading a file that the check above has just reported missing.
    if (c.overlay_after && fs::exists(ov)) {
      EXPECT_EQ(read_file(ov), c.overlay_after) << c.what;
    }
    // Whatever the row does, the game's own file keeps its bytes.
    if (c.in_game) {
      EXPECT_EQ(read_file(game() + "/Data/" + name), "game") << c.what;
    }
    if (h != kBad) g.call("CloseHandle", {h});
  }
}

TEST_F(K32FileCreate, CreateNewOnAGameFileHidesItFromThenOn) {
  game_file("cfg.ini", "game");
  Guest g;
  u32 h = open(g, "C:\\Games\\Qelt\\cfg.ini", kWrite, kCreateNew);
  ASSERT_NE(h, kBad);
  g.call("CloseHandle", {h});
  // The relative name reaches the same file, since the current folder starts as the game folder.
  // The empty overlay file is the one read, so the call succeeds with 0 bytes and not the 4 of the
  // game file.
  h = open(g, "cfg.ini", kRead, kOpenExisting);
  u32 buf = guest_alloc(16);
  EXPECT_EQ(g.call("ReadFile", {h, buf, 16, g.word_at(), 0}), 1u);
  EXPECT_EQ(g.word(), 0u);
}

TEST_F(K32FileCreate, CopyOnWriteCopiesEveryByteAndLeavesTheGameFile) {
  std::string bytes;
  // The second term keeps the pattern from repeating every 256 bytes: i = 256 gives 1792 + 1, so
  // byte 1, where i = 0 gave byte 0. A block copied to the wrong place can then show up.
  for (int i = 0; i < 200000; ++i) bytes += char(i * 7 + i / 251);
  game_file("Data/Big.pak", bytes);
  Guest g;
  u32 h = open(g, "c:\\games\\qelt\\data\\big.pak", kRead | kWrite, kOpenExisting);
  ASSERT_NE(h, kBad);
  EXPECT_EQ(g.last_error(), 0u);
  // The copy is complete as soon as the open returns, before anything is written.
  EXPECT_EQ(read_file(overlay() + "/Data/Big.pak"), bytes);  // in the game folder's case
  u32 buf = guest_alloc(4);
  std::memcpy(host(buf), "EDIT", 4);
  EXPECT_EQ(g.call("WriteFile", {h, buf, 4, 0, 0}), 1u);
  g.call("CloseHandle", {h});
  // The handle starts at position 0, so the write replaces the first four bytes and keeps the
  // rest.
  EXPECT_EQ(read_file(overlay() + "/Data/Big.pak"), "EDIT" + bytes.substr(4));
  EXPECT_EQ(read_file(game() + "/Data/Big.pak"), bytes);
  // The copy must leave no helper file beside the result.
  EXPECT_EQ(files_below(overlay()), std::vector<std::string>{"Data/Big.pak"});
}

// Limits the size of files this process writes, with the signal for a write past it ignored.
class FileSizeLimit {
 public:
  // The signal is ignored before the limit is lowered, as its default action would end the
  // process. A write past the limit then fails with an error that the code under test can handle.
  // Both settings hold for the whole process.
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit lim = saved_;
    // Only the soft limit is lowered. The hard one stays, so the destructor can raise the soft one
    // again without privileges.
    lim.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &lim);
  }
  ~FileSizeLimit() {
    // The limit goes back first, so the signal's old action never returns while the low limit is
    // still in force.
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit saved_;
  sighandler_t old_handler_;
};

TEST_F(K32FileCreate, ACopyThatFailsHalfWayLeavesNothingInTheOverlay) {
  std::string bytes(300000, 'g');
  game_file("Data/Track.bin", bytes);
  Guest g;
  {
    // The file has 300000 bytes and the limit is 100000, so the copy starts well and fails part
    // way. The block ends the limit before the rest of the test.
    FileSizeLimit limit(100000);
    EXPECT_EQ(open(g, "C:\\Games\\Qelt\\Data\\Track.bin", kWrite, kOpenExisting), kBad);
    EXPECT_EQ(g.last_error(), ERROR_GEN_FAILURE);
  }
  // A partial copy left here would hide the whole game file from later opens. The size of 300000
  // read below shows that the game file is still the one found.
  EXPECT_TRUE(files_below(overlay()).empty());
  u32 h = open(g, "C:\\Games\\Qelt\\Data\\Track.bin", kRead, kOpenExisting);
  ASSERT_NE(h, kBad);
  EXPECT_EQ(g.call("GetFileSize", {h, 0}), 300000u);
  EXPECT_EQ(read_file(game() + "/Data/Track.bin"), bytes);
}

TEST_F(K32FileCreate, FoldersNeedBackupSemantics) {
  fs::create_directories(game() + "/Music");
  Guest g;
  // Without the flag a folder is refused even for reading, and as access denied rather than not
  // found.
  EXPECT_EQ(open(g, "C:\\Games\\Qelt\\Music", kRead, kOpenExisting), kBad);
  EXPECT_EQ(g.last_error(), ERROR_ACCESS_DENIED);
  u32 h = open(g, "C:\\Games\\Qelt\\Music", kRead, kOpenExisting, kFileFlagBackupSemantics);
  EXPECT_NE(h, kBad);
  EXPECT_EQ(g.last_error(), 0u);
}

TEST_F(K32FileCreate, EmptyNamesAndAccessMasks) {
  Guest g;
  // A null name and an empty one are both reported as a path not found.
  EXPECT_EQ(g.call("CreateFileA", {0, kRead, 0, 0, kOpenExisting, 0, 0}), kBad);
  EXPECT_EQ(g.last_error(), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(open(g, "", kRead, kOpenExisting), kBad);
  EXPECT_EQ(g.last_error(), ERROR_PATH_NOT_FOUND);

  game_file("ro.txt", "abc");
  // An access mask of 0 still gives a descriptor, opened for reading only, so the write at the end
  // fails.
  u32 h = open(g, "C:\\Games\\Qelt\\ro.txt", 0, kOpenExisting);
  ASSERT_NE(h, kBad);
  EXPECT_EQ(fcntl(fd_of_handle(h), F_GETFL) & O_ACCMODE, O_RDONLY);
  // The descriptor must not pass to a program the host starts.
  EXPECT_TRUE(fcntl(fd_of_handle(h), F_GETFD) & FD_CLOEXEC);
  u32 buf = guest_alloc(4);
  EXPECT_EQ(g.call("WriteFile", {h, buf, 1, 0, 0}), 0u);
}

TEST_F(K32FileCreate, WideNamesAndOtherDrives) {
  Guest g;
  u32 h = g.call("CreateFileW", {g.wide(u"D:\\Logs\\r\u00e9sum\u00e9.txt"), kWrite, 0, 0, kCreateAlways, 0, 0});
  ASSERT_NE(h, kBad);
  // é is one UTF-16 unit in the guest's name and the bytes C3 A9 in the host's. The missing Logs
  // folder is made on the way.
  EXPECT_TRUE(fs::exists(save() + "/DriveD/Logs/r\xc3\xa9sum\xc3\xa9.txt"));
  // Comparing as paths rather than strings ignores a doubled slash in the stored name.
  EXPECT_EQ(fs::path(g_host->get(h)->name), fs::path(save() + "/DriveD/Logs/r\xc3\xa9sum\xc3\xa9.txt"));
}

TEST(K32FileHelpers, ErrnoRule) {
  // Rows without an error of their own, such as EISDIR, ENOSPC and even 0, end at the general
  // failure 31.
  const std::pair<int, u32> rows[] = {{EPERM, 5}, {EACCES, 5}, {EROFS, 5}, {ENOENT, 2}, {EEXIST, 80},
                                      {ENOTDIR, 3}, {EISDIR, 31}, {ENOSPC, 31}, {0, 31}};
  for (auto [err, win] : rows) EXPECT_EQ(errno_to_win32(err), win) << err;
}

TEST_F(K32FileCreate, ParentsOnlyAndGameTwins) {
  // The last part is taken as a file name, so a/b is made but c.txt is not.
  mkdirs_parents(save() + "/a/b/c.txt");
  EXPECT_TRUE(fs::is_directory(save() + "/a/b"));
  EXPECT_FALSE(fs::exists(save() + "/a/b/c.txt"));
  // An overlay path is mapped to the same place in the game folder, and the overlay's root to its
  // root. A path outside the overlay has no twin and gives an empty string.
  EXPECT_EQ(base_of(overlay() + "/Data/x"), game() + "/Data/x");
  EXPECT_EQ(base_of(overlay()), game());
  EXPECT_EQ(base_of(save() + "/DriveC/x"), "");
}

}  // namespace
}  // namespace k32_file_test
