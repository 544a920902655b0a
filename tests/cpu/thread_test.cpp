/*
 * Runs small guest functions on a Thread and checks registers, stack, stub calls, faults and
 * unwinding. Most tests put a stub address at kIat and arguments at kArgs, then run a guest caller
 * that makes the call and leaves EAX and ESP at fixed addresses for the test to read. Machine
 * state such as stubs and modules is shared by the threads made from it, while registers, stack
 * and TEB belong to one Thread. Failures come back as a Result kind, often with a line on stderr
 * that the tests capture and compare.
 */
#include "cpu/thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cpu/machine.h"
#include "plat/host_thread.h"
#include "recomp/guest_mem.h"
#include "tests/cpu/guest_code.h"

namespace {

using namespace qelt::cpu;
using namespace bridge_test;

// InterlockedIncrement as x86: mov ecx,[esp+4]; mov eax,1; lock xadd [ecx],eax; inc eax; ret 4 (17 bytes).
const std::vector<uint8_t> kIncrementBytes = {0x8B, 0x4C, 0x24, 0x04, 0xB8, 0x01, 0x00, 0x00, 0x00,
                                              0xF0, 0x0F, 0xC1, 0x01, 0x40, 0xC2, 0x04, 0x00};
// GetLastError as x86: mov eax, fs:[0x34]; ret.
const std::vector<uint8_t> kGetLastErrorBytes = {0x64, 0xA1, 0x34, 0x00, 0x00, 0x00, 0xC3};

class GuestThread : public testing::Test {
 protected:
  u32 ld(u32 a) { return recomp::ld32(t.ctx, a); }
  void st(u32 a, u32 v) { recomp::st32(t.ctx, a, v); }
  // Stores the values as consecutive 32-bit words from kArgs, first argument lowest.
  void args(std::initializer_list<u32> values) {
    u32 a = kArgs;
    for (u32 v : values) {
      st(a, v);
      a += 4;
    }
  }
  // Calls through [kIat] = stub with n arguments from kArgs.
  Result call_stub(u32 stub, u32 n) {
    st(kIat, stub);
    // The guest callers lie 0x20 bytes apart, ordered by argument count, so n = 3 runs kCall0 +
    // 0x60. They take the arguments from memory, hence none are passed to call_n.
    return t.call_n(kCall0 + 0x20 * n, nullptr, 0);
  }
  // One slot per 16-byte cell. A stub of several cells is described by the slot of its first cell,
  // so pass the address that add_stub or add_import returned.
  StubSlot& slot_of(u32 stub) { return m.slots[(stub - kStubBase) / 16]; }

