// Module handles, run-time loading, procedure lookup and module file names through the kernel32 stubs, over
// the game's images, built-in DLLs and DLLs written into the game and DLL folders.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cpu/machine.h"
#include "host/core.h"
#include "host/def.h"
#include "host/kernel32/k32_misc.h"
#include "tests/fixtures/run_program.h"
#include "tests/host/kernel32/k32_misc_fixture.h"

namespace k32_misc_test {
namespace {

using qelt::host::g_host;
using qelt::host::kPseudoHandleBase;
using qelt::host::kPseudoHandleStep;

using K32Modules = ModulesTest;

constexpr u32 kUntouched = 0xDEAD;  // a last error no function here sets

// The guest address of name as ANSI or UTF-16 text, 0 for null.
u32 name_arg(Guest& g, bool wide, const char* name) {
  // A null name must reach the guest as a null pointer, because the tests treat null and an empty
  // string as separate inputs. Any other name is copied into guest memory in the width that the A
  // or W function reads.
  if (!name) return 0;
  return wide ? g.wide(qelt::host::utf8_to_u16(name)) : g.ansi(name);
}

// Calls fn and returns its result; *error gets the last error, which starts as kUntouched.
u32 call_with_error(Guest& g, const char* fn, std::initializer_list<u32> args, u32* error) {
  // Seeding the error lets a test tell a function that left it alone from one that set it to zero.
  // Without this, a code left by an earlier call could pass for the result of this one.
  g.set_last_error(kUntouched);
  const u32 result = g.call(fn, args);
  *error = g.last_error();
  return result;
}

// Looks each name up through both the A and W functions. The folder part and letter case do not
// matter, and either slash works. A name without an extension is taken as a DLL, so "MSVCR90"
// finds the runtime while "qelt" does not find Qelt.exe. Both msvcrt.dll and msvcr90.dll give the
// one runtime image. A null or empty name gives the executable.
TEST_F(K32Modules, ModuleHandlesOfTheGameImagesWithoutLoadingAnything) {
  put(game(), "QeltAux.dll", aux_dll());
  struct Case {
    const char* name;
    u32 handle;  // 0: not found
  } cases[] = {
      {nullptr, kExeBase},
      {"", kExeBase},
      {"Qelt.exe", kExeBase},
      {"QELT.EXE", kExeBase},
      {"C:\\Games\\Qelt\\qelt.exe", kExeBase},
      {"D:/elsewhere/QeLt.ExE", kExeBase},
      {"msvcrt.dll", kMsvcrBase},
      {"MSVCR90", kMsvcrBase},
      {"C:\\Windows\\System32\\msvcr90.dll", kMsvcrBase},
      {"qelt", 0},  // qelt.dll
      {"nosuch.dll", 0},
      {"QeltAux.dll", 0},  // in the game folder, but never loaded
  };
  Guest g;
  for (bool wide : {false, true})
    for (const Case& c : cases) {
      u32 error;
      const u32 handle =
          call_with_error(g, wide ? "GetModuleHandleW" : "GetModuleHandleA", {name_arg(g, wide, c.name)}, &error);
      EXPECT_EQ(handle, c.handle) << (c.name ? c.name : "null") << " wide " << wide;
      EXPECT_EQ(error, c.handle ? kUntouched : kMod) << (c.name ? c.name : "null") << " wide " << wide;
    }
  // QeltAux.dll lies in the game folder, so this shows that the failed handle lookups above did
  // not load it as a side effect.
  EXPECT_EQ(g_host->find_module("qeltaux.dll"), nullptr);
}

// A built-in DLL gets its number when it is first asked for, by GetModuleHandle or by any
// LoadLibrary variant, and keeps it afterwards. The steps therefore depend on their order:
// kernel32 comes first and gets the base, user32 second and gets base plus one step, and xinput1_3
// is the fifth distinct DLL and gets base plus four steps. Adding or moving a step shifts the
// handles expected after it.
TEST_F(K32Modules, BuiltInDllsGetHandlesInTheOrderOfFirstRequest) {
  struct Step {
    const char* fn;
    bool wide;
    const char* name;
    u32 handle;
  } steps[] = {
      {"GetModuleHandleA", false, "KERNEL32", kPseudoHandleBase},
      {"GetModuleHandleW", true, "kernel32.dll", kPseudoHandleBase},
      {"GetModuleHandleA", false, "C:\\Windows\\System32\\USER32.DLL", kPseudoHandleBase + kPseudoHandleStep},
      {"LoadLibraryA", false, "user32", kPseudoHandleBase + kPseudoHandleStep},
      {"LoadLibraryW", true, "D3D9", kPseudoHandleBase + 2 * kPseudoHandleStep},
      {"LoadLibraryExA", false, "kernel32.dll", kPseudoHandleBase},
      {"LoadLibraryExW", true, "WS2_32", kPseudoHandleBase + 3 * kPseudoHandleStep},
      {"GetModuleHandleA", false, "xinput1_3", kPseudoHandleBase + 4 * kPseudoHandleStep},
  };
  Guest g;
  for (const Step& s : steps) {
    const u32 name = name_arg(g, s.wide, s.name);
    // The Ex variants take two more arguments. They are nonzero here to show that a built-in DLL
    // gets the same handle whatever they hold.
    const bool ex = std::strstr(s.fn, "Ex") != nullptr;
    u32 error;
    const u32 handle =
        ex ? call_with_error(g, s.fn, {name, 0x1234, 8}, &error) : call_with_error(g, s.fn, {name}, &error);
    EXPECT_EQ(handle, s.handle) << s.fn << " " << s.name;
    EXPECT_EQ(error, kUntouched) << s.fn << " " << s.name;
  }
  EXPECT_FALSE(g_host->vregion(kPseudoHandleBase, nullptr, nullptr)) << "no image behind the handles";
}

// Here user32 is asked for first and kernel32 second, so kernel32 gets the second handle. In a
// fresh host kernel32 is first and gets the base again, which shows that the numbering belongs to
// the host and is not shared by the process.
TEST_F(K32Modules, EachHostNumbersItsOwnBuiltInDlls) {
  Guest g;
  EXPECT_EQ(g.call("GetModuleHandleA", {g.ansi("user32")}), kPseudoHandleBase);
  EXPECT_EQ(g.call("GetModuleHandleA", {g.ansi("kernel32")}), kPseudoHandleBase + kPseudoHandleStep);

  qelt::host::Host* const first = g_host;
  {
    qelt::host::Host other;
    // The new host has to be current before its DLL and stubs are registered and before a Guest is
    // made, so that all of them belong to it. The inner scope then destroys other_guest before the
    // host it runs on.
    g_host = &other;
    other.add_builtin("kernel32");
    qelt::host::init_k32_misc();
    Guest other_guest;
    EXPECT_EQ(other_guest.call("GetModuleHandleA", {other_guest.ansi("kernel32")}), kPseudoHandleBase);
  }
  // The second host is already destroyed at this point, so the pointer must go back to the first
  // one before anything else uses it.
  g_host = first;
}

// A built-in DLL wins over a file of the same name in the game folder. Its procedures are looked
// up among the registered functions, with case counting, and a miss gives 0 and kProc.
TEST_F(K32Modules, ABuiltInDllOffersExactlyTheFunctionsRegisteredForIt) {
  put(game(), "d3d9.dll", plain_dll(0x13000000));
  qelt::host::def("d3d9.dll", "Direct3DCreate9", [](qelt::cpu::Thread&, unsigned sdk) { return sdk + 1; });
  Guest g;
  const u32 d3d9 = g.call("LoadLibraryA", {g.ansi("d3d9.dll")});
  EXPECT_EQ(d3d9, kPseudoHandleBase);
  EXPECT_EQ(g_host->find_module("d3d9.dll"), nullptr);
  EXPECT_FALSE(g_host->vregion(0x13000000, nullptr, nullptr)) << "the game folder's d3d9.dll is never loaded";

  const u32 create = g_host->import_stub("d3d9.dll", "Direct3DCreate9");
  struct Case {
    const char* name;  // null: by ordinal
    u32 ordinal;
    u32 address;
  } before[] = {
      {"Direct3DCreate9", 0, create},
      {"direct3dcreate9", 0, 0},
      {"NoSuchExport", 0, 0},
      {nullptr, 12, 0},
  };
  // One argument carries both kinds of lookup: a guest pointer to a name, or the ordinal itself as
  // a small number.
  auto check = [&](const Case& c) {
    u32 error;
    const u32 address = call_with_error(g, "GetProcAddress", {d3d9, c.name ? g.ansi(c.name) : c.ordinal}, &error);
    EXPECT_EQ(address, c.address) << (c.name ? c.name : "#") << c.ordinal;
    EXPECT_EQ(error, c.address ? kUntouched : kProc) << (c.name ? c.name : "#") << c.ordinal;
  };
  for (const Case& c : before) check(c);
  // Calling the address shows that it leads to the registered function and is not just a matching
  // number: 32 goes in and 32 + 1 = 33 comes back.
  const std::vector<u32> args = {32};
  EXPECT_EQ(g.thread().call_n(create, args.data(), 1).value, 33u) << "the stub reaches the registered function";

  // An ordinal is registered under a name made of "#" and the number. Ordinal 12 failed above and
  // is found now through the same handle, so functions registered after the DLL was loaded are
  // seen too. Ordinal 13 still fails.
  const u32 twelve = g_host->add_import("d3d9.dll", "#12", 0, [](qelt::cpu::Thread&) { return 12u; });
  check({nullptr, 12, twelve});
  check({nullptr, 13, 0});
}

TEST_F(K32Modules, ProceduresOfAGuestDllByNameOrdinalOrForwarder) {
  put(game(), "QeltAux.dll", aux_dll());
  Guest g;
  ASSERT_EQ(g.call("LoadLibraryA", {g.ansi("QeltAux.dll")}), kAuxBase);
  // This is the first address past the image. The cases use it to pin the range a handle may fall
  // in: aux_end - 1 still finds the module, while aux_end does not.
  const u32 aux_end = kAuxBase + g_host->find_module("qeltaux.dll")->size;
  const u32 kernel32 = g.call("GetModuleHandleA", {g.ansi("kernel32")});
  const u32 get_module_handle = g_host->import_stub("kernel32.dll", "GetModuleHandleA");
  // AuxFirst is reachable by name and by ordinal 10, with the same address. AuxHandle is a
  // forwarder and gives the kernel32 stub itself, not an address inside the DLL. Names are
  // case-sensitive here, unlike module names. Ordinal 0 is an ordinary miss.
  struct Case {
    u32 handle;
    const char* name;  // null: by ordinal
    u32 ordinal;
    u32 address;
  } cases[] = {
      {kAuxBase, "AuxFirst", 0, kAuxFirst},
      {kAuxBase + 0x1234, "AuxSecond", 0, kAuxSecond},  // any address inside the image
      {aux_end - 1, "AuxFirst", 0, kAuxFirst},
      {kAuxBase, nullptr, 12, kAuxTwelve},
      {kAuxBase, nullptr, 10, kAuxFirst},
      {kAuxBase, "AuxHandle", 0, get_module_handle},
      {kAuxBase, "auxfirst", 0, 0},
      {kAuxBase, nullptr, 13, 0},
      {kAuxBase, nullptr, 0, 0},
      {kAuxBase, nullptr, 0xFFFF, 0},
      {aux_end, "AuxFirst", 0, 0},
      {kMsvcrBase, "_msize", 0, kMsvcrBase + 0x1010},
      {kMsvcrBase, "AuxFirst", 0, 0},
      {kExeBase, "AuxFirst", 0, 0},
      {0, "AuxFirst", 0, 0},
      {kernel32, "GetModuleHandleA", 0, get_module_handle},
      {kernel32, "AuxFirst", 0, 0},
  };
  for (const Case& c : cases) {
    u32 error;
    const u32 address = call_with_error(g, "GetProcAddress", {c.handle, c.name ? g.ansi(c.name) : c.ordinal}, &error);
    EXPECT_EQ(address, c.address) << std::hex << c.handle << " " << (c.name ? c.name : "#") << std::dec << c.ordinal;
    EXPECT_EQ(error, c.address ? kUntouched : kProc) << std::hex << c.handle << " " << (c.name ? c.name : "#");
  }
}

// All spellings lead to the module under its bare name, so the DLL is mapped once. The attach
// count is checked after every load, because a second run of the entry point would initialise the
// DLL again.
TEST_F(K32Modules, OneDllWhateverTheFolderCaseOrExtensionAndItsEntryPointOnce) {
  put(game(), "QeltAux.dll", aux_dll());
  struct Case {
    const char* fn;
    const char* name;
  } cases[] = {
      {"LoadLibraryA", "QeltAux.dll"},
      {"LoadLibraryA", "C:\\Games\\Qelt\\QELTAUX.DLL"},
      {"LoadLibraryW", "qeltaux"},
      {"LoadLibraryExA", "..\\elsewhere\\QeltAux"},
      {"LoadLibraryExW", "D:/x/qeltaux.DLL"},
  };
  Guest g;
  for (const Case& c : cases) {
    // The last letter of the function's name decides the text width, so a new case needs no
    // separate flag.
    const u32 name = name_arg(g, c.fn[std::strlen(c.fn) - 1] == 'W', c.name);
    const u32 handle = std::strstr(c.fn, "Ex") ? g.call(c.fn, {name, 0, 0}) : g.call(c.fn, {name});
    EXPECT_EQ(handle, kAuxBase) << c.fn << " " << c.name;
    EXPECT_EQ(attach_count(kAuxBase), 1u) << c.fn << " " << c.name;
  }
  // FreeLibrary reports success for any value, even one that is no module, and unloads nothing.
  // The checks below rely on that: the DLL is still found at its base, and loading it again does
  // not run its entry point a second time.
  for (u32 handle : {kAuxBase, 0u, 0xFFFFFFFFu, kPseudoHandleBase, kExeBase})
    EXPECT_EQ(g.call("FreeLibrary", {handle}), 1u) << std::hex << handle;
  EXPECT_EQ(g.call("GetModuleHandleA", {g.ansi("QeltAux")}), kAuxBase);
  EXPECT_EQ(g.call("LoadLibraryA", {g.ansi("QeltAux")}), kAuxBase);
  EXPECT_EQ(attach_count(kAuxBase), 1u);
}

// The first load passes the full host path of a DLL that exists, and still fails, because the
// folder is dropped and the bare name is in neither searched folder. Once a file of that name is
// in the DLL folder, the same argument succeeds.
TEST_F(K32Modules, AGuestPathIsSearchedForByItsBareNameOnly) {
  const TempDir outside;
  const std::string path = put(outside.path, "Outside.dll", plain_dll(0x13000000));
  Guest g;
  u32 error;
  EXPECT_EQ(call_with_error(g, "LoadLibraryA", {g.ansi(path)}, &error), 0u);
  EXPECT_EQ(error, kMod);
  EXPECT_FALSE(g_host->vregion(0x13000000, nullptr, nullptr));

  put(dlls(), "OUTSIDE.DLL", plain_dll(0x13000000));
  EXPECT_EQ(g.call("LoadLibraryA", {g.ansi(path)}), 0x13000000u) << "the same name in the DLL folder";
  // The module is looked up in lower case, but its path keeps the spelling of the file on disk.
  EXPECT_EQ(g_host->find_module("outside.dll")->path, dlls() + "/OUTSIDE.DLL");
}

TEST_F(K32Modules, ModuleFileNames) {
  put(game(), "QeltAux.dll", aux_dll());
  Guest g;
  ASSERT_EQ(g.call("LoadLibraryA", {g.ansi("QeltAux")}), kAuxBase);
  const u32 kernel32 = g.call("GetModuleHandleA", {g.ansi("kernel32")});
  const std::string exe = "C:\\Games\\Qelt\\Qelt.exe";
  // The result is the name's length without the terminator, or the given size if name and
  // terminator do not fit. The executable's name has 22 characters, so size 23 is the smallest
  // that works. Size 22 also returns 22 but writes nothing, so only the buffer tells the two
  // apart. Sizes count characters in both widths. A built-in DLL's handle or an unknown one gives
  // the executable's name, and a guest DLL's name comes back in lower case.
  struct Case {
    u32 handle;
    u32 size;
    u32 result;
    std::string name;  // empty: the buffer stays untouched
  } cases[] = {
      {0, 260, 22, exe},
      {0, 23, 22, exe},
      {0, 22, 22, ""},
      {0, 5, 5, ""},
      {0, 0, 0, ""},
      {kExeBase + 0x10, 260, 22, exe},
      {kernel32, 260, 22, exe},
      {0xDEADBEEF, 260, 22, exe},
      {kMsvcrBase, 260, 31, "C:\\Windows\\System32\\msvcr90.dll"},
      {kAuxBase + 0x1000, 260, 25, "C:\\Games\\Qelt\\qeltaux.dll"},
      {kAuxBase, 25, 25, ""},
  };
  const u32 buf = g_host->valloc(0, 0x1000, false, 0x1000);
  unsigned char* const bytes = g_host->base + buf;
  for (bool wide : {false, true})
    for (const Case& c : cases) {
      // The fill is renewed for every case, so that a stray write shows up and text from the case
      // before cannot pass for a result.
      std::memset(bytes, 0xAA, 0x1000);
      u32 error;
      const u32 n =
          call_with_error(g, wide ? "GetModuleFileNameW" : "GetModuleFileNameA", {c.handle, buf, c.size}, &error);
      EXPECT_EQ(n, c.result) << std::hex << c.handle << std::dec << " size " << c.size << " wide " << wide;
      EXPECT_EQ(error, kUntouched);
      if (c.name.empty()) {
        EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 0x1000), std::string(0x1000, '\xAA'))
            << std::hex << c.handle << std::dec << " size " << c.size << " wide " << wide;
      } else if (wide) {
        EXPECT_EQ(qelt::host::w2s(buf), qelt::host::utf8_to_u16(c.name));
        // For the 22-character name the text takes bytes 0 to 43 and the terminator bytes 44 and
        // 45, so byte 46 must still hold the fill.
        EXPECT_EQ(bytes[2 * c.name.size() + 2], 0xAA) << "the terminator is the last unit written";
      } else {
        EXPECT_EQ(qelt::host::a2s(buf), c.name);
        EXPECT_EQ(bytes[c.name.size() + 1], 0xAA) << "the terminator is the last byte written";
      }
    }
}

