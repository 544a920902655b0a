// A fresh Host with the system DLLs' functions registered (and kernel32's modules and files beside them)
// over a temporary game folder and save folder, with the game loaded: Qelt.exe and SysAux.dll, each with
// an entry point. Guest threads call the functions through their stubs (k32_sync_test::Guest).
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "host/core.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/host/kernel32/k32_sync_fixture.h"

namespace system_test {

using k32_sync_test::Guest;
using u32 = unsigned;

constexpr u32 kExeBase = 0x400000;
constexpr u32 kExeEntryRva = 0x1010;
constexpr u32 kDllBase = 0x10000000;
constexpr u32 kDllEntryRva = 0x1020;
constexpr u32 kUntouched = 0xDEADBEEF;  // a value no call writes

class SystemTest : public testing::Test {
 protected:
  // Verbosity 2 traces every call of a `def` export.
  explicit SystemTest(int verbosity = 0);
  ~SystemTest() override;

  std::string game() const { return dir_ / "game"; }
  std::string save() const { return dir_ / "save"; }
  static u32 ld(u32 addr) {
    u32 v;
    std::memcpy(&v, qelt::host::g_host->base + addr, 4);
    return v;
  }
  static void st(u32 addr, u32 v) { std::memcpy(qelt::host::g_host->base + addr, &v, 4); }
  static u8* at(u32 addr) { return qelt::host::g_host->base + addr; }

 private:
  TempDir dir_;
  std::unique_ptr<qelt::host::Host> host_;
};

}  // namespace system_test