  // Must stay above t: members are built in order and t takes the machine in its constructor, then
  // goes away before it.
  Machine m;
  Thread t{m, 0x10000};
};

TEST_F(GuestThread, StartsWithItsStackTebAndRegisters) {
  EXPECT_EQ(t.stack_top - t.stack_base, 0x10000u);
  EXPECT_EQ(t.ctx->esp, t.stack_top - 16);
  EXPECT_EQ(t.ctx->ebp, t.stack_top - 16);
  EXPECT_EQ(t.ctx->fs_base, t.teb);
  // These are x86 start values: bit 1 of EFLAGS is always set, and an x87 tag word of 0xFFFF marks
  // all eight registers empty.
  EXPECT_EQ(t.ctx->eflags, 2u);
  EXPECT_EQ(t.ctx->fcw, 0x27F);
  EXPECT_EQ(t.ctx->ftw, 0xFFFF);
  EXPECT_EQ(t.ctx->mxcsr, 0x1F80u);
  EXPECT_EQ(t.ctx->thread, &t);
  // esp_ref points at the live ESP, so host handlers that read arguments through it see the
  // current stack.
  EXPECT_EQ(t.esp_ref, &t.ctx->esp);
  const std::pair<u32, u32> fields[] = {
      {teb::kExceptionList, 0xFFFFFFFF}, {teb::kStackBase, t.stack_top}, {teb::kStackLimit, t.stack_base},
      {teb::kSelf, t.teb},   {teb::kProcessId, 1000}, {teb::kThreadId, 1004},
      {teb::kTlsPointer, t.teb + teb::kTlsSlots},    {teb::kPeb, m.peb},
      {teb::kLastError, 0},
  };
  for (auto [off, value] : fields) EXPECT_EQ(ld(t.teb + off), value) << "TEB +" << std::hex << off;
  Thread second(m, 0x4000);
  // Thread ids go up by 4: the fixture's thread has 1004, the next one 1008.
  EXPECT_EQ(second.tid(), 1008u);
}

TEST_F(GuestThread, ImplicitTlsBlocksOfModulesLoadedBefore) {
  // A module made by hand, with no file behind it. Its TLS template is the 8 bytes from 0x00700000
  // to 0x00700008, followed by 8 bytes of zero fill, so a thread's block has 16 bytes.
  auto mod = std::make_unique<Module>();
  mod->has_tls = true;
  mod->tls_start = 0x00700000;
  mod->tls_end = 0x00700008;
  mod->tls_zero_fill = 8;
  mod->tls_index = 3;
  st(0x00700000, 0x11111111);
  st(0x00700004, 0x22222222);
  m.modules.push_back(std::move(mod));
  // The block is made while a Thread is constructed, so this one has to come after the module is
  // in the list.
  Thread after(m, 0x4000);
  // tls_index 3 selects the fourth pointer, 12 bytes into the slots.
  u32 block = ld(after.teb + teb::kTlsSlots + 4 * 3);
  ASSERT_NE(block, 0u);
  EXPECT_EQ(ld(block), 0x11111111u);
  EXPECT_EQ(ld(block + 4), 0x22222222u);
  EXPECT_EQ(ld(block + 8), 0u);
  EXPECT_EQ(ld(t.teb + teb::kTlsSlots + 4 * 3), 0u);  // created before the module loaded
}

TEST_F(GuestThread, HostFunctionThroughItsStubBalancesTheStack) {
  std::vector<u32> seen;
  u32 eax_on_entry = 0;
  // The handler returns EAX, and the 12 argument bytes given here are popped on return. With a
  // wrong count, ESP after the call would differ from ESP before it.
  u32 stub = m.add_import("kernel32.dll", "Three", 12, [&](Thread& th) -> unsigned {
    eax_on_entry = th.ctx->eax;
    // [esp] is the return address, so the arguments are at +4, +8 and +12.
    for (u32 i = 1; i <= 3; i++) seen.push_back(recomp::ld32(th.ctx, *th.esp_ref + 4 * i));
    recomp::st32(th.ctx, th.teb + teb::kLastError, 87);
    return 0xABCD;
  });
  args({0x10, 0x20, 0x30});
  Result r = call_stub(stub, 3);
  EXPECT_EQ(r.kind, 0u);
  EXPECT_EQ(seen, (std::vector<u32>{0x10, 0x20, 0x30}));
  EXPECT_EQ(eax_on_entry, 0u);  // the table index of the first import
  EXPECT_EQ(ld(kEaxAfter), 0xABCDu);
  EXPECT_EQ(ld(kEspAfter), ld(kEspBefore));
  EXPECT_EQ(ld(t.teb + teb::kLastError), 87u);
  EXPECT_EQ(slot_of(stub).calls.load(), 1u);
  EXPECT_EQ(t.recent_count.load(), 1u);
}

TEST_F(GuestThread, ReRegistrationRepointsTheNameAndTheOldStubKeepsItsHandler) {
  // The two handlers return different numbers, which tells which one a stub reaches. Guest code
  // may have stored the old address, so it has to keep working.
  u32 first = m.add_import("kernel32.dll", "Sleep", 0, [](Thread&) -> unsigned { return 1; });
  u32 second = m.add_import("kernel32.dll", "Sleep", 0, [](Thread&) -> unsigned { return 2; });
  EXPECT_NE(first, second);
  EXPECT_EQ(m.import_stub("KERNEL32", "Sleep"), second);
  call_stub(first, 0);
  EXPECT_EQ(ld(kEaxAfter), 1u);
  call_stub(second, 0);
  EXPECT_EQ(ld(kEaxAfter), 2u);
}

TEST_F(GuestThread, RingKeepsTheLast32Calls) {
  std::vector<u32> stubs;
  for (int i = 0; i < 33; i++)
    stubs.push_back(m.add_import("user32.dll", "F" + std::to_string(i), 0, [](Thread&) -> unsigned { return 0; }));
  for (u32 s : stubs) call_stub(s, 0);
  // The count keeps growing past the size of the ring; call number i goes to entry i % 32.
  EXPECT_EQ(t.recent_count.load(), 33u);
  // Entries hold import table indexes. The stubs are called in the order they were registered, so
  // index and call number agree here.
  EXPECT_EQ(t.recent[0].load(), 32u);  // the 33rd call (index 32) replaced the first
  EXPECT_EQ(t.recent[1].load(), 1u);
  EXPECT_EQ(t.recent[31].load(), 31u);
}

TEST_F(GuestThread, ConstantReturnStubNeedsNoNative) {
  u32 stub = m.add_stub("kernel32.dll", "AreFileApisANSI", {0xB8, 0x2A, 0x00, 0x00, 0x00, 0xC3});
  Result r = call_stub(stub, 0);
  EXPECT_EQ(r.kind, 0u);
  EXPECT_EQ(ld(kEaxAfter), 0x2Au);
  EXPECT_EQ(ld(kEspAfter), ld(kEspBefore));
  // The call worked with no host function bound to the slot, so a null native is not an error for
  // this kind of stub.
  EXPECT_EQ(slot_of(stub).native.load(), nullptr);
}

TEST_F(GuestThread, FirstRawNativeCallBindsAllNatives) {
  u32 inc = m.add_stub("kernel32.dll", "InterlockedIncrement", kIncrementBytes);
  u32 gle = m.add_stub("kernel32.dll", "GetLastError", kGetLastErrorBytes);
  EXPECT_EQ(gle - inc, 32u);  // 17 bytes take two cells
  const std::pair<const char*, u16> others[] = {
      {"InterlockedExchange", 8}, {"InterlockedExchangeAdd", 8}, {"InterlockedDecrement", 4},
      {"InterlockedCompareExchange", 12}, {"TlsGetValue", 4}, {"TlsSetValue", 8},
      {"SetLastError", 4}, {"GetCurrentThreadId", 0},
  };
  std::vector<std::pair<u32, u16>> bound = {{inc, 4}, {gle, 0}};
  // These stubs share the same bytes but expect different argument sizes, so the binding must go
  // by name, not by code.
  for (auto [name, argbytes] : others)
    bound.emplace_back(m.add_stub("kernel32.dll", name, {0xF0, 0x0F, 0xB1, 0x11, 0xC3}), argbytes);
  // Nothing is bound at registration; the single call of inc below has to bind the whole list.
  for (auto [stub, argbytes] : bound) ASSERT_EQ(slot_of(stub).native.load(), nullptr);
  st(0x00610000, 41);
  args({0x00610000});
  Result r = call_stub(inc, 1);
  EXPECT_EQ(r.kind, 0u);
  EXPECT_EQ(ld(0x00610000), 42u);
  EXPECT_EQ(ld(kEaxAfter), 42u);
  EXPECT_EQ(ld(kEspAfter), ld(kEspBefore));
  for (auto [stub, argbytes] : bound) {
    EXPECT_NE(slot_of(stub).native.load(), nullptr) << std::hex << stub;
    EXPECT_EQ(slot_of(stub).argbytes, argbytes) << std::hex << stub;
  }

  // Written straight into the TEB, so the native is shown to read the thread's own last error.
  st(t.teb + teb::kLastError, 5);
  call_stub(gle, 0);
  EXPECT_EQ(ld(kEaxAfter), 5u);
}

TEST_F(GuestThread, RawNativesActLikeTheirStubs) {
  constexpr u32 kTarget = 0x00610000;
  struct Case {
    const char* name;
    std::vector<u32> args;
    u32 before;  // the word at kTarget
    u32 eax;
    u32 after;
  };
  // The order of the rows matters: TlsSetValue stores what TlsGetValue reads, and SetLastError
  // what GetLastError reads. The compare-exchange arguments are target, new value, comparand: with
  // 5 in memory, comparand 5 stores 7, while comparand 6 leaves 5. EAX is the old value in both.
  const Case cases[] = {
      {"InterlockedExchange", {kTarget, 9}, 5, 5, 9},
      {"InterlockedExchangeAdd", {kTarget, 3}, 5, 5, 8},
      {"InterlockedDecrement", {kTarget}, 5, 4, 4},
      {"InterlockedCompareExchange", {kTarget, 7, 5}, 5, 5, 7},
      {"InterlockedCompareExchange", {kTarget, 7, 6}, 5, 5, 5},
      {"InterlockedIncrement", {kTarget + 2}, 0xFFFF, 0x10000, 0x10000},  // misaligned operand
      {"TlsSetValue", {2, 0x1234}, 0, 1, 0},
      {"TlsGetValue", {2}, 0, 0x1234, 0},
      {"SetLastError", {0x57}, 0, 0x57, 0},
      {"GetLastError", {}, 0, 0x57, 0},
      {"GetCurrentThreadId", {}, 0, 1004, 0},
  };
  std::map<std::string, u32> stubs;
  // One stub per name, so the repeated compare-exchange row uses the same slot. The bodies are
  // identical, so the different results come from the natives.
  for (const Case& c : cases)
    if (!stubs.count(c.name)) stubs[c.name] = m.add_stub("kernel32.dll", c.name, {0x0F, 0x0B, 0xC3});
  for (const Case& c : cases) {
    // The first argument counts as an address only from kTarget up. TLS index 2 and error 0x57 are
    // below it, and for such rows before and after are unused.
    bool on_target = !c.args.empty() && c.args[0] >= kTarget;
    if (on_target) st(c.args[0], c.before);
    u32 a = kArgs;
    for (u32 v : c.args) {
      st(a, v);
      a += 4;
    }
    Result r = call_stub(stubs[c.name], u32(c.args.size()));
    ASSERT_EQ(r.kind, 0u) << c.name;
    EXPECT_EQ(ld(kEaxAfter), c.eax) << c.name;
    EXPECT_EQ(ld(kEspAfter), ld(kEspBefore)) << c.name;
    if (on_target) {
      EXPECT_EQ(ld(c.args[0]), c.after) << c.name;
    }
  }
  // TLS index 2 is 8 bytes into the array that the TEB's TLS pointer names.
  EXPECT_EQ(ld(ld(t.teb + teb::kTlsPointer) + 8), 0x1234u);
  EXPECT_EQ(ld(t.teb + teb::kLastError), 0x57u);
}

TEST_F(GuestThread, InterlockedNativesStayAtomicAcrossThreads) {
  // The slot and the argument are written once, before any host thread starts; the threads only
  // read them.
  st(kIat, m.add_stub("kernel32.dll", "InterlockedIncrement", kIncrementBytes));
  st(kArgs, 0x00610000);
  std::vector<plat::HostThread> hosts;
  for (int i = 0; i < 4; i++)
    hosts.push_back(plat::start_host_thread(kGuestHostStackSize, [this] {
      // Each host thread needs its own guest Thread, since registers and stack cannot be shared;
      // the counter in guest memory is what they share.
      Thread guest(m, 0x10000);
      for (int n = 0; n < 2000; n++) guest.call_n(kCall1, nullptr, 0);
    }));
  for (plat::HostThread& h : hosts) h.join();
  // 4 threads * 2000 calls = 8000. One lost update would leave a smaller number.
  EXPECT_EQ(ld(0x00610000), 8000u);
}

TEST_F(GuestThread, RawStubWithoutNativeIsAnError) {
  u32 stub = m.add_stub("kernel32.dll", "Mystery", {0x90, 0x90, 0xC3, 0, 0, 0, 0, 0});
  testing::internal::CaptureStderr();
  Result r = call_stub(stub, 0);
  std::string err = testing::internal::GetCapturedStderr();
  // Kind 5 stands for an error of the recompiled run itself, and eip names the function the run
  // was started at, not the stub.
  EXPECT_EQ(r.kind, 5u);
  EXPECT_EQ(r.eip, kCall0);
  char want[200];
  std::snprintf(want, sizeof want,
                "[recomp] tid=1004 recomp: no native version of raw stub kernel32.dll!Mystery at %08x "
                "(90 90 c3 00 00 00 00 00)\n",
                stub);
  EXPECT_EQ(err, want);
}

TEST_F(GuestThread, MissingCodeIsReportedWithRegistersAndANullSlotShowsTheObject) {
  // Two targets without code: one in the stub area where this test registered nothing, and one
  // outside it.
  for (u32 target : {kStubBase, 0x00402000u}) {
    testing::internal::CaptureStderr();
    Result r = call_stub(target, 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.kind, 5u);
    char want[64];
    // The return address is the one the guest caller pushed, 0x10 bytes into kCall0; it tells a
    // maintainer which call went wrong.
    std::snprintf(want, sizeof want, "recomp: no code for %08x (?+0), return address %08x", target, kCall0 + 0x10);
    EXPECT_NE(err.find(want), std::string::npos) << err;
  }
  // A call through a null vtable slot with EAX at the object.
  st(0x00620000, 0x00630000);  // object: vtable pointer
  st(0x00620004, 7);
  st(0x00630000, 0x00401111);
  t.ctx->eax = 0x00620000;
  // rc_bridge is entered directly, so the test pushes a return address itself, as a guest call
  // would have done.
  t.ctx->esp -= 4;
  st(t.ctx->esp, 0x00405555);
  testing::internal::CaptureStderr();
  EXPECT_THROW(Thread::rc_bridge(t.ctx, 0), recomp::Error);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("[recomp] obj 00620000: 00630000 00000007 00000000 00000000\n[recomp] vtbl 00630000: 00401111 00000000", 0),
            0u)
      << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), ' '), 2 + 4 + 2 + 24);
}

