/*
 * Gives each test its own Host and guest thread, and runs exports through the translated caller at
 * kCaller. call_export writes the stub address, the argument count and the arguments into the call
 * block, runs the caller, then reads eax, edx and both stack pointers back from guest memory. The
 * static load and store helpers go through g_host, so they work only between the constructor and
 * the destructor. Strings and marked buffers are cut from one scratch range and are not given back
 * during a test.
 */
#include "tests/host/kernel32/k32_misc_call_fixture.h"

#include <cstring>
#include <stdexcept>

#include "host/kernel32/k32_mem.h"
#include "host/kernel32/k32_misc.h"
#include "tests/host/kernel32/k32_call_guest.h"

namespace k32_call_test {

using qelt::host::g_host;

namespace {
constexpr u32 kScratchBytes = 0x100000;
}

// g_host has to name the new Host before the rest of the setup, because at() and the helpers built
// on it read it.
CallTest::CallTest() : host_(std::make_unique<qelt::host::Host>()) {
  g_host = host_.get();
  // The process heap is process-wide; each test's Host gives it fresh arenas.
  if (!qelt::host::heap_of_handle(qelt::host::kHeapHandleBase)) qelt::host::heap_create();
  qelt::host::init_k32_misc();
  thread_ = std::make_unique<qelt::cpu::Thread>(*host_, 0x10000);
  // The call block is reached through fixed addresses, so a range placed anywhere else is as
  // useless as none.
  if (host_->valloc(kCallBlock, 0x1000, true, 0x1000) != kCallBlock) throw std::runtime_error("call block");
  scratch_ = next_ = host_->valloc(0, kScratchBytes, false, 0x1000);
}

// A test may have replaced the two clock functions, so both are put back for the next test. The
// thread goes while its Host still exists; host_ itself is destroyed after this body, when g_host
// is already null.
CallTest::~CallTest() {
  qelt::host::heap_empty(qelt::host::heap_of_handle(qelt::host::kHeapHandleBase));
  qelt::host::g_game_clock = qelt::host::qpc_now;
  qelt::host::g_wall_clock = plat::time_of_day;
  thread_.reset();
  g_host = nullptr;
}

CallTest::Regs CallTest::call_export(const char* dll, const char* name, const std::vector<u32>& args,
                                     CallerCleans cleans) {
  const u32 stub = host_->import_stub(dll, name);
  EXPECT_NE(stub, 0u) << name;
  st32(kTarget, stub);
  st32(kArgCount, u32(args.size()));
  for (u32 i = 0; i < args.size(); ++i) st32(kArgs + 4 * i, args[i]);
  // A known value planted here lets last_error() show whether the call set one.
  st32(thread_->teb + qelt::cpu::teb::kLastError, kUntouched);
  const qelt::cpu::Result r = thread_->call_n(kCaller, nullptr, 0);
  EXPECT_EQ(r.kind, 0u) << name;
  // With three arguments, a callee that cleans up leaves esp where it was before the pushes, while
  // a caller-cleans export leaves it 12 bytes lower.
  const u32 left = cleans == CallerCleans::yes ? 4 * u32(args.size()) : 0;
  EXPECT_EQ(ld32(kEspAfter), ld32(kEspBefore) - left) << name << " popped the wrong number of argument bytes";
  return {ld32(kEaxAfter), ld32(kEdxAfter)};
}

u32 CallTest::last_error() const { return ld32(thread_->teb + qelt::cpu::teb::kLastError); }

// Ranges start 16 bytes apart or a multiple of it: n = 5 moves next_ by 16, yet only the 5 bytes
// are marked. With n = 0 nothing moves, so the next range has the same address.
u32 CallTest::marked(u32 n) {
  const u32 addr = next_;
  next_ += (n + 15) & ~15u;
  if (next_ > scratch_ + kScratchBytes) throw std::runtime_error("scratch exhausted");
  std::memset(at(addr), kMark, n);
  return addr;
}

u32 CallTest::ansi(const std::string& s) {
  // The size comes from the string object, so zeros inside the text are copied too and one more
  // zero ends it.
  const u32 addr = marked(u32(s.size() + 1));
  std::memcpy(at(addr), s.c_str(), s.size() + 1);
  return addr;
}

u32 CallTest::wide(const std::u16string& s) {
  const u32 addr = marked(u32(2 * (s.size() + 1)));
  std::memcpy(at(addr), s.c_str(), 2 * (s.size() + 1));
  return addr;
}

u16 CallTest::ld16(u32 addr) {
  // Copying byte by byte allows any guest address, aligned or not.
  u16 v;
  std::memcpy(&v, at(addr), 2);
  return v;
}
u32 CallTest::ld32(u32 addr) {
  u32 v;
  std::memcpy(&v, at(addr), 4);
  return v;
}
u64 CallTest::ld64(u32 addr) {
  u64 v;
  std::memcpy(&v, at(addr), 8);
  return v;
}
void CallTest::st16(u32 addr, u16 v) { std::memcpy(at(addr), &v, 2); }
void CallTest::st32(u32 addr, u32 v) { std::memcpy(at(addr), &v, 4); }
void CallTest::st64(u32 addr, u64 v) { std::memcpy(at(addr), &v, 8); }

// An empty range counts as untouched, and so does a byte overwritten with kMark itself.
bool CallTest::untouched(u32 addr, u32 n) {
  for (u32 i = 0; i < n; ++i)
    if (at(addr)[i] != kMark) return false;
  return true;
}

}  // namespace k32_call_test