// Runs fn with standard error captured and returns what was written.
template <class F>
std::string captured_stderr(F fn) {
  // GoogleTest allows one capture of standard error at a time, so fn must not start another.
  testing::internal::CaptureStderr();
  fn();
  return testing::internal::GetCapturedStderr();
}

TEST_F(K32Modules, LoaderFailuresAreAlwaysLoggedTheRestOnlyWhenVerbose) {
  write_file(game() + "/broken.dll", "this is no PE image");
  put(game(), "QeltAux.dll", aux_dll());
  // The texts are counted as substrings. "(not implemented)" therefore also matches inside the two
  // kernel32 lines, which makes 2. The same miss on QeltAux would raise it to 3 if it were logged.
  struct Line {
    const char* text;
    size_t quiet, verbose;  // occurrences at verbosity 0 and 1
  } lines[] = {
      {"[host] LoadLibrary(Broken) failed: PE: no MZ\n", 1, 1},
      {"[host] LoadLibrary(Broken) -> not found\n", 0, 1},
      {"[host] LoadLibrary(C:\\nowhere\\NoSuch) -> not found\n", 0, 1},
      {"[host] GetProcAddress(kernel32.dll!NoSuchExport) -> NULL (not implemented)\n", 0, 1},
      {"[host] GetProcAddress(kernel32.dll!#7) -> NULL (not implemented)\n", 0, 1},
      {"(not implemented)", 0, 2},  // not for a guest module
  };
  // Both passes run on the same host. The broken file is reported again in the second one, so a
  // failed load is not remembered.
  for (int verbosity : {0, 1}) {
    g_host->config.verbosity = verbosity;
    Guest g;
    const std::string err = captured_stderr([&] {
      EXPECT_EQ(g.call("LoadLibraryA", {g.ansi("Broken")}), 0u);
      EXPECT_EQ(g.call("LoadLibraryA", {g.ansi("C:\\nowhere\\NoSuch")}), 0u);
      const u32 kernel32 = g.call("GetModuleHandleA", {g.ansi("kernel32")});
      EXPECT_EQ(g.call("GetProcAddress", {kernel32, g.ansi("NoSuchExport")}), 0u);
      EXPECT_EQ(g.call("GetProcAddress", {kernel32, 7}), 0u);
      const u32 aux = g.call("LoadLibraryA", {g.ansi("QeltAux")});
      EXPECT_EQ(g.call("GetProcAddress", {aux, g.ansi("NoSuchExport")}), 0u);
      EXPECT_EQ(g.call("GetModuleHandleA", {g.ansi("NoSuch")}), 0u);
    });
    for (const Line& l : lines)
      EXPECT_EQ(fixtures::occurrences(err, l.text), verbosity ? l.verbose : l.quiet)
          << "verbosity " << verbosity << ": " << l.text << "\nin:\n"
          << err;
  }
}

