// A fresh Host with the synchronisation functions registered, and guest threads that call them through
// their stubs.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cpu/thread.h"
#include "host/core.h"
#include "host/kernel32/k32_sync.h"
#include "recomp/guest_mem.h"

namespace k32_sync_test {

using qelt::host::g_host;
using qelt::host::kInfinite;
using qelt::host::KObj;
using qelt::host::kWaitFailed;
using qelt::host::kWaitTimeout;
using u32 = unsigned;

// Each test gets its own Host (handles from 0x100, thread ids from 1004); object names are process-wide,
// so every test uses names of its own.
class SyncTest : public testing::Test {
 protected:
  SyncTest();
  ~SyncTest() override;

  // The object behind a handle.
  static KObj& obj(u32 handle);
  // Yields until `n` waits are registered on the object.
  static void await_waiters(const KObj& o, u32 n);

 private:
  std::unique_ptr<qelt::host::Host> host_;
};

// A guest thread driven by the host thread that creates it.
class Guest {
 public:
  Guest();

  // Calls kernel32!name with stdcall arguments; the guest's EAX.
  u32 call(const char* name, const std::vector<u32>& args) { return call("kernel32.dll", name, args); }
  // The same for an export of another DLL.
  u32 call(const char* dll, const char* name, const std::vector<u32>& args);
  u32 last_error();
  void set_last_error(u32 code);
  u32 tid() const { return t_.tid(); }
  // Guest addresses of an ANSI and a wide copy of s, and of a scratch word.
  u32 ansi(const std::string& s);
  u32 wide(const std::u16string& s);
  u32 word_at() const { return scratch_; }
  u32 word() { return recomp::ld32(t_.ctx, scratch_); }

  qelt::cpu::Thread& thread() { return t_; }

 private:
  qelt::cpu::Thread t_;
  u32 scratch_;
  u32 next_string_;
};

}  // namespace k32_sync_test
