// The translated functions keep names that dladdr finds, in the form the fault path parses.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "recomp/rt.h"

namespace recomp {
// Declared outside the unnamed namespace, where they would get internal linkage and not refer to
// the translated bodies.
u32 b_402000(Ctx* c, u32 resume_eip, u32 esp_bound);
u32 b_402100(Ctx* c, u32 resume_eip, u32 esp_bound);
u32 b_408000(Ctx* c, u32 resume_eip, u32 esp_bound);

namespace {

// "<length>f_<hex>" as it appears in the mangled name.
std::string mangled_part(const char* kind, u32 guest) {
  // No padding or prefix: 0x402000 prints six digits, and two more for the kind give "8f_402000".
  char hex[16];
  std::snprintf(hex, sizeof hex, "%x", guest);
  return std::to_string(2 + std::string(hex).size()) + kind + hex;
}

// The second address lies inside the function, as a faulting instruction usually does, and must
// still resolve to the same symbol and start. A failed ASSERT leaves only this helper, so the
// caller goes on to the next function.
void expect_named(const void* code, const char* kind, u32 guest) {
  for (const char* at : {static_cast<const char*>(code), static_cast<const char*>(code) + 1}) {
    Dl_info info{};
    ASSERT_NE(dladdr(at, &info), 0) << kind << std::hex << guest;
    ASSERT_NE(info.dli_sname, nullptr) << kind << std::hex << guest;
    EXPECT_EQ(info.dli_saddr, code);
    EXPECT_NE(std::string(info.dli_sname).find(mangled_part(kind, guest)), std::string::npos)
        << info.dli_sname;
  }
}

TEST(RecompSymbols, EveryFunctionAndBodyIsNamed) {
  for (u32 i = 0; i < table_size; ++i)
    expect_named(reinterpret_cast<const void*>(table[i].fn), "f_", table[i].guest);
  // The loop above reaches only the function of each row, so bodies are listed by hand.
  for (auto [body, guest] :
       {std::pair<BodyFn, u32>{b_402000, 0x402000}, {b_402100, 0x402100}, {b_408000, 0x408000}})
    expect_named(reinterpret_cast<const void*>(body), "b_", guest);
}

}  // namespace
}  // namespace recomp