TEST_F(K32Modules, NamePointersAtTheTopOfTheWindow) {
  // The name at 0xFFFFFFFC reads as "abcd" and the one at 0xFFFFFFFF as "d". The wide name at
  // 0xFFFFFFFE is a single unit made of the last two bytes. In each case the end is found only
  // past the last guest address, so reading must go on there and not wrap round to address 0.
  std::memcpy(g_host->base + 0xFFFFFFFC, "abcd", 4);  // the zeroed slack past the window ends them
  put(game(), "QeltAux.dll", aux_dll());
  Guest g;
  const u32 aux = g.call("LoadLibraryA", {g.ansi("QeltAux")});
  const u32 kernel32 = g.call("GetModuleHandleA", {g.ansi("kernel32")});
  struct Case {
    const char* fn;
    std::vector<u32> args;
    u32 error;
  } cases[] = {
      {"GetModuleHandleA", {0xFFFFFFFC}, kMod},     {"GetModuleHandleA", {0xFFFFFFFF}, kMod},
      {"GetModuleHandleW", {0xFFFFFFFE}, kMod},     {"LoadLibraryA", {0xFFFFFFFC}, kMod},
      {"LoadLibraryW", {0xFFFFFFFE}, kMod},         {"LoadLibraryExA", {0xFFFFFFFF, 0, 0}, kMod},
      {"GetProcAddress", {aux, 0xFFFFFFFC}, kProc}, {"GetProcAddress", {kernel32, 0xFFFFFFFD}, kProc},
  };
  for (const Case& c : cases) {
    g.set_last_error(kUntouched);
    // This goes through call_n and not g.call, so that the kind of the result can be checked along
    // with its value.
    const qelt::cpu::Result r =
        g.thread().call_n(g_host->import_stub("kernel32.dll", c.fn), c.args.data(), c.args.size());
    EXPECT_EQ(r.kind, 0u) << c.fn;
    EXPECT_EQ(r.value, 0u) << c.fn << " " << std::hex << c.args.back();
    EXPECT_EQ(g.last_error(), c.error) << c.fn;
  }
}

