// A fresh Host with the exception functions registered, one guest thread, the guest data of seh_guest and
// a protected guest page.
#pragma once
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <vector>

#include "cpu/thread.h"
#include "host/core.h"
#include "tests/fixtures/stderr_lines.h"
#include "tests/host/seh_guest.h"

namespace seh_test {

using u32 = unsigned;

class SehTest : public testing::Test {
 protected:
  SehTest();
  ~SehTest() override;

  u32 ld(u32 a) const;
  void st(u32 a, u32 v) const;

  // Registration records for the handlers, innermost first, at the top of the guest stack; ESP goes below
  // them. Returns the records' addresses.
  std::vector<u32> chain(const std::vector<u32>& handlers);
  // Runs the guest function at eip from the host.
  qelt::cpu::Result run(u32 eip);
  // Calls kernel32!name through its stub; the guest's EAX.
  u32 call_export(const char* name, std::initializer_list<u32> args);
  // Declares a loaded "qelt.exe" at 0x400000 covering the guest functions.
  void load_fake_exe();

  std::unique_ptr<qelt::host::Host> host_;
  std::unique_ptr<qelt::cpu::Thread> thread_;
  qelt::cpu::Thread& t;
};

}  // namespace seh_test
