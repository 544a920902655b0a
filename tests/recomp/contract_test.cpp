// Calls, returns, jumps, hooks and faults of translated code, driven through guest_program.cpp.
#include <optional>

#include "recomp/rt.h"
#include "tests/recomp/guest_fixture.h"

namespace recomp {
u32 h_d21870(Ctx* c);
}

namespace recomp::test {
namespace {

using Contract = GuestTest;

TEST_F(Contract, DirectCallWritesBackAndReloadsRegistersAndFlags) {
  c.eflags = 2 | 0x4 | 0x80;  // PF and SF travel through both functions unchanged
  EXPECT_EQ(g.call(0x401000), stub_base);
  EXPECT_EQ(c.ebx, 7u);       // the caller's EBX reached the callee
  EXPECT_EQ(c.esi, 21u);      // the callee's ESI came back
  EXPECT_EQ(c.eax, 121u);
  EXPECT_EQ(c.eflags, 2u | 0x4 | 0x80 | 0x1 | 0x40 | 0x800);  // callee's CF and ZF, caller's OF = CF
  EXPECT_EQ(c.esp, entry_esp + 4);
}

TEST_F(Contract, ReturnToAnotherAddressNamesBoth) {
  EXPECT_EQ(error_of([&] { g.call(0x401200); }), "recomp: returned to 00401234, expected 00401010");
}

TEST_F(Contract, RetNPopsTheArgumentBytes) {
  push(4);
  push(3);
  EXPECT_EQ(g.call(0x401400), stub_base);
  EXPECT_EQ(c.eax, 7u);
  EXPECT_EQ(c.esp, entry_esp - 8 + 12);

  EXPECT_EQ(g.call(0x401410), stub_base);  // a caller pushing the arguments of the same function
  EXPECT_EQ(c.eax, 22u);
  EXPECT_EQ(c.esp, entry_esp + 4);
}

TEST_F(Contract, TailCallReturnsToTheCallersCaller) {
  push(40);
  push(2);
  EXPECT_EQ(g.call(0x401500), stub_base);
  EXPECT_EQ(c.eax, 42u);
  EXPECT_EQ(c.esp, entry_esp - 8 + 12);
}

TEST_F(Contract, AdjustAndJumpLeavesEcxInTheCtx) {
  const struct {
    u32 thunk, ecx_before, ecx_after;
  } cases[] = {{0x401600, 0x1234, 0xc0ffee}, {0x401608, 5, 0x15}};
  for (const auto& k : cases) {
    c.ecx = k.ecx_before;
    EXPECT_EQ(g.call(k.thunk), stub_base);
    EXPECT_EQ(c.ecx, k.ecx_after);
    EXPECT_EQ(c.eax, k.ecx_after);  // the target's result
  }
}

TEST_F(Contract, KnownSwitchTargetsStayInTheFunction) {
  // Neither label has code of its own: a jump_guest would fail.
  for (auto [target, result] : {std::pair<u32, u32>{0x401710, 0x710}, {0x401720, 0x720}}) {
    c.eax = target;
    EXPECT_EQ(g.call(0x401700), stub_base);
    EXPECT_EQ(c.eax, result);
  }
}

TEST_F(Contract, UnknownJumpTargetsGoThroughTheRuntime) {
  push(1);
  push(2);
  c.eax = 0x401400;  // another function's entry: a tail jump
  EXPECT_EQ(g.call(0x401700), stub_base);
  EXPECT_EQ(c.eax, 3u);
  EXPECT_EQ(c.esp, entry_esp - 8 + 12);

  c.esp = entry_esp + 4;
  c.eax = 0x401999;
  EXPECT_EQ(error_of([&] { g.call(0x401700); }), "recomp: no code for jump target 00401999");

  c.esp = entry_esp + 4;
  c.eax = 0x406070;  // a resume row without a body is no resume point
  EXPECT_EQ(error_of([&] { g.call(0x401700); }), "recomp: no code for jump target 00406070");

  c.esp = entry_esp + 4;
  c.eax = 0x402050;  // a resume point inside another body, the frame not left: a non-local jump
  const Resume r = resume_of([&] { g.call(0x401700); });
  EXPECT_EQ(r.eip, 0x402050u);
  EXPECT_EQ(r.esp, entry_esp);

  c.esp = entry_esp + 4;
  c.eax = 0x7ff00110;  // a stub address without a bridge is an ordinary lookup
  push(0);
  push(0);
  EXPECT_EQ(g.call(0x401700), stub_base);
  EXPECT_EQ(c.eax, 0x110u);
}

TEST_F(Contract, UnknownJumpTargetsWithABridge) {
  with_bridge();
  push(0);
  push(0);
  c.eax = 0x7ff00110;  // stub addresses go to the bridge first, never to the table
  EXPECT_EQ(g.call(0x401700), stub_base);
  EXPECT_EQ(c.eax, 0x7ff00110u);
  EXPECT_EQ(c.esp, entry_esp - 8 + 12);

  c.eax = 0x401999;  // no code, no resume point: the bridge reports it
  EXPECT_EQ(error_of([&] { g.call(0x401700); }), "bridge: no code for 00401999");
  EXPECT_EQ(TestBridge::targets, (std::vector<u32>{0x7ff00110, 0x401999}));
}

TEST_F(Contract, JumpAfterLeavingTheFrame) {
  c.eax = 0;  // to the return address it popped: a return
  EXPECT_EQ(g.call(0x401800), stub_base);
  EXPECT_EQ(c.esp, entry_esp + 4);

  c.esp = entry_esp + 4;
  c.eax = 0x401400;  // anywhere else: a non-local jump, even to a function entry
  const Resume r = resume_of([&] { g.call(0x401800); });
  EXPECT_EQ(r.eip, 0x401400u);
  EXPECT_EQ(r.esp, entry_esp + 4);
}

TEST_F(Contract, IndirectCalls) {
  const struct {
    u32 target;
    bool bridge;
    u32 eax;            // when it returns
    const char* error;  // when it fails
  } cases[] = {
      {0x401400, false, 3, ""},                                  // translated stdcall
      {0x401400, true, 3, ""},                                   // translated code wins over the bridge
      {0x7ff00100, true, 0x7ff00100, ""},                        // a stub: the bridge
      {0x7ff00110, true, 0x7ff00110, ""},                        // a stub is never looked up
      {0x7ff00110, false, 0x110, ""},                            // without a bridge it is
      {0x7ff80000, true, 0x80000, ""},                           // past the stub area
      {0x401999, false, 0, "recomp: no code for 00401999"},
      {0x401999, true, 0, "bridge: no code for 00401999"},
      {0, false, 0, "recomp: no code for 00000000"},
      {0, true, 0, "bridge: no code for 00000000"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << k.target << (k.bridge ? " bridged" : ""));
    c.esp = entry_esp + 4;
    c.bridge = k.bridge ? TestBridge::enter : nullptr;
    c.eax = 0;
    st32(&c, 0x600000, k.target);
    if (*k.error) {
      EXPECT_EQ(error_of([&] { g.call(0x40b000); }), k.error);
      continue;
    }
    EXPECT_EQ(g.call(0x40b000), stub_base);
    EXPECT_EQ(c.eax, k.eax);
    EXPECT_EQ(c.esp, entry_esp + 4);  // arguments popped by the callee
  }
  EXPECT_EQ(TestBridge::ebx_seen, 0xb0u);  // the caller wrote its registers back before the bridge ran
}

// Installs a hook handler for the life of a test.
struct ScopedHook {
  u32 guest;
  ScopedHook(u32 g, HookFn handler) : guest(g) { hooks()[g] = handler; }
  ~ScopedHook() { hooks().erase(guest); }
};

u32 add_one_to_result(Ctx* c, Fn body) {
  EXPECT_EQ(body, h_d21870);
  const u32 next = body(c);
  c->eax += 1;
  return next;
}

u32 answer_instead(Ctx* c, Fn) {
  const u32 ret = ld32(c, c->esp);
  EXPECT_EQ(ld32(c, c->esp + 4), 21u);  // the argument above the return address
  c->esp += 4 + 4;
  c->eax = 0x1234;
  return ret;
}

TEST_F(Contract, HooksWithAndWithoutAHandler) {
  const struct {
    HookFn handler;
    u32 eax;
  } cases[] = {{nullptr, 42}, {add_one_to_result, 43}, {answer_instead, 0x1234}};
  for (const auto& k : cases) {
    std::optional<ScopedHook> hook;
    if (k.handler) hook.emplace(0xd21870, k.handler);
    ScopedHook other(0xd21871, answer_instead);  // a handler for another address changes nothing

    c.esp = entry_esp + 4;
    EXPECT_EQ(g.call(0x409000), stub_base);  // a direct call through hook_call
    EXPECT_EQ(c.eax, k.eax);
    EXPECT_EQ(c.esp, entry_esp + 4);

    push(21);  // the hook thunk, reached by a lookup
    EXPECT_EQ(g.call(0xd21870), stub_base);
    EXPECT_EQ(c.eax, k.eax);
    EXPECT_EQ(c.esp, entry_esp + 4);
  }
}

TEST_F(Contract, Int3RaisesABreakpointAtItsAddress) {
  try {
    g.call(0x40a000);
    FAIL() << "no fault";
  } catch (const Fault& f) {
    EXPECT_EQ(f.code, 0x80000003u);
    EXPECT_EQ(f.eip, 0x40a008u);
    EXPECT_EQ(f.addr, 0u);
    EXPECT_EQ(f.write, 0u);
  }
  EXPECT_EQ(c.eax, 0xa000u);  // written back before the trap
}

TEST(RecompFault, CarriesItsFields) {
  try {
    fault(0xC0000005, 0x401000, 0x12345678, 1);
  } catch (const Fault& f) {
    EXPECT_EQ(f.code, 0xC0000005u);
    EXPECT_EQ(f.eip, 0x401000u);
    EXPECT_EQ(f.addr, 0x12345678u);
    EXPECT_EQ(f.write, 1u);
  }
}

}  // namespace
}  // namespace recomp::test
