// File mappings: views are private copies of the file's bytes.
#include <cstring>
#include <filesystem>

#include "host/win_error.h"
#include "tests/host/kernel32/k32_file_fixture.h"

namespace k32_file_test {
namespace {

using namespace qelt::host;

// Guest calls open a file, wrap it in a mapping handle and map views of it, and the tests compare
// guest memory with the file's bytes. The constructor writes level.dat with 200000 bytes that
// repeat every 251; as 251 divides neither 4096 nor 0x10000, a view taken from a wrong page or 64
// KiB offset shows other bytes. Each test makes its own Guest.
class K32FileMapping : public FileTest {
 protected:
  K32FileMapping() {
    for (int i = 0; i < 200000; ++i) bytes_ += char(i % 251);
    game_file("level.dat", bytes_);
  }
  std::string view_bytes(u32 view, size_t n) { return std::string(reinterpret_cast<char*>(host(view)), n); }
  std::string bytes_;
};

TEST_F(K32FileMapping, AWholeFileViewIsACopyAtA64KiBBoundary) {
  game_file("small.dat", std::string(10000, 's'));
  Guest g;
  u32 file = open(g, "small.dat", kRead, kOpenExisting);
  u32 mapping = g.call("CreateFileMappingA", {file, 0, 2, 0, 0, 0});
  ASSERT_NE(mapping, 0u);
  EXPECT_EQ(g_host->get(mapping)->name, "<mapping>");
  EXPECT_NE(fd_of_handle(mapping), fd_of_handle(file));
  u32 view = g.call("MapViewOfFile", {mapping, 4, 0, 0, 0});
  ASSERT_NE(view, 0u);
  EXPECT_EQ(view % 0x10000, 0u);
  u32 size = 0;
  ASSERT_TRUE(g_host->vregion(view, nullptr, &size));
  // The 10000 bytes round up to three 4 KiB pages, 12288 bytes, and the 2288 left over must read
  // as zeros.
  EXPECT_EQ(size, 12288u);
  EXPECT_EQ(view_bytes(view, 10000), std::string(10000, 's'));
  EXPECT_EQ(view_bytes(view + 10000, 2288), std::string(2288, '\0'));

  host(view)[0] = 'X';
  // Both handles are closed before the view is read again, so a view must not depend on either.
  g.call("CloseHandle", {mapping});
  g.call("CloseHandle", {file});
  EXPECT_EQ(host(view)[1], 's');  // still readable
  EXPECT_EQ(read_file(game() + "/small.dat"), std::string(10000, 's'));
  EXPECT_EQ(g.call("UnmapViewOfFile", {view}), 1u);
  EXPECT_EQ(g.call("UnmapViewOfFile", {view}), 0u);
}

TEST_F(K32FileMapping, ViewsHonourTheOffset) {
  Guest g;
  u32 file = open(g, "level.dat", kRead, kOpenExisting);
  u32 mapping = g.call("CreateFileMappingA", {file, 0, 2, 0, 0, 0});
  u32 part = g.call("MapViewOfFile", {mapping, 4, 0, 0x10000, 4096});
  ASSERT_NE(part, 0u);
  EXPECT_EQ(view_bytes(part, 4096), bytes_.substr(0x10000, 4096));
  // Size 0: the rest of the file from the offset.
  u32 rest = g.call("MapViewOfFile", {mapping, 4, 0, 0x20000, 0});
  ASSERT_NE(rest, 0u);
  u32 size = 0;
  g_host->vregion(rest, nullptr, &size);
  // 200000 - 131072 leaves 68928 bytes, which round up to 17 pages, 69632 bytes.
  EXPECT_EQ(size, (200000u - 0x20000 + 4095) & ~4095u);
  EXPECT_EQ(view_bytes(rest, 200000 - 0x20000), bytes_.substr(0x20000));
  EXPECT_EQ(g.call("MapViewOfFile", {mapping, 4, 0, 300000, 0}), 0u);
  EXPECT_EQ(g.last_error(), ERROR_INVALID_PARAMETER);
}

TEST_F(K32FileMapping, PlainFileHandlesAndBadHandles) {
  Guest g;
  u32 file = open(g, "level.dat", kRead, kOpenExisting);
  u32 view = g.call("MapViewOfFile", {file, 4, 0, 0, 100});
  ASSERT_NE(view, 0u);
  EXPECT_EQ(view_bytes(view, 100), bytes_.substr(0, 100));
  // Moving by 0 from the current position reports that position: mapping the file has not advanced
  // it.
  EXPECT_EQ(g.call("SetFilePointer", {file, 0, 0, 1}), 0u);
  EXPECT_EQ(g.call("CreateFileMappingA", {kBad, 0, 4, 0, 4096, 0}), 0u);
  EXPECT_EQ(g.last_error(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(g.call("MapViewOfFile", {0x4444, 4, 0, 0, 0}), 0u);
  EXPECT_EQ(g.last_error(), ERROR_INVALID_HANDLE);
}

}  // namespace
}  // namespace k32_file_test