TEST_F(K32Modules, AnyHandleOrOrdinalFailsCleanly) {
  Guest g;
  // This is a real kernel32 function, so the lookups by name can fail only because of the handle.
  const u32 name = g.ansi("GetModuleHandleA");
  for (u32 handle : {1u, 0x7C7F0000u, qelt::cpu::kStubBase, qelt::cpu::kFirstStub, 0x80000000u, 0xFFFFFFFFu}) {
    for (u32 proc : {name, 0u, 1u, 12u, 0xFFFFu}) {
      u32 error;
      EXPECT_EQ(call_with_error(g, "GetProcAddress", {handle, proc}, &error), 0u) << std::hex << handle << " " << proc;
      EXPECT_EQ(error, kProc);
    }
  }
}

TEST_F(K32Modules, DamagedImagesFailToLoadWithTheLoadersReason) {
  const fixtures::PeFile good = fixtures::write_pe(plain_dll(0x13000000));
  write_file(game() + "/text.dll", "this is no PE image");
  write_file(game() + "/stub.dll", "MZ and nothing more");
  // The cut falls 0x20 bytes after the start of the PE signature. The signature and file header
  // take 0x18 of them, so the file ends 8 bytes into the optional header.
  fixtures::write_file(game() + "/cut.dll",
                       std::vector<uint8_t>(good.bytes.begin(), good.bytes.begin() + good.e_lfanew + 0x20));
  std::vector<uint8_t> x64 = good.bytes;
  // The machine field follows the 4-byte PE signature. Nothing else in the image changes, so the
  // refusal comes from this field alone.
  fixtures::put_u16(x64, good.e_lfanew + 4, 0x8664);
  fixtures::write_file(game() + "/x64.dll", x64);
  std::filesystem::create_directories(game() + "/folder.dll");
  // The executable already occupies this base. The loader must refuse the DLL instead of moving
  // it, since recompiled code works only at the preferred base.
  const std::string busy = put(game(), "Busy.dll", plain_dll(kExeBase));
  struct Case {
    const char* name;
    std::string reason;
  } cases[] = {
      {"text", "PE: no MZ"},
      {"stub", "PE: truncated"},
      {"Cut.dll", "PE: truncated"},
      {"x64", "PE: not PE32 x86"},
      {"folder", "PE: cannot open " + game() + "/folder.dll"},
      {"busy", "PE: recompiled code is generated for the preferred base, which is busy: " + busy},
  };
  Guest g;
  for (const Case& c : cases) {
    u32 error = 0;
    const std::string err =
        captured_stderr([&] { EXPECT_EQ(call_with_error(g, "LoadLibraryA", {g.ansi(c.name)}, &error), 0u) << c.name; });
    EXPECT_EQ(error, kMod) << c.name;
    // The whole output is compared, so a load that fails for a reason logs that one line and
    // nothing more, with the name as the guest spelled it.
    EXPECT_EQ(err, "[host] LoadLibrary(" + std::string(c.name) + ") failed: " + c.reason + "\n");
    EXPECT_EQ(g_host->find_module(c.name), nullptr) << c.name;
  }
  // The same name loads once the file is whole, so neither the failure nor any memory claimed by
  // the earlier attempt stays behind.
  fixtures::write_file(game() + "/cut.dll", good.bytes);
  EXPECT_EQ(g.call("LoadLibraryA", {g.ansi("cut")}), 0x13000000u) << "a repaired file loads";
}

