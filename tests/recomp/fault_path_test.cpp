// Host memory faults inside the guest window leave translated code as recomp::Fault; faults elsewhere go to
// the action installed before.
#include "recomp/fault_path.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "plat/host_thread.h"
#include "recomp/guest_mem.h"
#include "tests/fixtures/stack_overflow.h"
#include "tests/guest/guest.h"
#include "tests/recomp/fault_guest.h"

namespace recomp {
namespace {

using namespace fault_test;

// Gives each test its own guest, publishes that guest's memory base in fault_base and keeps the
// page at kProtected inaccessible. Faults are matched against that base, so it has to be set
// before guest code runs.
class FaultPath : public testing::Test {
 protected:
  FaultPath() {
    install_fault_signals();
    fault_base.store(reinterpret_cast<uintptr_t>(g.mem));
    // kTag lies on another page than kProtected and stays readable after the protection.
    st32(&g.ctx, kTag, 5);
    protect(PROT_NONE);
  }
  // The body runs before g is destroyed, so the page is opened and the window withdrawn while the
  // guest still exists.
  ~FaultPath() override {
    protect(PROT_READ | PROT_WRITE);
    fault_base.store(0);
  }
  // A failed ASSERT_EQ returns from its function, which a constructor does not allow, so the check
  // sits in a void helper.
  void protect(int prot) { ASSERT_EQ(mprotect(g.mem + kProtected, 4096, prot), 0); }

  // The Fault that calling eip raises; fails the test when it returns.
  Fault fault_of(u32 eip) {
    try {
      g.call(eip);
    } catch (const Fault& f) {
      return f;
    }
    // Reached only when nothing was thrown. The empty Fault lets the caller's comparisons go on
    // after the failure is recorded.
    ADD_FAILURE() << std::hex << eip << " returned";
    return {};
  }

