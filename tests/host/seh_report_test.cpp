// The crash report of an unhandled exception and the dump of the guest threads, line by line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cpu/machine.h"
#include "host/core.h"
#include "host/seh.h"
#include "recomp/guest_mem.h"
#include "tests/host/seh_fixture.h"

namespace seh_test {
namespace {

using qelt::host::g_host;
namespace er = qelt::host::exception_record;

// Both lie beyond the part of kLog that even 256 handler calls would fill, which ends at kData +
// 0x1C00.
constexpr u32 kRecord = kData + 0x2000;
constexpr u32 kContext = kData + 0x3000;
// Matches the three export calls in the SehReport constructor. The leading space lets it follow a
// heading directly.
const char kRecentCalls[] =
    " kernel32.dll!UnhandledExceptionFilter kernel32.dll!SetUnhandledExceptionFilter"
    " kernel32.dll!UnhandledExceptionFilter";

class SehReport : public SehTest {
 protected:
  // chain() has to come before the stack words, because it sets the ESP they are written at.
  SehReport() {
    load_fake_exe();
    call_export("UnhandledExceptionFilter", {0});
    call_export("SetUnhandledExceptionFilter", {0});
    call_export("UnhandledExceptionFilter", {0});
    records = chain({kSearch, kSearch});
    esp = t.ctx->esp;
    // A CALL rel32 at 0x401003 returns to 0x401008; nothing calls to 0x401100.
    recomp::st8(t.ctx, 0x401003, 0xE8);
    // Only the first and third words lie inside the fake qelt.exe, 0x400000 to 0x4FFFFF. Of those,
    // only 0x401008 follows a CALL: 0x401003 plus the 5 bytes of the instruction.
    const u32 words[] = {0x401008, 0x12345678, 0x401100, 0x7FF00000};
    for (u32 i = 0; i < 4; i++) st(esp + 4 * i, words[i]);
    // Recognisable bytes for the code dumps. The guest functions run from the table, so
    // overwriting guest memory here does not change them.
    for (u32 i = 0; i < 16; i++) recomp::st8(t.ctx, kBreakpointAt + i, u8(0xC0 + i));
  }

  std::vector<u32> records;
  u32 esp = 0;
};

TEST_F(SehReport, CrashReportLines) {
  t.ctx->eax = 1, t.ctx->ecx = 2, t.ctx->edx = 3, t.ctx->ebx = 4, t.ctx->ebp = 6, t.ctx->esi = 7, t.ctx->edi = 8;
  st(kRecord + er::kCode, 0x80000003);
  st(kRecord + er::kAddress, kBreakpointAt);
  // The parameter count is not set, yet the report prints these two words.
  st(kRecord + er::kInformation, 0xAA);
  st(kRecord + er::kInformation + 4, 0xBB);
  qelt::host::ctx_from_regs(t, kContext, kBreakpointAt, esp);
  // Called directly rather than through an unhandled fault, so the process goes on and the lines
  // can be compared.
  const std::vector<std::string> lines = stderr_lines([&] { qelt::host::crash_report(t, kRecord, kContext); });
  char regs[128], chain_line[64];
  std::snprintf(regs, sizeof regs,
                "  eax=00000001 ecx=00000002 edx=00000003 ebx=00000004 esp=%08x ebp=00000006 esi=00000007 "
                "edi=00000008",
                esp);
  std::snprintf(chain_line, sizeof chain_line, "  seh chain: %08x %08x", records[0], records[1]);
  // The stack line shows 12 words, 48 bytes, which stay within the 64 bytes chain() leaves below
  // the records. The search for return addresses goes further: the records start at ESP + 64, so
  // it meets their handlers, 0x402100 twice.
  const std::vector<std::string> expected = {
      "[host] UNHANDLED EXCEPTION code=80000003 at 00401008 (qelt.exe+1008) params: 000000aa 000000bb",
      regs,
      "  stack: 00401008 12345678 00401100 7ff00000 00000000 00000000 00000000 00000000 00000000 00000000 "
      "00000000 00000000",
      "  code @eip: c0 c1 c2 c3 c4 c5 c6 c7 c8 c9 ca cb cc cd ce cf",
      chain_line,
      std::string("  recent imports (newest first):") + kRecentCalls,
      // Candidate return addresses: the stack words, then the handlers of the two records.
      "  ret? 00401008 qelt.exe+1008",
      "  ret? 00401100 qelt.exe+1100",
      "  ret? 00402100 qelt.exe+2100",
      "  ret? 00402100 qelt.exe+2100",
  };
  // Stops on a wrong count, so the indexing below stays in range. The first line holds a running
  // time that varies, so only its fixed parts are compared.
  ASSERT_EQ(lines.size(), expected.size() + 1);
  EXPECT_EQ(lines[0].rfind("[host] crash in guest thread tid=1004 after ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("s (presents=0)"), std::string::npos) << lines[0];
  for (size_t i = 0; i < expected.size(); i++) EXPECT_EQ(lines[i + 1], expected[i]);
}

TEST_F(SehReport, DumpThreadsLines) {
  // No guest code is running, so the address to be reported is set by hand.
  t.eip = 0x401000;
  {
    // The list gets a plain pointer to the fixture's thread. The braces release each lock before
    // dump_threads runs.
    std::lock_guard lock(g_host->threads_mu);
    g_host->threads.push_back(&t);
  }
  {
    std::lock_guard lock(g_host->wait_mu);
    g_host->wait_desc[t.tid()] = "WaitForSingleObject(0x100, INFINITE)";
  }
  const std::vector<std::string> lines = stderr_lines([] { g_host->dump_threads(); });
  char last[256];
  std::snprintf(last, sizeof last, "[thread tid=1004] eip=00401000 (qelt.exe+1000) esp=%08x recent:%s", esp,
                kRecentCalls);
  // The backtrace names 1008 alone: unlike the crash report, it leaves out 0x401100, which no CALL
  // precedes.
  const std::vector<std::string> expected = {
      "[thread tid=1004] backtrace(qelt.exe+): 1008",
      "[thread tid=1004] WAITING WaitForSingleObject(0x100, INFINITE)",
      last,
  };
  EXPECT_EQ(lines, expected);
  std::lock_guard lock(g_host->threads_mu);
  // Takes the pointer out before the fixture destroys the thread.
  g_host->threads.clear();
}

TEST_F(SehReport, VerboseFaultLine) {
  g_host->config.verbosity = 1;
  // Replaces the constructor's chain, whose kSearch handlers would decline the breakpoint and end
  // the process.
  chain({kRecordAndResume});
  const u32 fault_esp = t.ctx->esp - 4;
  // The ASSERT leaves only the lambda when it fails, so the comparison below still runs.
  const std::vector<std::string> lines = stderr_lines([&] { ASSERT_EQ(run(kBreaks).kind, 0u); });
  char line[160];
  // The four code bytes are the first of those the constructor wrote at kBreakpointAt, and EAX is
  // what f_401000 stored before the breakpoint.
  std::snprintf(line, sizeof line,
                "[seh] fault kind=2 eip=00401008 addr=00000000 write=0 esp=%08x eax=00001234 code=c0 c1 c2 c3",
                fault_esp);
  EXPECT_EQ(lines, std::vector<std::string>{line});
}

}  // namespace
}  // namespace seh_test
