// Translated guest code saves a file under the game folder: it lands in the overlay and reads back.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>

#include "cpu/thread.h"
#include "host/core.h"
#include "host/k32_file.h"
#include "host/k32_sync.h"
#include "recomp/guest_mem.h"
#include "tests/host/k32_file_guest.h"
#include "tests/host/temp_dir.h"

namespace k32_file_test {
namespace {

using namespace qelt;

// Runs the translated function against a temporary folder pair and checks what reached the host
// disk and guest memory. The host is set up first, then guest data and import cells are stored.
// One guest call writes the text and reads it back through those cells.
TEST(K32FileGuest, ASaveUnderTheGameFolderLandsInTheOverlayAndReadsBack) {
  TempDir dir;
  auto owner = std::make_unique<host::Host>();
  host::Host& h = *owner;
  host::g_host = &h;
  h.config.game_dir = dir.path + "/game";
  h.config.save_dir = dir.path + "/save";
  std::filesystem::create_directories(h.config.game_dir);
  std::filesystem::create_directories(h.config.save_dir + "/GameFiles");
  host::init_k32_sync();
  host::init_k32_file();

  cpu::Thread t(h, 0x10000);
  ASSERT_EQ(h.valloc(kData, 0x10000, true, 0), kData);
  const std::string text = "lap 1:02.345";
  host::put_cstr(kPath, 64, "C:\\Games\\Qelt\\save\\x.dat");
  host::put_cstr(kText, 64, text);
  recomp::st32(t.ctx, kTextSize, u32(text.size()));
  const char* imports[] = {"CreateFileA", "WriteFile", "ReadFile", "CloseHandle"};
  const u32 cells[] = {kIatCreateFileA, kIatWriteFile, kIatReadFile, kIatCloseHandle};
  // The guest loads its call targets from these cells, so they must hold stub addresses before
  // call_n.
  for (int i = 0; i < 4; ++i) recomp::st32(t.ctx, cells[i], h.import_stub("kernel32.dll", imports[i]));

  cpu::Result r = t.call_n(kSaveAndLoad, nullptr, 0);
  EXPECT_EQ(r.kind, 0u);
  EXPECT_EQ(r.value, 1u);  // the last CloseHandle
  EXPECT_EQ(read_file(h.config.save_dir + "/GameFiles/save/x.dat"), text);
  EXPECT_FALSE(std::filesystem::exists(h.config.game_dir + "/save"));
  // ReadFile stores its count over WriteFile's in the same cell: 12, though 256 bytes were asked
  // for.
  EXPECT_EQ(recomp::ld32(t.ctx, kCount), u32(text.size()));
  // Building the string from a pointer needs a zero byte after the 12 loaded ones.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(h.base + kLoaded)), text);
  host::g_host = nullptr;
}

}  // namespace
}  // namespace k32_file_test