  kit::Guest g;
};

// The eip is the entry of the function that faulted, not the address of the instruction. For the
// callee case entry is 0x403000, eip is 0x403100 and addr is 0x700000 + 0x234 = 0x700234.
struct FaultCase {
  const char* what;
  u32 entry;
  u32 eip;
  u32 addr;
  u32 write;
};

TEST_F(FaultPath, FaultCarriesFunctionAddressAndAccess) {
  // The compare-and-swap row expects write = 1, although the operation also reads the page.
  const FaultCase cases[] = {
      {"read", kReads, kReads, kProtected + 4, 0},
      {"write", kWrites, kWrites, kProtected + 8, 1},
      {"in a callee", kCallsFaulting, kFaultingCallee, kProtected + 0x234, 0},
      {"in a resumable body", kLanding, kLanding, kProtected + 12, 0},
      {"with a cleanup pending", kWithCleanup, kWithCleanup, kProtected + 16, 0},
      {"misaligned", kMisaligned, kMisaligned, kProtected + 2, 0},
      {"locked", kLocked, kLocked, kProtected + 20, 1},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Fault f = fault_of(c.entry);
    EXPECT_EQ(f.code, status_access_violation);
    EXPECT_EQ(f.eip, c.eip);
    EXPECT_EQ(f.addr, c.addr);
    EXPECT_EQ(f.write, c.write);
  }
}

TEST_F(FaultPath, CleanupsRunAndTheThreadGoesOn) {
  // The counter is a global shared by the tests, so it starts again from 0 here.
  cleanups_seen = 0;
  for (int i = 0; i < 3; i++) fault_of(kWithCleanup);
  // Three faults with tag 5 add up to 3 * 5 = 15, so each destructor ran exactly once.
  EXPECT_EQ(cleanups_seen, 15u);
  // The Ctx holds the last write-back: the callee saw EBX from its caller.
  fault_of(kCallsFaulting);
  EXPECT_EQ(g.ctx.ebx, 0x234u);
  protect(PROT_READ | PROT_WRITE);
  st32(&g.ctx, kProtected + 4, 77);
  // The faulting functions never reached their RET, so their return addresses are still on the
  // guest stack. ESP goes back to its starting place before the next call.
  g.ctx.esp = kit::Guest::stack_top - 16;
  EXPECT_EQ(g.call(kReads), stub_base);
  EXPECT_EQ(g.ctx.eax, 77u);
}

// Shows the parent test that this action ran, through its message and exit status 3. It must not
// return, because the faulting instruction would then run again.
[[noreturn]] void previous_action(int sig) {
  char line[48];
  int n = std::snprintf(line, sizeof line, "previous action got signal %d\n", sig);
  ssize_t w = write(2, line, size_t(n));
  (void)w;
  _exit(3);
}

// Faults outside the window or with no window, and SIGSEGV sent by a process, reach the action installed
// before.
TEST(FaultPathForeign, ForeignSignalsGoToThePreviousAction) {
  // The threadsafe style executes the test binary anew for the child, so handlers installed in
  // this process are not carried over.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // kNoWindow writes to the protected guest page without publishing a base. kSent has a window,
  // but raise() delivers the signal first and the action exits before the write.
  enum Kind { kOutsideTheWindow, kNoWindow, kSent };
  for (Kind kind : {kOutsideTheWindow, kNoWindow, kSent}) {
    SCOPED_TRACE(kind);
    // The order in the child matters: previous_action must be in place before
    // install_fault_signals, or it would not be the earlier action.
    EXPECT_EXIT(
        {
          struct sigaction sa {};
          sa.sa_handler = previous_action;
          sigaction(SIGSEGV, &sa, nullptr);
          install_fault_signals();
          kit::Guest g;
          if (kind != kNoWindow) fault_base.store(reinterpret_cast<uintptr_t>(g.mem));
          mprotect(g.mem + kProtected, 4096, PROT_NONE);
          void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
          if (kind == kSent) raise(SIGSEGV);
          *static_cast<volatile u32*>(kind == kOutsideTheWindow ? page : static_cast<void*>(g.mem + kProtected)) = 1;
        },
        testing::ExitedWithCode(3), "previous action got signal 11");
  }
}

// The fault handler runs on the thread's alternate stack, so a host stack overflow still reaches the
// previous action.
TEST(FaultPathForeign, HostStackOverflowReachesThePreviousAction) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The earlier action asks for SA_ONSTACK as well, since the overflowed stack has no room for a
  // handler's frame.
  EXPECT_EXIT(
      {
        struct sigaction sa {};
        sa.sa_handler = previous_action;
        sa.sa_flags = SA_ONSTACK;
        sigaction(SIGSEGV, &sa, nullptr);
        install_fault_signals();
        kit::Guest g;
        fault_base.store(reinterpret_cast<uintptr_t>(g.mem));
        plat::start_host_thread(size_t(1) << 20, [] { fixtures::overflow_stack(); }).join();
      },
      testing::ExitedWithCode(3), "previous action got signal 11");
}

// The number before a name is its length: in 8f_401000 the 8 covers f_401000, and the hex digits
// after f_ give 0x401000. Lengths also separate _GLOBAL__N_1 (12 characters) from the 8 that
// follows it. Other prefixes, non-hex digits and an empty number give 0.
TEST(GuestEipOfSymbol, ParsesLengthPrefixedNames) {
  const std::pair<const char*, u32> cases[] = {
      {"_ZN6recomp8f_401000EPNS_3CtxE", 0x401000},
      {"_ZN6recomp8b_4023a0EPNS_3CtxEjj", 0x4023a0},
      {"_ZN6recomp10f_7ff00010EPNS_3CtxE", 0x7ff00010},
      {"_ZN6recomp3f_aEPNS_3CtxE", 0xa},
      {"_ZN6recomp12_GLOBAL__N_18f_401100EPNS_3CtxE", 0x401100},
      {"_ZN6recomp8h_d21870EPNS_3CtxE", 0},
      {"_ZN6recomp8f_40z000EPNS_3CtxE", 0},
      {"_ZN6recomp2f_EPNS_3CtxE", 0},
      {"_ZN4qelt4host9init_sehEv", 0},
      {"f_", 0},
      {"", 0},
  };
  for (auto [name, eip] : cases) EXPECT_EQ(guest_eip_of_symbol(name), eip) << name;
}

// Looks up code + 1, an address inside the function rather than its start, and expects the guest
// address from the table. A host function gives 0.
TEST(GuestEipOf, MapsCodeAddressesOfTranslatedFunctions) {
  for (u32 i = 0; i < table_size; ++i) {
    const char* code = reinterpret_cast<const char*>(table[i].fn);
    EXPECT_EQ(guest_eip_of(code + 1), table[i].guest);
  }
  EXPECT_EQ(guest_eip_of(reinterpret_cast<const void*>(&install_fault_signals)), 0u);
}

}  // namespace
}  // namespace recomp
