// Guest faults dispatched to guest handlers: the records on the guest stack, the chain walk, the context
// a handler edits, and the unhandled-exception filter.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "host/seh.h"
#include "recomp/guest_mem.h"
#include "tests/host/seh_fixture.h"

namespace seh_test {
namespace {

using qelt::cpu::Result;
namespace cx = qelt::host::context;
namespace er = qelt::host::exception_record;

constexpr u32 kDispatcherContext = 80;

// The dispatch area below a fault at ESP esp.
u32 record_at(u32 esp) { return (esp & ~15u) - 4240; }
u32 context_at(u32 esp) { return (esp & ~15u) - 4960; }

// Dispatches a breakpoint at kBreakpointAt from the host, with the record and context where a fault at the
// current ESP puts them.
bool dispatch_breakpoint(qelt::cpu::Thread& t) {
  const u32 esp = t.ctx->esp;
  recomp::st32(t.ctx, record_at(esp) + er::kCode, 0x80000003);
  qelt::host::ctx_from_regs(t, context_at(esp), kBreakpointAt, esp);
  t.ctx->esp = (esp & ~15u) - 5216;
  return qelt::host::dispatch_exception(t, record_at(esp), context_at(esp));
}

struct FaultCase {
  const char* what;
  u32 fn;
  u32 code;
  u32 address;
  std::vector<u32> information;
  u32 eax;
};

TEST_F(SehTest, FaultsReachTheHandlerWithRecordAndContext) {
  st(kDivisor, 0);
  const FaultCase cases[] = {
      {"read", kReads, 0xC0000005, kReads, {0, kProtected + 4}, 0},
      {"write", kWrites, 0xC0000005, kWrites, {1, kProtected + 8}, 0},
      {"breakpoint", kBreaks, 0x80000003, kBreakpointAt, {}, 0x1234},
      {"divide error", kDivides, 0xC0000094, kDivideAt, {}, 100},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<u32> records = chain({kRecordAndResume});
    t.ctx->eax = 0;
    const u32 fault_esp = t.ctx->esp - 4;  // below the return address call_n pushes
    const Result r = run(c.fn);
    EXPECT_EQ(r.kind, 0u);
    EXPECT_EQ(ld(kReported + 16), fault_esp);  // continued at kReport with the context's ESP
    EXPECT_EQ(ld(kSeenArgs), record_at(fault_esp));
    EXPECT_EQ(ld(kSeenArgs + 4), records[0]);
    EXPECT_EQ(ld(kSeenArgs + 8), context_at(fault_esp));
    EXPECT_EQ(ld(kSeenArgs + 12), record_at(fault_esp) + kDispatcherContext);
    EXPECT_EQ(ld(kSeenRecord + er::kCode), c.code);
    EXPECT_EQ(ld(kSeenRecord + er::kFlags), 0u);
    EXPECT_EQ(ld(kSeenRecord + 0x08), 0u);
    EXPECT_EQ(ld(kSeenRecord + er::kAddress), c.address);
    EXPECT_EQ(ld(kSeenRecord + er::kNumberParameters), u32(c.information.size()));
    for (size_t i = 0; i < c.information.size(); i++)
      EXPECT_EQ(ld(kSeenRecord + er::kInformation + 4 * u32(i)), c.information[i]) << i;
    const std::pair<u32, u32> fields[] = {
        {cx::kFlags, 0x10007}, {cx::kSegGs, 0},      {cx::kSegFs, 0x3B},       {cx::kSegEs, 0x23},
        {cx::kSegDs, 0x23},    {cx::kSegCs, 0x1B},   {cx::kSegSs, 0x23},       {cx::kEip, c.address},
        {cx::kEsp, fault_esp}, {cx::kEax, c.eax},    {cx::kEFlags, t.ctx->eflags}, {0x1C, 0},  // FloatSave
    };
    for (auto [offset, value] : fields) EXPECT_EQ(ld(kSeenContext + offset), value) << std::hex << offset;
  }
  EXPECT_EQ(ld(kHandlerCalls), 4u);
}

TEST_F(SehTest, HandlerEditsTheContextAndExecutionContinuesWithIt) {
  chain({kEditContext});
  const Result r = run(kReads);
  ASSERT_EQ(r.kind, 0u);
  EXPECT_EQ(r.value, 0x66u);
  // EAX, ECX, EDX, EBX, ESP, EBP, ESI, EDI as kReport saw them.
  const u32 expected[] = {0x66, 0x55, 0x44, 0x33, ld(kReported + 16), 0x77, 0x22, 0x11};
  for (u32 i = 0; i < 8; i++) EXPECT_EQ(ld(kReported + 4 * i), expected[i]) << i;
}

TEST_F(SehTest, ChainWalkGoesOnAfterContinueSearch) {
  const std::vector<u32> records = chain({kSearch, kSearch, kRecordAndResume});
  ASSERT_EQ(run(kBreaks).kind, 0u);
  EXPECT_EQ(ld(kHandlerCalls), 3u);
  EXPECT_EQ(ld(kLog), records[0]);
  EXPECT_EQ(ld(kLog + 12), records[1]);
  EXPECT_EQ(ld(kSeenArgs + 4), records[2]);
}

TEST_F(SehTest, ChainOf300RecordsCalls256HandlersThenTheFilter) {
  const std::vector<u32> records = chain(std::vector<u32>(300, kSearch));
  EXPECT_EQ(call_export("SetUnhandledExceptionFilter", {kFilterResume}), 0u);
  const Result r = run(kBreaks);
  ASSERT_EQ(r.kind, 0u);
  EXPECT_EQ(ld(kHandlerCalls), 256u);
  for (u32 i = 0; i < 256; i++) ASSERT_EQ(ld(kLog + 12 * i), records[i]) << i;
  EXPECT_EQ(ld(kFilterCalls), 1u);
  const u32 fault_esp = ld(kReported + 16);
  EXPECT_EQ(ld(kSeenArgs), record_at(fault_esp));  // EXCEPTION_POINTERS {record, context}
  EXPECT_EQ(ld(kSeenArgs + 4), context_at(fault_esp));
  EXPECT_EQ(ld(kReported), 0x1234u);
}

TEST_F(SehTest, ChainWalkStopsAtARecordOffTheStack) {
  const std::vector<u32> records = chain({kSearch, kSearch});
  st(records[0], kData);  // the next record lies outside the thread's stack
  call_export("SetUnhandledExceptionFilter", {kFilterResume});
  ASSERT_EQ(run(kReads).kind, 0u);
  EXPECT_EQ(ld(kHandlerCalls), 1u);
  EXPECT_EQ(ld(kFilterCalls), 1u);
}

TEST_F(SehTest, CatchingInTheHandlersOwnFrameKeepsTheChain) {
  const std::vector<u32> records = chain({kCatchesInFrame, kSearch});
  st(kRaiseCode, 0xE06D7363);
  ASSERT_EQ(run(kRaises).kind, 0u);
  EXPECT_EQ(ld(kHandlerCalls), 1u);
  EXPECT_EQ(ld(t.teb + qelt::cpu::teb::kExceptionList), records[0]);
  EXPECT_EQ(ld(records[0]), records[1]);
  EXPECT_EQ(ld(records[1]), 0xFFFFFFFFu);
}

TEST_F(SehTest, HandlerThatEndsTheThreadEndsTheDispatch) {
  chain({kExitsThread, kSearch});
  const Result r = run(kBreaks);
  EXPECT_EQ(r.kind, 0u);
  EXPECT_EQ(r.value, 5u);
  EXPECT_EQ(ld(kHandlerCalls), 0u);
}

TEST_F(SehTest, UnhandledExceptionsEndTheProcessWithTheReport) {
  struct Case {
    const char* what;
    u32 filter;
    u32 fn;
    const char* report;
  } cases[] = {
      {"empty chain, no filter", 0, kBreaks,
       "UNHANDLED EXCEPTION code=80000003 at 00401008 \\(\\?\\+0\\) params: 00000000 00000000"},
      {"filter answers execute handler", kFilterExecute, kWrites,
       "UNHANDLED EXCEPTION code=c0000005 at 00401200 \\(\\?\\+0\\) params: 00000001 00700008"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    chain({});
    call_export("SetUnhandledExceptionFilter", {c.filter});
    EXPECT_EXIT(run(c.fn), testing::ExitedWithCode(1), c.report);
  }
}

TEST_F(SehTest, RethrowFromACatchBlockReachesTheCallersRecord) {
  const std::vector<u32> records = chain({kRethrowsInCatch, kRecordAndResume});
  st(kRaiseCode, 0xE06D7363);
  const u32 raise_esp = t.ctx->esp - 4;  // below the return address call_n pushes
  ASSERT_EQ(run(kRaises).kind, 0u);
  // The catch block's own record first, then past the catching frame (its handler is running) to the caller's.
  EXPECT_EQ(ld(kHandlerCalls), 3u);
  EXPECT_EQ(ld(kLog), ld(kCatchRecord));
  EXPECT_EQ(ld(kLog + 8), 0xE06D7363u);
  EXPECT_EQ(ld(kSeenArgs + 4), records[1]);
  EXPECT_EQ(ld(kSeenRecord + er::kCode), 0xE06D7363u);
  EXPECT_EQ(ld(kSeenRecord + er::kAddress), 0x401510u);
  EXPECT_LT(ld(kSeenArgs), ld(kCatchRecord));  // the rethrow's record lies below the catch block
  // Execution went on after the first raise with the chain as it was.
  EXPECT_EQ(ld(kEspAfter), raise_esp);
  EXPECT_EQ(ld(t.teb + qelt::cpu::teb::kExceptionList), records[0]);
  EXPECT_EQ(ld(records[0]), records[1]);
}

TEST_F(SehTest, HandlerThatFaultsItselfIsReportedOnceAndNotHandled) {
  // Its fault goes past its own record, which is not called again, to the record above and the filter;
  // neither handles it.
  call_export("SetUnhandledExceptionFilter", {kFilterExecute});
  chain({kFaultsItself, kSearch});
  const std::vector<std::string> lines = stderr_lines([&] { EXPECT_FALSE(dispatch_breakpoint(t)); });
  EXPECT_EQ(lines, std::vector<std::string>{
                       "[host] exception handler 00402300 itself faulted (kind=1 eip=00402300)"});
  EXPECT_EQ(ld(kHandlerCalls), 1u);
  EXPECT_EQ(ld(kLog + 8), 0xC0000005u);
  EXPECT_EQ(ld(kFilterCalls), 1u);
  EXPECT_EXIT(run(kBreaks), testing::ExitedWithCode(1),
              "\\[host\\] exception handler 00402300 itself faulted \\(kind=1 eip=00402300\\)"
              "(.|\n)*UNHANDLED EXCEPTION code=80000003 at 00401008");
}

TEST_F(SehTest, FaultInsideTheFilterWalksTheChainButNotTheFilter) {
  chain({kSearch});
  call_export("SetUnhandledExceptionFilter", {kFilterFaults});
  EXPECT_FALSE(dispatch_breakpoint(t));
  EXPECT_EQ(ld(kFilterCalls), 1u);
  EXPECT_EQ(ld(kHandlerCalls), 2u);  // for the exception, then for the filter's fault
  EXPECT_EQ(ld(kLog + 8), 0x80000003u);
  EXPECT_EQ(ld(kLog + 12 + 8), 0xC0000005u);
}

}  // namespace
}  // namespace seh_test
