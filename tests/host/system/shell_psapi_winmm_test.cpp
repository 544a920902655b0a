// shell32's folders over a temporary save folder, psapi's module list and information over the loaded
// images, winmm's timer against game time, and the event log, through the stubs.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "cpu/module.h"
#include "cpu/thread.h"
#include "host/core.h"
#include "tests/fixtures/run_program.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/host/kernel32/k32_mem_guest.h"
#include "tests/host/system/system_fixture.h"

namespace system_test {
namespace {

using namespace qelt::host;
namespace fs = std::filesystem;

class ShellFolders : public SystemTest {
 protected:
  // Lists files and folders at every depth, so two snapshots differ if anything was added or
  // removed anywhere below.
  std::set<std::string> entries(const std::string& folder) {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(folder)) out.insert(e.path().string());
    return out;
  }
  Guest g;
};

TEST_F(ShellFolders, FixedPathsCreatedWhereTheWritesGo) {
  // Taken before the calls to show that the folders are created below the save folder and the game
  // folder gains nothing.
  const auto game_before = entries(game());
  const u32 buf = g.word_at() + 0x100;
  const struct {
    u32 csidl;
    std::string path, host;  // host: below the save folder
  } rows[] = {
      {0x801A, "C:\\Users\\qelt\\AppData\\Roaming", "DriveC/Users/qelt/AppData/Roaming"},  // with CSIDL_FLAG_CREATE
      {0x1A, "C:\\Users\\qelt\\AppData\\Roaming", "DriveC/Users/qelt/AppData/Roaming"},    // now existing
      {0x05, "C:\\Users\\qelt\\Documents", "DriveC/Users/qelt/Documents"},
      {0x401C, "C:\\Users\\qelt\\AppData\\Local", "DriveC/Users/qelt/AppData/Local"},
      {0x23, "C:\\ProgramData", "DriveC/ProgramData"},
      {0x24, "C:\\Windows", "DriveC/Windows"},
      {0x26, "C:\\Program Files", "DriveC/Program Files"},
      {0x28, "C:\\Users\\qelt", "DriveC/Users/qelt"},  // CSIDL_PROFILE
      {0x7F, "C:\\Users\\qelt", "DriveC/Users/qelt"},
      {0x1105, "C:\\Users\\qelt\\Documents", "DriveC/Users/qelt/Documents"},  // only the low 8 bits count
  };
  for (const auto& r : rows) {
    // The fill shows where the function stopped writing. The byte at the path's length is the
    // terminator, and the one after it must still be 0x5A.
    std::memset(at(buf), 0x5A, 300);
    EXPECT_EQ(g.call("shell32.dll", "SHGetFolderPathA", {0, r.csidl, 0, 0, buf}), 0u) << r.csidl;
    EXPECT_EQ(a2s(buf), r.path) << r.csidl;
    EXPECT_EQ(at(buf)[r.path.size() + 1], 0x5A) << r.csidl;
    EXPECT_TRUE(fs::is_directory(save() + "/" + r.host)) << r.host;
  }
  EXPECT_EQ(entries(game()), game_before);
}

TEST_F(ShellFolders, ShellExecuteStartsNothing) {
  TempDir dir;
  const std::string marker = dir / "started";
  // If the command were really started, touch would create the marker file. ShellExecute signals
  // success with a value above 32, so 31 tells the guest that it failed.
  EXPECT_EQ(g.call("shell32.dll", "ShellExecuteA",
                   {0, g.ansi("open"), g.ansi("/usr/bin/touch"), g.ansi(marker), g.ansi(dir.path), 1}),
            31u);
  EXPECT_FALSE(fs::exists(marker));
}

class Psapi : public SystemTest {
 protected:
  struct Info {
    u32 base, size, entry;
    bool operator==(const Info&) const = default;
  };
  // The structure is three words long, matching the 12 passed as its size. The fourth word is a
  // guard that must keep its marker.
  Info info(u32 module) {
    const u32 out = g.word_at() + 0x40;
    for (u32 i = 0; i < 4; i++) st(out + 4 * i, kUntouched);
    EXPECT_EQ(g.call("psapi.dll", "GetModuleInformation", {0xFFFFFFFF, module, out, 12}), 1u);
    EXPECT_EQ(ld(out + 12), kUntouched);
    return {ld(out), ld(out + 4), ld(out + 8)};
  }
  Guest g;
};

TEST_F(Psapi, OnlyTheExecutableIsListed) {
  const u32 modules = g.word_at() + 0x100, needed = g.word_at();
  // With room for less than one word nothing is stored, but the needed size is still 4. With room
  // for 256 words only the first is written, so the loaded DLL is not reported.
  for (u32 size : {0u, 3u, 4u, 1024u}) {
    st(needed, kUntouched);
    st(modules, kUntouched);
    st(modules + 4, kUntouched);
    EXPECT_EQ(g.call("psapi.dll", "EnumProcessModules", {0xFFFFFFFF, modules, size, needed}), 1u) << size;
    EXPECT_EQ(ld(needed), 4u) << size;
    EXPECT_EQ(ld(modules), size >= 4 ? kExeBase : kUntouched) << size;
    EXPECT_EQ(ld(modules + 4), kUntouched) << size;
  }
  // A null pointer for the needed size is accepted.
  EXPECT_EQ(g.call("psapi.dll", "EnumProcessModules", {0xFFFFFFFF, modules, 1024, 0}), 1u);
}

TEST_F(Psapi, ModuleInformationOfTheImageThatHoldsTheHandle) {
  const qelt::cpu::Module* exe = g_host->find_module("qelt.exe");
  const qelt::cpu::Module* dll = g_host->find_module("sysaux.dll");
  ASSERT_TRUE(exe && dll);
  // The offset used below must lie inside the DLL, or the lookup would not find this image.
  ASSERT_GT(dll->size, 0x1234u);
  EXPECT_EQ(info(kExeBase), (Info{kExeBase, exe->size, kExeBase + kExeEntryRva}));
  // The handle comes back unchanged as the base, even from the middle of an image, while the size
  // and entry point are those of the image around it.
  EXPECT_EQ(info(kDllBase + 0x1234), (Info{kDllBase + 0x1234, dll->size, kDllBase + kDllEntryRva}));
  const u32 user32 = g.call("GetModuleHandleA", {g.ansi("user32.dll")});
  ASSERT_NE(user32, 0u);
  // user32 has a handle but no image behind it, so its size and entry point are 0, just as for an
  // address that belongs to no module.
  EXPECT_EQ(info(user32), (Info{user32, 0, 0}));
  EXPECT_EQ(info(0x12345678), (Info{0x12345678, 0, 0}));
}

class Winmm : public SystemTest {
 protected:
  // The time scale is a global, so it is put back for later tests even when an assertion failed.
  ~Winmm() override { g_time_scale = 1.0; }
  Guest g;
};

TEST_F(Winmm, MillisecondsOfGameTime) {
  for (double scale : {1.0, 4.0}) {
    g_time_scale = scale;
    for (int i = 0; i < 100; i++) {
      // The counter runs at 10000 ticks per millisecond. The guest's reading is taken between two
      // host readings and must not lie outside them.
      const u32 before = u32(qpc_now() / 10000);
      const u32 now = g.call("winmm.dll", "timeGetTime", {});
      // Take before as 0xFFFFFFFF, now as 1 and after as 2: the differences are 2 and 3, and the
      // check holds. A reading earlier than before would give a huge unsigned difference and fail.
      const u32 after = u32(qpc_now() / 10000);
      // Differences, so that the 32-bit wrap cannot matter.
      EXPECT_LE(now - before, after - before) << scale;
    }
  }
  EXPECT_EQ(g.call("winmm.dll", "timeBeginPeriod", {1}), 0u);
  EXPECT_EQ(g.call("winmm.dll", "timeEndPeriod", {1}), 0u);
}

// The three event-log functions at verbosity 2, called by translated code that checks what they pop.
class EventLog : public SystemTest {
 protected:
  EventLog() : SystemTest(2) {
    // The translated caller works with fixed addresses, so the block is of use only at exactly
    // this one. A constructor cannot use ASSERT, hence the exception.
    if (g_host->valloc(k32_mem_test::kCallBlock, 0x1000, true, 0x1000) != k32_mem_test::kCallBlock)
      throw std::runtime_error("call block");
  }
  // Calls dll!name from the translated caller; the popped bytes and EAX.
  std::pair<u32, u32> call(const char* dll, const char* name, const std::vector<u32>& args) {
    using namespace k32_mem_test;
    st(kTarget, g_host->import_stub(dll, name));
    st(kArgCount, u32(args.size()));
    for (u32 i = 0; i < args.size(); i++) st(kArgs + 4 * i, args[i]);
    const qelt::cpu::Result r = g.thread().call_n(kCaller, nullptr, 0);
    EXPECT_EQ(r.kind, 0u) << name;
    // The arguments lower ESP by 4 bytes each, and the difference from that point is what the
    // callee removed. With two arguments and ESP at 0x1000 before, the call starts from 0xFF8; if
    // ESP is 0x1000 again afterwards, 8 bytes were popped.
    return {ld(kEspAfter) - (ld(kEspBefore) - 4 * u32(args.size())), ld(kEaxAfter)};
  }
  Guest g;
};

TEST_F(EventLog, PopTheirArgumentsReturnZeroAndAreNotTraced) {
  testing::internal::CaptureStderr();
  // The stubs remove their own arguments, so the popped bytes are 4 times the count: 8 for two
  // arguments here and 36 for the nine of ReportEventA.
  EXPECT_EQ(call("advapi32.dll", "RegisterEventSourceA", {0, g.ansi("Qelt")}), std::make_pair(8u, 0u));
  EXPECT_EQ(call("advapi32.dll", "ReportEventA", {0, 1, 0, 1000, 0, 1, 0, g.word_at(), 0}), std::make_pair(36u, 0u));
  EXPECT_EQ(call("advapi32.dll", "DeregisterEventSource", {0}), std::make_pair(4u, 0u));
  // This call is the control: it is traced at the same verbosity, so the single trace line proves
  // that tracing was on while the event-log calls stayed silent.
  EXPECT_EQ(call("winmm.dll", "timeBeginPeriod", {1}), std::make_pair(4u, 0u));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(fixtures::occurrences(log, "[call "), 1u) << log;
  EXPECT_NE(log.find("winmm.dll!timeBeginPeriod(1) = 0"), std::string::npos) << log;
}

}  // namespace
}  // namespace system_test