TEST_F(GuestThread, CallNRestoresRegistersForStdcallAndCdecl) {
  // One callee pops its arguments and the other leaves them on the stack. call_n has to give back
  // the same ESP for both, because it restores the saved registers instead of trusting the callee.
  for (u32 callee : {kSumStdcall, kSumCdecl}) {
    t.ctx->ebx = 0xB;
    t.ctx->esi = 0x5;
    t.ctx->eflags = 0x202;
    t.eip = 0x1234;
    u32 esp = t.ctx->esp;
    const u32 a[] = {40, 2};
    Result r = t.call_n(callee, a, 2);
    EXPECT_EQ(r.kind, 0u);
    EXPECT_EQ(r.value, 42u);
    EXPECT_EQ(t.ctx->esp, esp);
    EXPECT_EQ(t.ctx->ebx, 0xBu);
    EXPECT_EQ(t.ctx->esi, 0x5u);
    EXPECT_EQ(t.ctx->eflags, 0x202u);
    EXPECT_EQ(t.eip, 0x1234u);
    EXPECT_EQ(t.depth, 0u);
    // A thread is current only while it runs; depth is back to 0 for the same reason.
    EXPECT_EQ(Thread::current(), nullptr);
  }
}

TEST_F(GuestThread, RequestExitEndsTheRunWithTheCode) {
  u32 stub = m.add_import("kernel32.dll", "ExitThread", 4, [](Thread& th) -> unsigned {
    // The 0 returned below is not the result: once an exit is requested, the run ends with the
    // exit code as its value.
    th.request_exit(7);
    return 0;
  });
  args({7});
  Result r = call_stub(stub, 1);
  EXPECT_EQ(r.kind, 0u);
  EXPECT_EQ(r.value, 7u);
  EXPECT_TRUE(t.exit_requested);
}

