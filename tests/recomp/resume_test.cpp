// Landing wrappers, resumable bodies and checked ESP loads, driven through guest_program.cpp.
#include "recomp/rt.h"
#include "tests/recomp/guest_fixture.h"

namespace recomp {
u32 b_402000(Ctx* c, u32 resume_eip, u32 esp_bound);
u32 b_407000(Ctx* c, u32 resume_eip, u32 esp_bound);
}

namespace recomp::test {
namespace {

using Resumable = GuestTest;

TEST_F(Resumable, LongjmpLandsInTheWrapperOfTheOwningFrame) {
  // f_402000 saves its frame and calls the longjmp f_402100, whose checked ESP load leaves its own frame:
  // the wrapper of f_402000 re-enters f_402100's body at 0x402120, whose jump to the handler block
  // 0x402050 is a second non-local jump into f_402000's body.
  c.ebp = 0xbbbb;
  c.eax = 0x500000;
  EXPECT_EQ(g.call(0x402000), stub_base);
  EXPECT_EQ(c.eax, 0x77u);  // EBX set by the longjmp before it threw
  EXPECT_EQ(c.ebp, 0xbbbbu);
  EXPECT_EQ(c.esp, entry_esp + 4);

  c.eax = 0;  // the same call returning normally
  EXPECT_EQ(g.call(0x402000), stub_base);
  EXPECT_EQ(c.eax, 1u);
  EXPECT_EQ(c.esp, entry_esp + 4);
}

TEST_F(Resumable, AWrapperPassesOnAResumeAtOrAboveItsBound) {
  // f_403000 calls the landing wrapper f_403100, whose body longjmps to f_403000's handler block with
  // ESP = the inner wrapper's bound + ECX.
  const struct {
    i32 offset;
    const char* error;
  } cases[] = {
      {0, ""},  // at the inner bound: passed on, taken by the outer wrapper
      {4, ""},  // above it
      // below it: the inner wrapper takes it and runs the outer handler block in its own frame, whose RET
      // then returns to the outer caller instead of the inner call
      {-4, "recomp: returned to 7ff00000, expected 00403010"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.offset);
    c.esp = entry_esp + 4;
    c.ecx = u32(k.offset);
    if (*k.error) {
      EXPECT_EQ(error_of([&] { g.call(0x403000); }), k.error);
      continue;
    }
    EXPECT_EQ(g.call(0x403000), stub_base);
    EXPECT_EQ(c.eax, 0x3050u);
    EXPECT_EQ(c.esp, entry_esp + 4);
  }
}

TEST_F(Resumable, WhereAResumeFromACalleeLands) {
  // f_406000 calls f_405000, which throws Resume {[0x500020], its entry ESP + [0x500024]}; the wrapper's
  // bound lies 8 bytes above that entry ESP.
  const struct {
    u32 target, offset;
    u32 eax;            // when f_406000 returns
    const char* error;  // when it fails
  } cases[] = {
      {0x406050, 0, 0x6050, ""},                              // its own handler block
      {0x406050, 4, 0x6050, ""},
      {0x404000, 0, 0x4000, ""},                              // a resume point that is a body's entry
      {0x406060, 0, 0, "recomp: no resume point 00406060"},   // a row whose body does not own it
      {0x406070, 0, 0, "recomp: no resume point 00406070"},   // a row without a body
      {0x406999, 0, 0, "recomp: no resume point 00406999"},   // no row
      {0x407010, 0, 0, "recomp: no resume point 00407010"},   // a body without resume points
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << k.target << " +" << k.offset);
    c.esp = entry_esp + 4;
    c.ebx = 0;
    st32(&c, 0x500020, k.target);
    st32(&c, 0x500024, k.offset);
    if (*k.error) {
      EXPECT_EQ(error_of([&] { g.call(0x406000); }), k.error);
      continue;
    }
    EXPECT_EQ(g.call(0x406000), stub_base);
    EXPECT_EQ(c.eax, k.eax);
    EXPECT_EQ(c.ebx, 0x5000u);  // registers other than ESP travel in the Ctx
    EXPECT_EQ(c.esp, entry_esp + 4);
  }

  for (u32 offset : {8u, 12u}) {  // at or above the wrapper's bound: not its frame
    c.esp = entry_esp + 4;
    st32(&c, 0x500020, 0x406050);
    st32(&c, 0x500024, offset);
    const Resume r = resume_of([&] { g.call(0x406000); });
    EXPECT_EQ(r.eip, 0x406050u);
    EXPECT_EQ(r.esp, entry_esp - 8 + offset);
  }
}

TEST_F(Resumable, BodiesRefuseResumeAddressesTheyDoNotOwn) {
  const struct {
    BodyFn body;
    u32 eip;
    const char* error;
  } cases[] = {
      {b_402000, 0x402051, "recomp: no resume point 00402051"},
      {b_402000, 0x402000, "recomp: no resume point 00402000"},
      {b_407000, 0x407000, "recomp: no resume point 00407000"},
      {b_407000, 1, "recomp: no resume point 00000001"},
  };
  for (const auto& k : cases) EXPECT_EQ(error_of([&] { k.body(&c, k.eip, c.esp); }), k.error);
}

TEST_F(Resumable, CheckedEspLoads) {
  // f_408000: MOV EBP, ESP; MOV ESP, EAX; MOV ECX, ESP; MOV ESP, EBP; RET
  for (u32 value : {entry_esp - 8, entry_esp}) {  // inside the frame or at its bound: in place
    c.esp = entry_esp + 4;
    c.eax = value;
    EXPECT_EQ(g.call(0x408000), stub_base);
    EXPECT_EQ(c.ecx, value);
    EXPECT_EQ(c.esp, entry_esp + 4);
  }

  c.esp = entry_esp + 4;
  c.eax = entry_esp + 8;  // above the bound: leaves the frame at the next instruction
  const Resume r = resume_of([&] { g.call(0x408000); });
  EXPECT_EQ(r.eip, 0x408004u);
  EXPECT_EQ(r.esp, entry_esp + 8);
  EXPECT_EQ(c.esp, entry_esp + 8);
  EXPECT_EQ(c.ebp, entry_esp);
}

}  // namespace
}  // namespace recomp::test
