/*
 * Registers host functions for guest imports, then checks the bytes of their stubs, the arguments
 * a handler receives and the registers left behind. A test registers a lambda, asks the host for
 * the stub's guest address, and reads the bytes there or calls it. Calls run through guest code
 * that takes the stub from kIat and its arguments from kArgs, or go straight to rc_bridge with a
 * hand-built stack. Registration takes no host argument, so g_host must point at the fixture's
 * host first.
 */
#include "host/def.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cpu/thread.h"
#include "host/core.h"
#include "host/signature_table.h"
#include "tests/cpu/guest_code.h"
#include "tests/fixtures/stderr_lines.h"

namespace {

using namespace qelt;
using namespace bridge_test;

// h is declared before t because the thread is built on the host; destruction runs in reverse, so
// the thread goes first. g_host is set once both exist and cleared before either is destroyed.
class Def : public testing::Test {
 protected:
  Def() { host::g_host = &h; }
  ~Def() override { host::g_host = nullptr; }

  std::vector<u8> stub_bytes(const char* dll, const char* name, size_t n) {
    u32 a = h.import_stub(dll, name);
    EXPECT_NE(a, 0u) << name;
    return std::vector<u8>(h.base + a, h.base + a + n);
  }
  u32 ld(u32 a) { return recomp::ld32(t.ctx, a); }
  void st(u32 a, u32 v) { recomp::st32(t.ctx, a, v); }

