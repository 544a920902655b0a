// The fixture of the runtime tests: a guest running guest_program.cpp, an optional test bridge and the
// expected failures of guest code.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "recomp/guest_mem.h"
#include "tests/guest/guest.h"

namespace recomp::test {

constexpr u32 entry_esp = kit::Guest::stack_top - 16 - 4;  // ESP at the entry of a function Guest::call runs

// A host-stub bridge: a stdcall host function with 8 argument bytes that returns its stub address in EAX;
// any other target is missing code. Notes each target and the EBX it sees.
struct TestBridge {
  static inline std::vector<u32> targets;
  static inline u32 ebx_seen = 0;
  static u32 enter(Ctx* c, u32 target);
};

struct GuestTest : testing::Test {
  kit::Guest g;
  Ctx& c = g.ctx;

  void SetUp() override { TestBridge::targets.clear(); }
  void with_bridge() { c.bridge = TestBridge::enter; }
  void push(u32 v) { push32(&c, v); }
};

// The text of the recomp::Error that `run` throws, or "" when it throws none.
std::string error_of(const std::function<void()>& run);
// The Resume that `run` throws; fails the test when it throws none.
Resume resume_of(const std::function<void()>& run);

}  // namespace recomp::test
