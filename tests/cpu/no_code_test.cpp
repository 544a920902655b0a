// Linked with the tables of a build without generated code.
#include <gtest/gtest.h>

#include <stdexcept>

#include "cpu/machine.h"
#include "cpu/thread.h"

namespace {

TEST(NoTranslatedCode, CreatingAThreadIsRefusedAndFreesItsMemory) {
  qelt::cpu::Machine m;
  size_t regions = m.regions.size();
  try {
    qelt::cpu::Thread t(m, 0x400000);
    FAIL() << "thread created";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "this qelthost has no recompiled guest code (tools/recomp/build/gen)");
  }
  EXPECT_EQ(m.regions.size(), regions);
}

}  // namespace
