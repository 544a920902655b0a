// Loading with imports between images, implicit TLS, DLL entry points and placeholder imports, run on a guest
// thread with the hand-written entry points of loader_guest_code.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cpu/machine.h"
#include "cpu/thread.h"
#include "recomp/guest_mem.h"
#include "tests/cpu/loader_guest_code.h"
#include "tests/cpu/loader_image.h"

namespace {

using namespace qelt::cpu;
using namespace loader_test;
using fixtures::PeLayout;

// A DLL whose entry point is at base + 0x1000 and returns `result`.
PeLayout dll_with_main(u32 image_base, u32 result) {
  PeLayout s;
  s.image_base = image_base;
  s.dll = true;
  // Added to the image base, this has to give an address in the guest function table: 0x10000000
  // becomes kDllMainA.
  s.entry_rva = 0x1000;
  // Body offsets are relative to kBodyRva. The shared dll_main reads this word back through its
  // hinst, which lets one routine return a different result for each DLL.
  fixtures::put_u32(s.body, kDllMainResultRva - fixtures::kBodyRva, result);
  return s;
}

// The template is the single word at 0x1100. The index word at 0x1200 starts as 0xFFFFFFFF, so
// reading 0 there later proves that the loader stored an index.
void add_tls(PeLayout& s, u32 first_word) {
  s.has_tls = true;
  s.tls = {0x1100, 0x1104, 8, 0x1200};
  fixtures::put_u32(s.body, 0x1100 - fixtures::kBodyRva, first_word);
  fixtures::put_u32(s.body, 0x1200 - fixtures::kBodyRva, 0xFFFFFFFF);
}

class Boot : public LoaderTest {
 protected:
  // Qelt.exe imports a.dll and c.dll; a.dll imports b.dll; c.dll's entry point fails with 0x100.
  void write_game() {
    PeLayout exe;
    exe.body.assign(0x300, 0);
    // The imports spell A.dll and b.dll differently from the files written below, so loading
    // depends on names being matched without regard to case. "#1" imports by ordinal, which c.dll
    // offers through an export without a name.
    exe.imports = {{"A.dll", {"FromA"}}, {"c.dll", {"#1"}}, {"KERNEL32.dll", {"NoSuch", "NoSuch@8"}}};
    add_tls(exe, 0xAABBCCDD);
    PeLayout a = dll_with_main(0x10000000, 1);
    a.exports = {{"FromA", 0x1010, ""}};
    a.imports = {{"b.dll", {"FromB"}}};
    add_tls(a, 0x11223344);
    PeLayout b = dll_with_main(0x11000000, 1);
    b.exports = {{"FromB", 0x1020, ""}};
    PeLayout c = dll_with_main(0x12000000, 0x100);
    c.exports = {{"", 0x1030, ""}};
    // The slot offsets come from a separate write_pe call, so the layout must not change before
    // put writes the file.
    exe_iat = fixtures::write_pe(exe).iat;
    exe_path = put("Qelt.exe", exe);
    put("a.dll", a);
    put("B.DLL", b);
    put("c.dll", c);
  }