TEST_F(GuestThread, RunLoopMapsErrorsAndFaults) {
  testing::internal::CaptureStderr();
  Result r = t.call_n(kThrowError, nullptr, 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[recomp] tid=1004 boom\n");
  EXPECT_EQ(r.kind, 5u);
  EXPECT_EQ(r.eip, kThrowError);

  // Three of the codes have a kind of their own; the last two fall into 5, the kind that the
  // thrown error above also gets.
  const std::pair<u32, u32> kinds[] = {
      {0xC0000005, 1}, {0x80000003, 2}, {0xC0000094, 3}, {0xC0000095, 5}, {0xC000001D, 5}};
  for (auto [code, kind] : kinds) {
    // kFaults raises whatever code is stored here, so it is set before each run.
    st(kFaultCode, code);
    r = t.call_n(kFaults, nullptr, 0);
    EXPECT_EQ(r.kind, kind) << std::hex << code;
    EXPECT_EQ(r.eip, kFaults);
    EXPECT_EQ(r.addr, 0x1234u);
    EXPECT_TRUE(r.write);
  }
}

TEST_F(GuestThread, NonLocalJumpIsRethrownInsideAndReportedAtTheOutermostRun) {
  u32 stub = m.add_import("kernel32.dll", "Callback", 0, [](Thread& th) -> unsigned {
    // The first jump is caught here, which shows that a nested run passes it on and still takes
    // its own level off depth. The second one leaves the handler and reaches the outermost run,
    // where no guest frame can take it.
    EXPECT_THROW(th.call_n(kJumpsAway, nullptr, 0), recomp::Resume);  // depth 2: passed on
    EXPECT_EQ(th.depth, 1u);
    return th.call_n(kJumpsAway, nullptr, 0).value;
  });
  st(kIat, stub);
  testing::internal::CaptureStderr();
  Result r = t.run(kCall0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(r.kind, 5u);
  EXPECT_EQ(r.eip, kResumeTarget);
  char want[120];
  // Formatted after the run, because ESP must be the one the jump left behind.
  std::snprintf(want, sizeof want,
                "[recomp] tid=1004 non-local jump to %08x (esp %08x) with no owning guest frame\n", kResumeTarget,
                t.ctx->esp);
  EXPECT_EQ(err, want);
  EXPECT_EQ(t.depth, 0u);
}

TEST_F(GuestThread, FaultHandlerAnswers) {
  st(kFaultCode, 0xC0000005);
  struct Case {
    const char* name;
    std::function<bool(Thread&, const Result&)> handler;
    Result want;
  };
  const Case cases[] = {
      {"not handled", [](Thread&, const Result&) { return false; }, {1, 0, kFaults, 0x1234, true}},
      {"continue at eip",
       [](Thread& th, const Result& r) {
         EXPECT_EQ(r.kind, 1u);
         // Returning true with a new eip makes the run go on there, so the result is the 0x99 that
         // this code puts in EAX.
         th.eip = kSetsEax99;
         return true;
       },
       {0, 0x99, 0, 0, false}},
      {"unwound",
       [](Thread& th, const Result&) {
         // The run stops at once and reports no fault: kind, value, eip and address are all 0.
         th.unwound = 1;
         return true;
       },
       {}},
      {"exit", [](Thread& th, const Result&) {
         // With the exit flag set, the run ends as after request_exit, with exit_code as its
         // value.
         th.exit_requested = 1;
         th.exit_code = 9;
         return true;
       },
       {0, 9, 0, 0, false}},
  };
  for (const Case& c : cases) {
    Thread th(m, 0x10000);  // exit and unwind flags are never cleared
    m.fault_handler = c.handler;
    Result r = th.call_n(kFaults, nullptr, 0);
    EXPECT_EQ(r.kind, c.want.kind) << c.name;
    EXPECT_EQ(r.value, c.want.value) << c.name;
    EXPECT_EQ(r.eip, c.want.eip) << c.name;
    EXPECT_EQ(r.addr, c.want.addr) << c.name;
  }
}

TEST_F(GuestThread, FaultHandlerJumpingAwayIsReported) {
  st(kFaultCode, 0xC0000005);
  m.fault_handler = [](Thread&, const Result&) -> bool { throw recomp::Resume{0x402222, 0x1000}; };
  testing::internal::CaptureStderr();
  Result r = t.call_n(kFaults, nullptr, 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[recomp] tid=1004 non-local jump to 00402222 (esp 00001000) with no owning guest frame\n");
  // The jump out of the handler is reported but not followed; the caller still gets the fault that
  // was being handled.
  EXPECT_EQ(r.kind, 1u);
}

TEST_F(GuestThread, CallbackUnwoundByTheGuestIsUnsupported) {
  u32 stub = m.add_import("kernel32.dll", "Callback", 0, [](Thread& th) -> unsigned {
    u32 esp = th.ctx->esp;
    th.ctx->ebx = 0x77;
    Result inner = th.call_n(kUnwinds, nullptr, 0);
    // An unwound run ends with kind 0, so the host side has to look at the unwound flag to tell it
    // from a normal return.
    EXPECT_EQ(inner.kind, 0u);
    EXPECT_TRUE(th.unwound);
    // Registers are not restored after an unwind, unlike after a normal call_n, so ESP stays 8
    // bytes higher.
    EXPECT_EQ(th.ctx->esp, esp + 8);  // left as the run left it
    return 0;
  });
  testing::internal::CaptureStderr();
  Result r = call_stub(stub, 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[recomp] tid=1004 recomp: guest non-local jump out of a host callback (SEH unwind) is unsupported\n");
  // The handler returned normally, but the stack under it is gone; the bridge sees the flag and
  // ends the outer run with an error rather than return into a lost frame.
  EXPECT_EQ(r.kind, 5u);
}

}  // namespace
