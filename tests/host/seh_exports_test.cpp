// RaiseException, RtlUnwind and the unhandled-exception filter functions, called by guest code through
// their stubs.
#include <gtest/gtest.h>

#include "cpu/machine.h"
#include "host/core.h"
#include "host/seh.h"
#include "tests/host/seh_fixture.h"

namespace seh_test {
namespace {

using qelt::host::g_host;
namespace cx = qelt::host::context;
namespace er = qelt::host::exception_record;

// A fresh Host has no filter, hence the first 0. The two addresses are only stored here and never
// run.
TEST_F(SehTest, SetUnhandledExceptionFilterReturnsThePreviousFilter) {
  EXPECT_EQ(call_export("SetUnhandledExceptionFilter", {0x401000}), 0u);
  EXPECT_EQ(call_export("SetUnhandledExceptionFilter", {0x402000}), 0x401000u);
  EXPECT_EQ(g_host->unhandled_filter, 0x402000u);
  EXPECT_EQ(call_export("UnhandledExceptionFilter", {0x1234}), 0u);
}

TEST_F(SehTest, RaiseExceptionRecordsAtMost15Arguments) {
  chain({kRecordAndResume});
  st(kRaiseCode, 0xE06D7363);
  st(kRaiseFlags, 1);
  // Asks for 20 arguments, more than the 15 a Windows exception record can hold. The distinct
  // values from 0x100 up would show a shifted or skipped one.
  st(kRaiseCount, 20);
  for (u32 i = 0; i < 20; i++) st(kRaiseArgs + 4 * i, 0x100 + i);
  ASSERT_EQ(run(kRaises).kind, 0u);
  EXPECT_EQ(ld(kHandlerCalls), 1u);
  EXPECT_EQ(ld(kSeenRecord + er::kCode), 0xE06D7363u);
  EXPECT_EQ(ld(kSeenRecord + er::kFlags), 1u);
  EXPECT_EQ(ld(kSeenRecord + er::kAddress), 0x401510u);  // the return address of the call
  EXPECT_EQ(ld(kSeenRecord + er::kNumberParameters), 15u);
  for (u32 i = 0; i < 15; i++) EXPECT_EQ(ld(kSeenRecord + er::kInformation + 4 * i), 0x100 + i) << i;
  // The context is the caller's after the stdcall return; it is not loaded back.
  EXPECT_EQ(ld(kSeenContext + cx::kEip), 0x401510u);
  EXPECT_EQ(ld(kSeenContext + cx::kEsp), ld(kEspBefore));
  // The handler set Eip to kReport, yet f_401500 ran on and stored its ESP. The value equals
  // kEspBefore because the export removed its four arguments.
  EXPECT_EQ(ld(kEspAfter), ld(kEspBefore));
  EXPECT_EQ(ld(kEaxAfter), 0u);
}

// A willing handler is registered, so a call count of 0 shows that the exception was never
// dispatched. The equal ESP values show that the arguments were still removed.
TEST_F(SehTest, RaiseExceptionIgnoresTheThreadNamingException) {
  chain({kRecordAndResume});
  st(kRaiseCode, 0x406D1388);
  st(kRaiseCount, 4);
  ASSERT_EQ(run(kRaises).kind, 0u);
  EXPECT_EQ(ld(kHandlerCalls), 0u);
  EXPECT_EQ(ld(kEspAfter), ld(kEspBefore));
}

// EXPECT_EXIT runs the raise in a child process, so this process survives. No module is loaded in
// this fixture, hence the "?+0" in place of a module name.
TEST_F(SehTest, UnhandledRaiseEndsTheProcessWithTheReport) {
  chain({kSearch});
  st(kRaiseCode, 0xE0000001);
  st(kRaiseCount, 2);
  st(kRaiseArgs, 7);
  st(kRaiseArgs + 4, 8);
  EXPECT_EXIT(run(kRaises), testing::ExitedWithCode(1),
              "UNHANDLED EXCEPTION code=e0000001 at 00401510 \\(\\?\\+0\\) params: 00000007 00000008");
}

// Handlers below the target index run and the target's own does not, so calls equals target: with
// target 2, records 0 and 1 are called and record 2 becomes the chain head.
TEST_F(SehTest, RtlUnwindCallsTheHandlersAboveTheTargetFrame) {
  constexpr u32 kRecord = kData + 0x800;
  struct Case {
    const char* what;
    u32 target;  // index of the target frame in the chain
    u32 record;
    u32 ip;
    u32 calls;
    u32 eax;
    u32 code;  // of the record the handlers see
  } cases[] = {
      {"own record", 2, 0, kUnwindReturn, 2, 0x77, 0xC0000027},
      {"caller's record", 2, kRecord, kUnwindReturn, 2, 0x77, 0xC0000005},
      {"target is the head", 0, 0, kUnwindReturn, 0, 0x77, 0},
      {"no target ip", 1, 0, 0, 1, 0, 0xC0000027},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // log_call uses this count as its index into kLog, so each row has to start from 0 to find its
    // entries at the front.
    st(kHandlerCalls, 0);
    st(kRecord + er::kCode, 0xC0000005);
    st(kRecord + er::kFlags, 0);
    // The previous row's unwind moved the chain head, so the chain is built anew.
    const std::vector<u32> records = chain({kSearch, kSearch, kSearch});
    st(kUnwindFrame, records[c.target]);
    st(kUnwindIp, c.ip);
    st(kUnwindRecord, c.record);
    st(kUnwindValue, 0x77);
    ASSERT_EQ(run(kUnwinds).kind, 0u);
    EXPECT_EQ(ld(kHandlerCalls), c.calls);
    for (u32 i = 0; i < c.calls; i++) {
      EXPECT_EQ(ld(kLog + 12 * i), records[i]) << i;
      EXPECT_EQ(ld(kLog + 12 * i + 4), 2u) << i;  // EXCEPTION_UNWINDING
      EXPECT_EQ(ld(kLog + 12 * i + 8), c.code) << i;
    }
    EXPECT_EQ(ld(t.teb + qelt::cpu::teb::kExceptionList), records[c.target]);
    // The handlers saw flag 2, but the caller's record must read 0 again once the unwind is over.
    EXPECT_EQ(ld(kRecord + er::kFlags), 0u);
    EXPECT_EQ(ld(kEaxAfter), c.eax);
    EXPECT_EQ(ld(kEspAfter), ld(kEspBefore));
  }
}

}  // namespace
}  // namespace seh_test
