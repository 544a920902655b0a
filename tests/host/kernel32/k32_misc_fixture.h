// A fresh Host set up as the boot sets it up (the built-in DLLs, msvcrt.dll as msvcr90.dll, the game
// folder and the DLL folder searched for DLLs) with the system-service functions registered, and the game
// loaded: Qelt.exe from the game folder and the msvcr90.dll it imports from the DLL folder. Guest threads
// call the functions through their stubs (k32_sync_test::Guest).
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "cpu/machine.h"
#include "host/core.h"
#include "tests/fixtures/pe_writer.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/host/kernel32/k32_misc_guest.h"
#include "tests/host/kernel32/k32_sync_fixture.h"

namespace k32_misc_test {

using k32_sync_test::Guest;
using u32 = unsigned;

constexpr u32 kExeBase = 0x400000;
constexpr u32 kMsvcrBase = 0x78520000;
constexpr u32 kMod = 126;   // ERROR_MOD_NOT_FOUND
constexpr u32 kProc = 127;  // ERROR_PROC_NOT_FOUND

// QeltAux.dll at kAuxBase with a counting DllMain: AuxFirst (ordinal 10) at kAuxFirst, AuxSecond (11), an
// export by ordinal 12 only at kAuxTwelve, and AuxHandle forwarded to KERNEL32.GetModuleHandleA.
constexpr u32 kAuxFirst = kAuxBase + 0x1100;
constexpr u32 kAuxSecond = kAuxBase + 0x1110;
constexpr u32 kAuxTwelve = kAuxBase + 0x1120;
fixtures::PeLayout aux_dll();
// A DLL at base without exports and without an entry point.
fixtures::PeLayout plain_dll(u32 base);
// The same with a counting DllMain (an entry of k32_misc_guest).
fixtures::PeLayout counting_dll(u32 base);

class ModulesTest : public testing::Test {
 protected:
  ModulesTest();
  ~ModulesTest() override;

  std::string game() const { return dir_ / "game"; }
  std::string dlls() const { return dir_ / "dlls"; }
  // Writes an image into a folder and returns its path.
  static std::string put(const std::string& folder, const std::string& name, const fixtures::PeLayout& layout);
  static u32 ld(u32 addr);
  // The calls the counting DllMain of the image at base has had.
  static u32 attach_count(u32 base) { return ld(base + kAttachCountRva); }

 private:
  TempDir dir_;
  std::unique_ptr<qelt::host::Host> host_;
};

}  // namespace k32_misc_test