TEST_F(K32Modules, ARealLinkersDllWithAnUntranslatedEntryPoint) {
  if (std::string(MINGW_IMAGES_DIR).empty()) GTEST_SKIP() << "no i686-w64-mingw32-gcc";
  std::filesystem::copy_file(std::string(MINGW_IMAGES_DIR) + "/mgwlib.dll", dlls() + "/mgwlib.dll");
  const u32 ticks = g_host->add_import("kernel32.dll", "GetTickCount", 0, [](qelt::cpu::Thread&) { return 1234u; });
  Guest g;
  u32 lib = 0;
  // The entry point fails to run, but the load still returns the image's base and only logs the
  // failure. The exports can then be looked up as usual.
  const std::string err = captured_stderr([&] { lib = g.call("LoadLibraryA", {g.ansi("MGWLIB")}); });
  EXPECT_EQ(lib, 0x11000000u);
  EXPECT_NE(err.find("[cpu] DllMain(mgwlib.dll, ATTACH) failed"), std::string::npos) << err;
  const qelt::cpu::Module* m = g_host->find_module("mgwlib.dll");
  ASSERT_NE(m, nullptr);
  // The export keeps its stdcall decoration, so the guest has to ask for it with the "@8".
  EXPECT_EQ(g.call("GetProcAddress", {lib, g.ansi("Add@8")}), 0x11001010u);
  EXPECT_EQ(g.call("GetProcAddress", {lib, 7}), m->ordinals.at(7));
  // Ticks resolves to the function registered for kernel32's GetTickCount, not to code inside the
  // DLL. The call below confirms this by returning 1234.
  EXPECT_EQ(g.call("GetProcAddress", {lib, g.ansi("Ticks")}), ticks);
  EXPECT_EQ(g.thread().call_n(ticks, nullptr, 0).value, 1234u);
}

}  // namespace
}  // namespace k32_misc_test