  host::Host h;
  cpu::Thread t{h, 0x10000};
};

// A lookup without a matching row gives -1, distinct from the 0 of a function without arguments.
// KERNEL32 still finds the kernel32.dll row, so neither its case nor the missing extension
// prevents a match.
TEST_F(Def, SignatureTableHoldsTheKnownPrototypes) {
  const struct {
    const char* dll;
    const char* name;
    int bytes;
  } rows[] = {
      {"kernel32.dll", "CreateFileA", 28},       {"kernel32.dll", "ReadFile", 20},
      {"kernel32.dll", "SetFilePointerEx", 20},  {"kernel32.dll", "GetFileSizeEx", 8},
      {"kernel32.dll", "CreateThread", 24},      {"kernel32.dll", "VirtualAlloc", 16},
      {"kernel32.dll", "RaiseException", 16},    {"kernel32.dll", "RtlUnwind", 16},
      {"kernel32.dll", "ExitProcess", 4},        {"kernel32.dll", "GetTickCount", 0},
      {"user32.dll", "CreateWindowExA", 48},     {"user32.dll", "MessageBoxA", 16},
      {"d3d9.dll", "Direct3DCreate9", 4},        {"dinput8.dll", "DirectInput8Create", 20},
      {"dsound.dll", "DirectSoundCreate8", 12},  {"xinput1_3.dll", "XInputGetState", 8},
      {"ws2_32.dll", "recv", 16},                {"gdi32.dll", "ScriptPlaceOpenType", 72},
      {"KERNEL32", "CreateFileA", 28},           {"kernel32.dll", "wsprintfA", -1},
      {"kernel32.dll", "NoSuchFunction", -1},
  };
  for (const auto& r : rows) EXPECT_EQ(host::Host::sig(r.dll, r.name), r.bytes) << r.dll << "!" << r.name;

  int largest = 0;
  for (size_t i = 0; i < host::kSignatureRowCount; i++) {
    const host::SignatureRow& row = host::kSignatureRows[i];
    EXPECT_EQ(row.bytes % 4, 0) << row.name;
    largest = std::max(largest, row.bytes);
    // The comparison is strict, so a repeated DLL and name pair fails just as a row out of strcmp
    // order does.
    if (i) {
      const host::SignatureRow& prev = host::kSignatureRows[i - 1];
      int order = std::strcmp(prev.dll, row.dll);
      EXPECT_TRUE(order < 0 || (order == 0 && std::strcmp(prev.name, row.name) < 0)) << row.name;
    }
  }
  EXPECT_EQ(largest, 72);
}

// The table overrides the lambda: CreateFileA takes 6 arguments here, 24 bytes, but its stub ends
// in 0x1C, the table's 28, and a message is printed. NotInTheTable has no row, so 3 arguments give
// 12 bytes, 0x0C, silently. The second byte follows registration order (0, 1, 2) and matches the
// index into imports.
TEST_F(Def, StubBytesAndArgumentBytes) {
  testing::internal::CaptureStderr();
  host::def("kernel32.dll", "GetTickCount", [](cpu::Thread&) -> unsigned { return 0; });
  host::def("kernel32.dll", "NotInTheTable", [](cpu::Thread&, unsigned, unsigned, unsigned) {});
  host::def("kernel32.dll", "CreateFileA",
            [](cpu::Thread&, unsigned, unsigned, unsigned, unsigned, unsigned, unsigned) -> unsigned { return 0; });
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[host] signature mismatch kernel32.dll!CreateFileA: lambda 6 args, spec 28 bytes\n");
  EXPECT_EQ(stub_bytes("kernel32.dll", "GetTickCount", 8),
            (std::vector<u8>{0xB8, 0, 0, 0, 0, 0xCD, 0x2E, 0xC3}));
  EXPECT_EQ(stub_bytes("kernel32.dll", "NotInTheTable", 10),
            (std::vector<u8>{0xB8, 1, 0, 0, 0, 0xCD, 0x2E, 0xC2, 0x0C, 0x00}));
  EXPECT_EQ(stub_bytes("kernel32.dll", "CreateFileA", 10),
            (std::vector<u8>{0xB8, 2, 0, 0, 0, 0xCD, 0x2E, 0xC2, 0x1C, 0x00}));
  EXPECT_EQ(h.import_stub("kernel32.dll", "NotInTheTable") - h.import_stub("kernel32.dll", "GetTickCount"), 16u);
  EXPECT_EQ(h.imports.at(2).label, "kernel32.dll!CreateFileA");
}

// Each argument lands in its own decimal digit, 1 * 100 + 2 * 10 + 3 = 123, so swapped arguments
// would show. Equal ESP values prove that the 12 argument bytes were popped.
TEST_F(Def, CallThroughTheStubReadsArgumentsAndSetsEaxAndLastError) {
  host::def("kernel32.dll", "Combine", [](cpu::Thread& th, unsigned a, unsigned b, unsigned c) -> unsigned {
    recomp::st32(th.ctx, th.teb + cpu::teb::kLastError, 0x57);
    return a * 100 + b * 10 + c;
  });
  host::def("kernel32.dll", "Nothing", [](cpu::Thread&, unsigned) {});
  st(kIat, h.import_stub("kernel32.dll", "Combine"));
  st(kArgs, 1), st(kArgs + 4, 2), st(kArgs + 8, 3);
  cpu::Result r = t.call_n(kCall3, nullptr, 0);
  EXPECT_EQ(r.kind, 0u);
  EXPECT_EQ(ld(kEaxAfter), 123u);
  EXPECT_EQ(ld(kEspAfter), ld(kEspBefore));
  EXPECT_EQ(ld(t.teb + cpu::teb::kLastError), 0x57u);

  // kEaxAfter still holds 123 from the first call, so reading 0 shows that a void handler sets EAX
  // to 0.
  st(kIat, h.import_stub("kernel32.dll", "Nothing"));
  t.call_n(kCall1, nullptr, 0);
  EXPECT_EQ(ld(kEaxAfter), 0u);
  EXPECT_EQ(ld(kEspAfter), ld(kEspBefore));
}

TEST_F(Def, ArgumentsAtAlignedAndMisalignedStackPointers) {
  host::def("kernel32.dll", "Combine", [](cpu::Thread&, unsigned a, unsigned b, unsigned c) -> unsigned {
    return a * 100 + b * 10 + c;
  });
  const u32 stub = h.import_stub("kernel32.dll", "Combine");
  // The stack is built by hand: the return address at esp, then three arguments. The bridge
  // returns that address and moves ESP by 16, 4 for the address and 12 for the arguments, even
  // when esp is off by 1 or 2.
  for (u32 esp : {t.stack_top - 0x100, t.stack_top - 0x100 + 1, t.stack_top - 0x100 + 2}) {
    t.ctx->esp = esp;
    st(esp, 0x401234), st(esp + 4, 4), st(esp + 8, 5), st(esp + 12, 6);
    EXPECT_EQ(cpu::Thread::rc_bridge(t.ctx, stub), 0x401234u) << esp;
    EXPECT_EQ(t.ctx->eax, 456u) << esp;
    EXPECT_EQ(t.ctx->esp, esp + 16) << esp;
  }
}

TEST_F(Def, CallerCleansHandlerReadsItsOwnArgumentsAndTheStubPopsNothing) {
  h.config.verbosity = 2;  // defc registrations are not traced
  // GetKeyState is in the signature table with 4 bytes: defc asks it nothing.
  const std::vector<std::string> lines = stderr_lines([&] {
    host::defc("user32.dll", "GetKeyState", [](cpu::Thread& th) -> unsigned {
      // The return address is still at ESP while the handler runs, so the first argument is at esp
      // + 4.
      const u32 esp = *th.esp_ref;
      return recomp::ld32(th.ctx, esp + 4) * 100 + recomp::ld32(th.ctx, esp + 8) * 10 + recomp::ld32(th.ctx, esp + 12);
    });
    const u32 esp = t.stack_top - 0x100;
    t.ctx->esp = esp;
    st(esp, 0x401234), st(esp + 4, 1), st(esp + 8, 2), st(esp + 12, 3);
    EXPECT_EQ(cpu::Thread::rc_bridge(t.ctx, h.import_stub("user32.dll", "GetKeyState")), 0x401234u);
    EXPECT_EQ(t.ctx->eax, 123u);
    EXPECT_EQ(t.ctx->esp, esp + 4) << "only the return address is taken; the caller removes the arguments";
  });
  EXPECT_EQ(lines, std::vector<std::string>{});
}

TEST_F(Def, TraceLogsEveryCallAtVerbosityTwo) {
  h.config.verbosity = 2;
  host::def("user32.dll", "Two", [](cpu::Thread&, unsigned a, unsigned b) -> unsigned { return a + b; });
  st(kIat, h.import_stub("user32.dll", "Two"));
  st(kArgs, 0x10), st(kArgs + 4, 0x2A);
  testing::internal::CaptureStderr();
  t.call_n(kCall2, nullptr, 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[call 1004] user32.dll!Two(10,2a) = 3a\n");
}

TEST_F(Def, OrdinalNames) {
  const struct {
    const char* dll;
    unsigned ordinal;
    const char* name;
  } rows[] = {
      {"ws2_32.dll", 23, "socket"},    {"ws2_32.dll", 5, ""},          {"ws2_32.dll", 151, "__WSAFDIsSet"},
      {"dsound.dll", 11, "DirectSoundCreate8"}, {"xinput1_3.dll", 3, "XInputSetState"}, {"WS2_32.dll", 23, ""},
  };
  for (const auto& r : rows) EXPECT_EQ(host::ordinal_name(r.dll, r.ordinal), r.name) << r.dll << " " << r.ordinal;
}

// Registered as Kernel32 and looked up as kernel32.dll, the stub has one address. The caller's
// bytes are stored as given, with no handler involved.
TEST_F(Def, RawStubOnTheProcessMachine) {
  u32 a = host::def_stub("Kernel32", "AreFileApisANSI", {0xB8, 0x01, 0x00, 0x00, 0x00, 0xC3});
  EXPECT_EQ(h.import_stub("kernel32.dll", "AreFileApisANSI"), a);
  EXPECT_EQ(h.base[a], 0xB8);
  EXPECT_TRUE(h.builtin.count("kernel32.dll"));
}

}  // namespace
