/*
 * Checks how Machine hands out stub memory and how stubs are found by name. Each test builds its
 * own Machine, so the first stub lands at a known address. Addresses grow with the order of the
 * add calls, and a stub's address also gives its slot index.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "cpu/machine.h"

namespace {

using namespace qelt::cpu;

TEST(StubArea, StubsTakeWholeCellsUpToTheEndOfTheArea) {
  Machine m;
  EXPECT_EQ(m.add_stub("a.dll", "first", std::vector<uint8_t>(17, 0x90)), 0x7FF00100u);
  // The 17 bytes before it need two 16-byte cells, so this stub starts at 0x100 + 0x20 = 0x120.
  EXPECT_EQ(m.add_stub("a.dll", "second", std::vector<uint8_t>(16, 0x90)), 0x7FF00120u);
  EXPECT_EQ(m.add_stub("a.dll", "third", {0xC3}), 0x7FF00130u);
  EXPECT_EQ(m.base[0x7FF00130], 0xC3);

  const std::vector<uint8_t> page(0x1000, 0xCC);
  while (m.next_stub + page.size() <= kStubBase + kStubSize) m.add_stub("a.dll", "page", page);
  // The loop stops when less than a page is left; this remainder fills the area to its last byte.
  u32 rest = kStubBase + kStubSize - m.next_stub;
  EXPECT_NO_THROW(m.add_stub("a.dll", "last", std::vector<uint8_t>(rest, 0xC3)));  // ends exactly at the end
  EXPECT_EQ(m.next_stub, kStubBase + kStubSize);
  try {
    m.add_stub("a.dll", "one more", {0xC3});
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "stub area full");
  }
}

TEST(StubArea, LabelsAreNormalisedAndLookedUp) {
  Machine m;
  u32 sleep = m.add_import("KERNEL32", "Sleep", 4, [](Thread&) -> unsigned { return 0; });
  EXPECT_EQ(m.import_stub("kernel32.dll", "Sleep"), sleep);
  EXPECT_EQ(m.import_stub("C:\\Windows\\system32\\Kernel32.DLL", "Sleep"), sleep);
  EXPECT_EQ(m.import_stub("kernel32.dll", "sleep"), 0u);
  EXPECT_EQ(m.import_stub("kernel32.dll", "Beep"), 0u);
  EXPECT_EQ(m.imports.at(0).label, "kernel32.dll!Sleep");
  EXPECT_EQ(m.imports.at(0).slot, int((sleep - kStubBase) / 16));
  EXPECT_TRUE(m.builtin.count("kernel32.dll"));
}

}  // namespace
