// A machine whose DLL folder is a fresh temporary folder, and the images written into it.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cpu/machine.h"
#include "tests/fixtures/pe_writer.h"
#include "tests/fixtures/temp_dir.h"

class LoaderTest : public testing::Test {
 protected:
  LoaderTest() { m.dll_dirs = {dir.path}; }

  std::string put(const std::string& name, const fixtures::PeLayout& layout) {
    const std::string path = dir.path + "/" + name;
    fixtures::write_file(path, fixtures::write_pe(layout).bytes);
    return path;
  }
  // Stores v in the image body at rva, growing the body as needed.
  static void put_body32(fixtures::PeLayout& s, u32 rva, u32 v) {
    fixtures::put_u32(s.body, rva - fixtures::kBodyRva, v);
  }
  u32 ld(u32 a) const {
    u32 v;
    std::memcpy(&v, m.base + a, 4);
    return v;
  }

  TempDir dir;
  qelt::cpu::Machine m;
};