  std::string exe_path;
  std::map<std::string, u32> exe_iat;
};

TEST_F(Boot, ImportsBindDependenciesFirstAndEntryPointsRunInQueueOrder) {
  write_game();
  m.add_builtin("kernel32");
  m.sig_hook = [](const std::string& dll, const std::string& name) {
    return dll == "kernel32.dll" && name == "NoSuch" ? 8 : -1;
  };
  std::vector<std::string> reported;
  m.unresolved_hook = [&](const std::string& label) { reported.push_back(label); };

  Module* exe = m.load_exe(exe_path);
  EXPECT_EQ(ld(m.peb + 8), 0x400000u) << "ImageBaseAddress is the executable's although its DLLs load first";
  // The built-in kernel32 appears among the dependencies but gets no module. The executable is
  // listed before the DLLs it pulls in.
  ASSERT_EQ(m.modules.size(), 4u);
  EXPECT_EQ(m.modules[0]->name, "qelt.exe");
  EXPECT_EQ(m.modules[1]->name, "a.dll");
  EXPECT_EQ(m.modules[2]->name, "b.dll");
  EXPECT_EQ(exe->deps, (std::vector<std::string>{"a.dll", "c.dll", "kernel32.dll"}));
  EXPECT_EQ(ld(0x400000 + exe_iat["A.dll!FromA"]), 0x10001010u);
  EXPECT_EQ(ld(0x400000 + exe_iat["c.dll!#1"]), 0x12001030u);
  EXPECT_EQ(ld(0x10000000 + 0x1200), 1u) << "the importer took TLS index 0 before its DLL";
  EXPECT_EQ(ld(0x400000 + 0x1200), 0u);
  const u32 no_such = ld(0x400000 + exe_iat["KERNEL32.dll!NoSuch"]);
  EXPECT_EQ(ld(0x400000 + exe_iat["KERNEL32.dll!NoSuch@8"]), no_such) << "undecorated, the same placeholder";

  Thread t(m, 0x10000);
  const u32 slots = t.teb + teb::kTlsSlots;
  // Two reads are needed: the slot holds a pointer to the thread's copy of the template, and the
  // data lies behind it.
  EXPECT_EQ(ld(ld(slots + 0)), 0xAABBCCDDu);
  EXPECT_EQ(ld(ld(slots + 4)), 0x11223344u);
  EXPECT_EQ(ld(ld(slots + 4) + 4), 0u) << "the zero fill";

  testing::internal::CaptureStderr();
  m.run_inits(t);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(ld(kInitLog), 3u);
  // b.dll runs before a.dll, which imports it, although the module list has them the other way
  // round. The executable logs nothing.
  EXPECT_EQ(ld(kInitLog + 4), 0x11000000u);
  EXPECT_EQ(ld(kInitLog + 8), 0x10000000u);
  EXPECT_EQ(ld(kInitLog + 12), 0x12000000u);
  // 0x100 is nonzero but its low byte is zero, and it is expected to count as a failure. The
  // module is still marked as initialised below.
  EXPECT_EQ(err, "[cpu] DllMain(c.dll, ATTACH) failed kind=0 ret=256\n");
  for (const auto& mod : m.modules) EXPECT_TRUE(mod->inited) << mod->name;
  EXPECT_TRUE(m.pending_inits.empty());

  // The placeholder: reported once, returns 0, pops the signature's 8 bytes.
  recomp::st32(t.ctx, kTarget, no_such);
  t.ctx->eax = 7;
  const Result r = t.call_n(kCallsTwice, nullptr, 0);
  EXPECT_EQ(r.kind, 0u);
  EXPECT_EQ(reported, std::vector<std::string>{"kernel32.dll!NoSuch"});
  // Each call pushes 8 bytes. A placeholder that popped nothing would leave ESP 8 lower after the
  // first call and 16 lower after the second.
  EXPECT_EQ(ld(kEspLog + 4), ld(kEspLog));
  EXPECT_EQ(ld(kEspLog + 8), ld(kEspLog));
}

// Loading only queues the entry point, so the log stays empty until run_inits. The calls before
// the load and after the first run find nothing to do, which leaves the count at 1.
TEST_F(Boot, DllMainsLoadedLaterRunOnTheNextCall) {
  put("b.dll", dll_with_main(0x11000000, 1));
  Thread t(m, 0x10000);
  m.run_inits(t);
  ASSERT_NE(m.load_library("b"), nullptr);
  EXPECT_EQ(ld(kInitLog), 0u);
  m.run_inits(t);
  m.run_inits(t);
  EXPECT_EQ(ld(kInitLog), 1u);
  EXPECT_EQ(ld(kInitLog + 4), 0x11000000u);
}

}  // namespace
