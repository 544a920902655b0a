/*
 * Sets up and tears down what the exception tests run on: a Host, a guest thread, a data region,
 * an inaccessible page and import slots that guest code calls through. A test usually calls
 * chain() first, which writes the handler records and sets ESP, and then run(), which enters guest
 * code on that stack.
 */
#include "tests/host/seh_fixture.h"

#include <sys/mman.h>

#include <stdexcept>

#include "cpu/machine.h"
#include "host/seh.h"
#include "recomp/fault_path.h"
#include "recomp/guest_mem.h"

namespace seh_test {

using qelt::host::g_host;

namespace {

// init_seh takes no Host, so g_host is set before the call.
std::unique_ptr<qelt::host::Host> host_with_seh() {
  auto host = std::make_unique<qelt::host::Host>();
  g_host = host.get();
  qelt::host::init_seh();
  return host;
}

}  // namespace

SehTest::SehTest()
    : host_(host_with_seh()), thread_(std::make_unique<qelt::cpu::Thread>(*host_, 0x100000)), t(*thread_) {
  // The guest functions have these addresses built in as constants, so a region placed elsewhere
  // is useless. Throwing is used because ASSERT macros cannot be used in a constructor.
  if (g_host->valloc(kData, 0x10000, true, 0x10000) != kData ||
      g_host->valloc(kProtected, 0x1000, true, 0x1000) != kProtected)
    throw std::runtime_error("guest data regions");
  if (mprotect(g_host->base + kProtected, 0x1000, PROT_NONE) != 0) throw std::runtime_error("mprotect");
  st(kIatRaise, g_host->import_stub("kernel32.dll", "RaiseException"));
  st(kIatUnwind, g_host->import_stub("kernel32.dll", "RtlUnwind"));
  st(kIatExitThread, g_host->add_import("seh_test.dll", "ExitThread", 4, [](qelt::cpu::Thread& th) {
    th.request_exit(recomp::ld32(th.ctx, th.ctx->esp + 4));
    return 0u;
  }));
}

// The thread goes while g_host is still set. host_ is destroyed after this body.
SehTest::~SehTest() {
  mprotect(g_host->base + kProtected, 0x1000, PROT_READ | PROT_WRITE);
  recomp::fault_base.store(0);
  thread_.reset();
  g_host = nullptr;
}

u32 SehTest::ld(u32 a) const { return recomp::ld32(t.ctx, a); }
void SehTest::st(u32 a, u32 v) const { recomp::st32(t.ctx, a, v); }

// Builds from the outermost record inwards, 8 bytes each: next, then handler. Two handlers give
// records at stack_top - 32 and stack_top - 24, with ESP at stack_top - 96. An empty list leaves
// the end marker 0xFFFFFFFF as the chain head.
std::vector<u32> SehTest::chain(const std::vector<u32>& handlers) {
  std::vector<u32> records;
  u32 next = 0xFFFFFFFF;
  u32 at = t.stack_top - 16;
  for (size_t i = handlers.size(); i-- > 0;) {
    at -= 8;
    st(at, next);
    st(at + 4, handlers[i]);
    records.insert(records.begin(), at);
    next = at;
  }
  st(t.teb + qelt::cpu::teb::kExceptionList, next);
  t.ctx->esp = at - 64;
  return records;
}

qelt::cpu::Result SehTest::run(u32 eip) { return t.call_n(eip, nullptr, 0); }

u32 SehTest::call_export(const char* name, std::initializer_list<u32> args) {
  const u32 stub = g_host->import_stub("kernel32.dll", name);
  EXPECT_NE(stub, 0u) << name;
  std::vector<u32> a(args);
  const qelt::cpu::Result r = t.call_n(stub, a.data(), a.size());
  EXPECT_EQ(r.kind, 0u) << name;
  return r.value;
}

void SehTest::load_fake_exe() {
  auto exe = std::make_unique<qelt::cpu::Module>();
  exe->name = "qelt.exe";
  exe->base = 0x400000;
  exe->size = 0x100000;
  std::lock_guard lock(g_host->mu);
  g_host->modules.push_back(std::move(exe));
}

}  // namespace seh_test
