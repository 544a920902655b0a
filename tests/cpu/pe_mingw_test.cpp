// The loader on two DLLs linked by the mingw-w64 i686 toolchain (tests/cpu/mingw): decorated and ordinal
// imports, a forwarder to a host stub, and the relocation of d3dcompiler_42.dll to its fixed base.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cpu/machine.h"
#include "tests/cpu/loader_image.h"

namespace {

using namespace qelt::cpu;

class MingwImage : public LoaderTest {
 protected:
  void SetUp() override {
    // Runs before the test body, and a failed ASSERT here keeps the body from running with no
    // images to load.
    ASSERT_FALSE(std::string(MINGW_IMAGES_DIR).empty())
        << "i686-w64-mingw32-gcc is missing: install the Debian package gcc-mingw-w64-i686-win32 (scripts/deps.sh "
           "lists it), then configure the build again";
    // Assigning replaces the list, so DLL names are looked up in the directory of the built
    // images.
    m.dll_dirs = {MINGW_IMAGES_DIR};
  }
};

TEST_F(MingwImage, ImportsForwarderAndRelocationsOfARealLinker) {
  // Registered before the load, because the import of one DLL and the forwarder of the other must
  // both end at this stub address.
  const u32 ticks = m.add_import("kernel32.dll", "GetTickCount", 0, [](Thread&) { return 0u; });
  const Module* user = m.load_library("D3DCompiler_42");
  ASSERT_NE(user, nullptr);
  const Module* lib = m.find_module("mgwlib");
  ASSERT_NE(lib, nullptr);
  EXPECT_EQ(user->base, 0x10200000u);
  EXPECT_EQ(lib->base, 0x11000000u);
  std::vector<std::string> deps = user->deps;
  std::sort(deps.begin(), deps.end());
  EXPECT_EQ(deps, (std::vector<std::string>{"kernel32.dll", "mgwlib.dll"}));

  const u32 values = m.get_proc(user, "values");
  const u32 pointers = m.get_proc(user, "pointers");
  ASSERT_NE(values, 0u);
  EXPECT_EQ(ld(values), 11u);
  // The first word of pointers holds the address of values, so a missed relocation would leave it
  // 0x200000 too low.
  EXPECT_EQ(ld(pointers), values) << "relocated by 0x200000";
  EXPECT_EQ(ld(pointers + 4), values + 4);

  const u32 add = m.get_proc(lib, "Add@8");
  const u32 hidden = m.get_proc(lib, "#7");
  EXPECT_EQ(add, 0x11001010u);
  EXPECT_NE(hidden, 0u);
  EXPECT_EQ(m.get_proc(lib, "#6"), 0u) << "the forwarder has no ordinal";
  EXPECT_EQ(m.get_proc(lib, "Ticks"), ticks);
  // Two reads: the export is a variable holding the address of an import slot, and the slot holds
  // the bound function address.
  EXPECT_EQ(ld(ld(m.get_proc(user, "add_slot"))), add);
  EXPECT_EQ(ld(ld(m.get_proc(user, "hidden_slot"))), hidden);
  EXPECT_EQ(ld(ld(m.get_proc(user, "ticks_slot"))), ticks);
}

}  // namespace
