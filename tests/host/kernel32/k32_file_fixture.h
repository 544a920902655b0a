// A fresh Host over a temporary game folder and save folder, with the synchronisation and file functions
// registered; guest threads call them through their stubs (k32_sync_test::Guest).
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "host/core.h"
#include "host/kernel32/k32_file.h"
#include "tests/host/kernel32/k32_sync_fixture.h"
#include "tests/fixtures/temp_dir.h"

namespace k32_file_test {

using k32_sync_test::Guest;
using u32 = unsigned;

inline constexpr u32 kRead = qelt::host::kGenericRead;
inline constexpr u32 kWrite = qelt::host::kGenericWrite;
inline constexpr u32 kBad = qelt::host::kInvalidHandleValue;

class FileTest : public testing::Test {
 protected:
  FileTest();
  ~FileTest() override;

  std::string game() const { return dir_.path + "/game"; }
  std::string save() const { return dir_.path + "/save"; }
  std::string overlay() const { return save() + "/GameFiles"; }
  // A file of the game folder, its folders made.
  void game_file(const std::string& rest, const std::string& bytes);
  // Fresh zeroed guest memory and its host address.
  static u32 guest_alloc(u32 size);
  static unsigned char* host(u32 addr);
  // CreateFileA of an ANSI path.
  u32 open(Guest& g, const std::string& path, u32 access, u32 disposition, u32 flags = 0);

 private:
  TempDir dir_;
  std::unique_ptr<qelt::host::Host> host_;
};

}  // namespace k32_file_test
