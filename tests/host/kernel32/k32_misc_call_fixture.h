// A fresh Host with the system-service functions registered and an empty process heap, one guest thread
// and the translated caller of k32_call_guest, through which each test calls kernel32 (or another DLL) as the
// game does.
// Scratch memory comes marked, so a byte a function must not write is checked to keep its mark.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cpu/thread.h"
#include "host/core.h"
#include "recomp/types.h"

namespace k32_call_test {

constexpr u8 kMark = 0xCD;
constexpr u32 kUntouched = 0xDEADBEEF;  // the last error before each call

class CallTest : public testing::Test {
 protected:
  CallTest();
  ~CallTest() override;

  struct Regs {
    u32 eax, edx;
  };
  // Calls kernel32.dll!name from translated code, with the last error set to kUntouched; checks that the
  // stub popped exactly the arguments.
  Regs call_regs(const char* name, const std::vector<u32>& args) { return call_export("kernel32.dll", name, args); }
  // The same for an export of any DLL; a caller-cleans export must pop nothing.
  enum class CallerCleans { no, yes };
  Regs call_export(const char* dll, const char* name, const std::vector<u32>& args,
                   CallerCleans cleans = CallerCleans::no);
  u32 call(const char* name, const std::vector<u32>& args = {}) { return call_regs(name, args).eax; }
  u32 last_error() const;

  // A fresh range of `bytes` scratch bytes, each kMark.
  u32 marked(u32 bytes);
  // Guest addresses of zero-terminated copies.
  u32 ansi(const std::string& s);
  u32 wide(const std::u16string& s);

  static u8* at(u32 addr) { return qelt::host::g_host->base + addr; }
  static u16 ld16(u32 addr);
  static u32 ld32(u32 addr);
  static u64 ld64(u32 addr);
  static void st16(u32 addr, u16 v);
  static void st32(u32 addr, u32 v);
  static void st64(u32 addr, u64 v);
  // Whether [addr, addr + n) still holds kMark everywhere.
  static bool untouched(u32 addr, u32 n);
  static std::string bytes(u32 addr, u32 n) { return std::string(reinterpret_cast<char*>(at(addr)), n); }

  qelt::host::Host& host() { return *host_; }
  qelt::cpu::Thread& thread() { return *thread_; }

 private:
  std::unique_ptr<qelt::host::Host> host_;
  std::unique_ptr<qelt::cpu::Thread> thread_;
  u32 scratch_ = 0;
  u32 next_ = 0;
};

}  // namespace k32_call_test
