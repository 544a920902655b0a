// A build without generated code links the empty tables and runs.
#include <gtest/gtest.h>

#include "recomp/rt.h"

namespace recomp {
namespace {

TEST(RecompNoCode, TablesAreEmptyAndNothingIsFound) {
  EXPECT_EQ(table_size, 0u);
  EXPECT_EQ(resume_size, 0u);
  EXPECT_EQ(lookup(0x401000), nullptr);
  EXPECT_EQ(find_resume(0x401000), nullptr);
  Ctx c;
  try {
    call_guest(&c, 0x401000);
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "recomp: no code for 00401000");
  }
}

}  // namespace
}  // namespace recomp
