/*
 * Puts a new Host behind g_host for the length of a test and turns C++ calls into guest calls.
 * Arguments go through an import stub on the Guest's own thread; the result comes back as the
 * return value, and the last error is read from its TEB. A Guest is built on *g_host, so it has to
 * be created after the fixture's constructor and destroyed before the Host.
 */
#include "tests/host/kernel32/k32_sync_fixture.h"

#include <thread>
#include <vector>

#include "recomp/guest_mem.h"

namespace k32_sync_test {

SyncTest::SyncTest() : host_(std::make_unique<qelt::host::Host>()) {
  g_host = host_.get();
  qelt::host::init_k32_sync();
}

SyncTest::~SyncTest() { g_host = nullptr; }

KObj& SyncTest::obj(u32 handle) {
  auto o = g_host->get(handle);
  if (!o) throw std::runtime_error("no object behind the handle");
  return *o;  // the handle table keeps it alive
}

void SyncTest::await_waiters(const KObj& o, u32 n) {
  while (o.waiter_count.load() != n) std::this_thread::yield();
}

Guest::Guest() : t_(*g_host, 0x10000), scratch_(g_host->valloc(0, 0x10000, false, 0x10000)) {
  // The first 16 bytes stay free for word_at() and the words next to it; strings are laid out
  // behind them.
  next_string_ = scratch_ + 16;
}

u32 Guest::call(const char* dll, const char* name, const std::vector<u32>& args) {
  u32 stub = g_host->import_stub(dll, name);
  EXPECT_NE(stub, 0u) << dll << "!" << name;
  qelt::cpu::Result r = t_.call_n(stub, args.data(), args.size());
  EXPECT_EQ(r.kind, 0u) << name;
  return r.value;
}

u32 Guest::last_error() { return recomp::ld32(t_.ctx, t_.teb + qelt::cpu::teb::kLastError); }

void Guest::set_last_error(u32 code) {
  recomp::st32(t_.ctx, t_.teb + qelt::cpu::teb::kLastError, code);
}

u32 Guest::ansi(const std::string& s) {
  u32 at = next_string_;
  // Text plus terminator, rounded up to 4 bytes: "abc" takes 4, "abcd" takes 8.
  next_string_ += u32(s.size() + 1 + 3) & ~3u;
  qelt::host::put_cstr(at, u32(s.size() + 1), s);
  return at;
}

u32 Guest::wide(const std::u16string& s) {
  u32 at = next_string_;
  // Two bytes per unit here, so u"abc" takes 8, while put_wstr below is given its room in units.
  next_string_ += u32(2 * s.size() + 2 + 3) & ~3u;
  qelt::host::put_wstr(at, u32(s.size() + 1), s);
  return at;
}

}  // namespace k32_sync_test
