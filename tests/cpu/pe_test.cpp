// The loader on images written by the test PE writer.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cpu/machine.h"
#include "tests/cpu/loader_image.h"

namespace {

using namespace qelt::cpu;
using fixtures::PeLayout;

class Loader : public LoaderTest {};

PeLayout small_dll(u32 image_base) {
  PeLayout s;
  s.image_base = image_base;
  s.dll = true;
  s.body.assign(0x40, 0);
  return s;
}

// Turns the outcome of a load into text, so a case that loads by mistake shows up as "loaded"
// against the expected message. Exceptions of other types pass through and fail the test.
std::string load_error(Machine& m, const std::string& path) {
  try {
    m.load_pe_file(path, 0);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "loaded";
}

TEST_F(Loader, BrokenImagesFailWithTheirMessage) {
  const std::vector<u8> good = fixtures::write_pe(small_dll(0x10000000)).bytes;
  // The edits rely on the layout of the written image: the NT header is at 0x80, so the machine
  // field is at 0x84 and the optional header at 0x98. Its directories end at 0x178, where the
  // section table starts; 20 more bytes cut the first 40-byte section header in half.
  struct Case {
    const char* what;
    std::function<void(std::vector<u8>&)> edit;
    const char* message;
  };
  const Case cases[] = {
      {"one byte", [](auto& b) { b.resize(1); }, "PE: truncated"},
      {"no MZ", [](auto& b) { b[0] = 'X'; }, "PE: no MZ"},
      {"short DOS header", [](auto& b) { b.resize(0x30); }, "PE: truncated"},
      {"NT header past the end", [](auto& b) { fixtures::put_u32(b, 0x3C, 0x10000); }, "PE: truncated"},
      {"signature", [](auto& b) { b[0x80] = 'X'; }, "PE: not PE32 x86"},
      {"machine", [](auto& b) { fixtures::put_u16(b, 0x84, 0x8664); }, "PE: not PE32 x86"},
      {"PE32+", [](auto& b) { fixtures::put_u16(b, 0x98, 0x20B); }, "PE: not PE32"},
      {"data directories cut", [](auto& b) { b.resize(0x110); }, "PE: truncated"},
      {"section table cut", [](auto& b) { b.resize(0x178 + 20); }, "PE: truncated"},
  };
  for (const Case& c : cases) {
    // A fresh copy for every case, so one edit cannot hide behind an earlier one.
    std::vector<u8> bytes = good;
    c.edit(bytes);
    const std::string path = dir.path + "/broken.dll";
    fixtures::write_file(path, bytes);
    EXPECT_EQ(load_error(m, path), c.message) << c.what;
  }
  EXPECT_EQ(load_error(m, dir.path + "/none.dll"), "PE: cannot open " + dir.path + "/none.dll");
  // A failed load must leave no half-built module in the list.
  EXPECT_TRUE(m.modules.empty());
}

TEST_F(Loader, ABusyPreferredBaseIsFatal) {
  const std::string path = put("lib.dll", small_dll(0x10000000));
  ASSERT_EQ(m.load_pe_file(path, 0)->base, 0x10000000u);
  // The module loaded first holds 0x10000000. Unlike load_library, load_pe_file does not hand back
  // the module already loaded from the path but tries to map it again.
  EXPECT_EQ(load_error(m, path), "PE: recompiled code is generated for the preferred base, which is busy: " + path);
}

TEST_F(Loader, D3dCompilerIsRelocatedToItsFixedBaseAndOthersStayPut) {
  // Both files get this same layout, so the file name alone decides which one is moved.
  PeLayout s = small_dll(0x10000000);
  put_body32(s, 0x1000, 0x10001234);
  put_body32(s, 0x1004, 0x10002000);
  put_body32(s, 0x1008, 0x10000000);  // no relocation names it
  s.relocations = {0x1000, 0x1004};
  const Module* compiler = m.load_pe_file(put("D3DCompiler_42.dll", s), 0);
  const Module* other = m.load_pe_file(put("other.dll", s), 0);
  EXPECT_EQ(compiler->name, "d3dcompiler_42.dll");
  EXPECT_EQ(compiler->base, 0x10200000u);
  // 0x10001234 + 0x200000 = 0x10201234. The word at 0x1008 looks like an address too, but without
  // an entry it keeps its value.
  EXPECT_EQ(ld(0x10201000), 0x10201234u);
  EXPECT_EQ(ld(0x10201004), 0x10202000u);
  EXPECT_EQ(ld(0x10201008), 0x10000000u);
  EXPECT_EQ(other->base, 0x10000000u);
  EXPECT_EQ(ld(0x10001000), 0x10001234u);
}

TEST_F(Loader, AnEmptyRelocationBlockIsSkippedAndATooShortOneEndsTheWalk) {
  PeLayout s = small_dll(0x10000000);
  for (u32 rva : {0x1004u, 0x100Cu}) put_body32(s, rva, 0x10000010);
  // Four blocks, each a page RVA and a size that counts the 8-byte header. Size 8 has no entries
  // and is stepped over; size 12 holds one word of entries; size 4 is less than the header, so the
  // walk stops there and the last block, naming 0x100C, is not applied.
  const u32 blocks[] = {0x1000, 8, 0x1000, 12, 0x3004, 0x1000, 4, 0x1000, 12, 0x300C};
  u32 at = 0x1100;
  for (u32 word : blocks) {  // 0x3004 and 0x300C are an entry and a padding entry each
    put_body32(s, at, word);
    at += 4;
  }
  fixtures::PeFile f = fixtures::write_pe(s);
  // The relocation directory is number 5: 0x18 to the optional header, 0x60 to its directories and
  // 5 * 8 more give 0xA0 for the RVA and 0xA4 for the size. It is patched by hand because the
  // blocks are not made from s.relocations.
  fixtures::put_u32(f.bytes, f.e_lfanew + 0xA0, 0x1100);
  fixtures::put_u32(f.bytes, f.e_lfanew + 0xA4, at - 0x1100);
  const std::string path = dir.path + "/d3dcompiler_42.dll";
  fixtures::write_file(path, f.bytes);
  m.load_pe_file(path, 0);
  EXPECT_EQ(ld(0x10201004), 0x10200010u);
  // Still the value from the file, which proves that the walk ended at the short block.
  EXPECT_EQ(ld(0x1020100C), 0x10000010u);
}

TEST_F(Loader, ExportsByNameOrdinalAndForwarder) {
  PeLayout lib = small_dll(0x10000000);
  // Ordinals count up from 5 in list order: Alpha is #5, the nameless export #6, Fwd #7 and Loop
  // #8.
  lib.ordinal_base = 5;
  // Loop forwards to itself, so the lookup has to notice the cycle and answer 0 instead of
  // following it forever.
  lib.exports = {{"Alpha", 0x1010, ""}, {"", 0x1020, ""}, {"Fwd", 0, "Other.Beta"}, {"Loop", 0, "lib.Loop"}};
  PeLayout other = small_dll(0x11000000);
  other.exports = {{"Beta", 0x1030, ""}};
  put("LIB.DLL", lib);
  put("other.dll", other);
  const Module* m_lib = m.load_library("lib");
  ASSERT_NE(m_lib, nullptr);
  EXPECT_EQ(m.get_proc(m_lib, "Alpha"), 0x10001010u);
  EXPECT_EQ(m.get_proc(m_lib, "#5"), 0x10001010u);
  EXPECT_EQ(m.get_proc(m_lib, "#6"), 0x10001020u);
  EXPECT_EQ(m.get_proc(m_lib, "#7"), 0u) << "a forwarder has no ordinal";
  // The forwarder leads to Beta in other.dll: 0x11000000 + 0x1030. The test never loads that DLL
  // by name, yet find_module knows it below.
  EXPECT_EQ(m.get_proc(m_lib, "Fwd"), 0x11001030u);
  EXPECT_EQ(m.get_proc(m_lib, "Loop"), 0u);
  EXPECT_EQ(m.get_proc(m_lib, "Missing"), 0u);
  EXPECT_EQ(m.find_module("OTHER")->base, 0x11000000u);
  // 0x11000FFF is below the first section at 0x1000, so a module's range has to include its
  // headers.
  EXPECT_EQ(m.module_at(0x11000FFF)->name, "other.dll");
  EXPECT_EQ(m.module_at(0x12000000), nullptr);
}

TEST_F(Loader, ResolveTriesStubsUndecoratedNamesThenGuestExports) {
  const u32 socket = m.add_import("ws2_32.dll", "socket", 12, [](Thread&) { return 0u; });
  const u32 foo = m.add_import("x.dll", "_Foo", 8, [](Thread&) { return 0u; });
  m.add_import("x.dll", "_Bar", 0, [](Thread&) { return 0u; });
  // Gives ordinal 23 of ws2_32.dll a name, so an import by number reaches the stub registered as
  // "socket". An empty string means that the ordinal has no name.
  m.ordinal_hook = [](const std::string& dll, unsigned ordinal) {
    return dll == "ws2_32.dll" && ordinal == 23 ? std::string("socket") : std::string();
  };
  PeLayout lib = small_dll(0x10000000);
  lib.exports = {{"Gamma", 0x1010, ""}};
  put("lib.dll", lib);

  EXPECT_EQ(m.resolve("WS2_32.dll", "#23", false), socket);
  // The stub was registered as "_Foo" with 8 argument bytes; the lookup drops the "@8" and keeps
  // the underscore.
  EXPECT_EQ(m.resolve("x.dll", "_Foo@8", false), foo);
  // "@A" is not a decimal byte count, so it stays part of the name and the registered "_Bar" does
  // not match.
  EXPECT_EQ(m.resolve("x.dll", "_Bar@A", false), 0u);
  EXPECT_EQ(m.resolve("lib.dll", "Gamma@4", false), 0x10001010u);
  EXPECT_EQ(m.resolve("lib.dll", "Delta", false), 0u);
  EXPECT_EQ(m.resolve("missing.dll", "Delta", false), 0u);
  // With true as the last argument a failed lookup makes a placeholder stub instead of returning
  // 0. It stays registered, so the next call finds it even with false.
  const u32 placeholder = m.resolve("lib.dll", "Delta", true);
  EXPECT_TRUE(recomp::in_stub_area(placeholder));
  EXPECT_EQ(m.resolve("lib.dll", "Delta", false), placeholder) << "a placeholder is a registered import";
}

TEST_F(Loader, AMissingExportLeavesTheOtherExportsOfItsDllReachable) {
  PeLayout lib = small_dll(0x10000000);
  lib.exports = {{"Present", 0x1010, ""}};
  put("lib.dll", lib);
  PeLayout exe;
  exe.body.assign(0x40, 0);
  exe.imports = {{"lib.dll", {"Missing", "Present"}}, {"gone.dll", {"One", "Two"}}};
  // The layout is written once here just for the RVAs of its import slots, keyed "dll!name", and
  // again by put() for the file; both writes give the same places. The image loads at 0x400000.
  const auto iat = fixtures::write_pe(exe).iat;
  m.load_pe_file(put("game.exe", exe), 0);

  EXPECT_TRUE(recomp::in_stub_area(ld(0x400000 + iat.at("lib.dll!Missing"))));
  EXPECT_EQ(ld(0x400000 + iat.at("lib.dll!Present")), 0x10001010u);
  EXPECT_TRUE(recomp::in_stub_area(ld(0x400000 + iat.at("gone.dll!Two"))));
  EXPECT_EQ(m.resolve("lib.dll", "Present", false), 0x10001010u);
  // The file appears only after the placeholders for gone.dll exist, so this load shows that they
  // did not mark the DLL as built in.
  put("gone.dll", small_dll(0x11000000));
  EXPECT_NE(m.load_library("gone.dll"), nullptr) << "a placeholder does not make its DLL built in";
}

TEST_F(Loader, BuiltInDllsNeverLoadAFile) {
  put("kernel32.dll", small_dll(0x10000000));
  // The file is on disk and could be loaded; the built-in mark, given without an extension, has to
  // win over it.
  m.add_builtin("kernel32");
  EXPECT_EQ(m.load_library("KERNEL32"), nullptr);
  EXPECT_EQ(m.resolve("kernel32.dll", "Missing", false), 0u);
  EXPECT_TRUE(recomp::in_stub_area(m.resolve("kernel32.dll", "Missing", true)));
  EXPECT_TRUE(m.modules.empty());
}

TEST_F(Loader, DllFilesAreFoundIgnoringCaseAndThroughAliases) {
  put("D3dX9_42.Dll", small_dll(0x10000000));
  put("MSVCR90.dll", small_dll(0x11000000));
  // Requests for msvcrt.dll now lead to msvcr90.dll, in load_library and in find_module alike.
  m.alias_dll("msvcrt.dll", "msvcr90.dll");
  const Module* d3dx = m.load_library("D3DX9_42");
  ASSERT_NE(d3dx, nullptr);
  EXPECT_EQ(d3dx->name, "d3dx9_42.dll");
  EXPECT_EQ(d3dx->path, dir.path + "/D3dX9_42.Dll");
  // A second load returns the same module; mapping the file again would fail on the busy base.
  EXPECT_EQ(m.load_library("d3dx9_42.dll"), d3dx);
  const Module* crt = m.load_library("msvcrt");
  ASSERT_NE(crt, nullptr);
  EXPECT_EQ(crt->base, 0x11000000u);
  EXPECT_EQ(m.find_module("msvcrt.dll"), crt);
  EXPECT_EQ(m.load_library("nothere"), nullptr);
}

}  // namespace
