/*
 * Runs the host's REP string instructions and the emulated ones on equally filled buffers, then
 * compares memory, count, index registers and flags. HWREP wraps one instruction into a callable
 * that returns the final registers as HwString, and the run lambda gives host and emulation the
 * same start offsets, count, direction and accumulator. A second test pins one compare and one
 * load to literal values.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "oracle.h"

namespace semantics_test {
namespace {

// The host CPU's REP string instruction on host memory, DF set for `backwards` and cleared again.
struct HwString {
  u64 si, di, cx, flags;
};
// 0x402 is DF plus the bit of EFLAGS that is fixed at one. The flags are saved directly after the
// instruction, and CLD follows because the ABI expects DF clear in compiled code.
#define HWREP(insn)                                                                                      \
  [](u8* si, u8* di, u64 cx, bool backwards, u32 acc) {                                                  \
    u64 fl = backwards ? 0x402 : 0x2;                                                                    \
    u64 s = u64(reinterpret_cast<uintptr_t>(si)), d = u64(reinterpret_cast<uintptr_t>(di));              \
    asm volatile(ORACLE_ENTER                                                                            \
                 "pushq %[fl]\n\tpopfq\n\t" insn "\n\tpushfq\n\tpopq %[fl]\n\tcld\n\t"              \
                 ORACLE_LEAVE                                                                            \
                 : "+S"(s), "+D"(d), "+c"(cx), [fl] "+r"(fl)                                             \
                 : "a"(acc)                                                                              \
                 : "cc", "memory");                                                                      \
    return HwString{s, d, cx, fl};                                                                       \
  }

// Guest buffer layout: source bytes at kSrc, destination at kDst, the same offsets as in the host copy.
constexpr u32 kSrc = 0x100, kDst = 0x180, kSpan = 0x300;

// The pattern repeats after 256 bytes, so source and destination, 0x80 apart, differ by 0x80 at
// each offset.
void fill(u8* p) {
  for (u32 i = 0; i < kSpan; ++i) p[i] = u8(i * 7 + 3);
}

TEST(Strings, RepeatedMovesStoresAndScansMatchTheCpuInBothDirections) {
  auto hw_movsb = HWREP("rep movsb");
  auto hw_movsd = HWREP("rep movsl");
  auto hw_stosw = HWREP("rep stosw");
  auto hw_cmpsb = HWREP("repe cmpsb");
  auto hw_scasb = HWREP("repne scasb");
  auto hw_scasd = HWREP("repe scasl");
  for (bool backwards : {false, true})
    for (u32 count : {0u, 1u, 5u, 40u}) {
      // Descending runs start 60 bytes in. With 40 dwords their source goes down to 0xA0, and
      // ascending ones write up to 0x21F, both inside kSpan.
      u32 start_src = backwards ? kSrc + 60 : kSrc, start_dst = backwards ? kDst + 60 : kDst;
      auto run = [&](const char* what, auto hw, auto ours, u32 acc) {
        GuestBuffer g;
        u8 host[kSpan];
        fill(g.bytes.data());
        fill(host);
        // Overlapping forward copies repeat the pattern, as element-by-element copying does.
        HwString h = hw(host + start_src, host + start_dst, count, backwards, acc);
        Flags f = load_flags(0x2);
        f.df = backwards;
        u32 esi = start_src, edi = start_dst, ecx = count;
        ours(&g.ctx, f, ecx, esi, edi, acc);
        SCOPED_TRACE(testing::Message() << what << " count " << count << " backwards " << backwards);
        // The whole span is compared, so a stray write outside the destination fails too.
        EXPECT_EQ(0, std::memcmp(g.bytes.data(), host, kSpan));
        EXPECT_EQ(ecx, u32(h.cx));
        EXPECT_EQ(esi, u32(h.si - u64(reinterpret_cast<uintptr_t>(host))));
        EXPECT_EQ(edi, u32(h.di - u64(reinterpret_cast<uintptr_t>(host))));
        EXPECT_EQ(pack_flags(f) & kTrackedFlags, u32(h.flags) & kTrackedFlags);
      };
      run("movsb", hw_movsb, [](Ctx* c, Flags& f, u32& ecx, u32& esi, u32& edi, u32) {
        rep_movs<u8>(c, f, ecx, esi, edi);
      }, 0);
      run("movsd", hw_movsd, [](Ctx* c, Flags& f, u32& ecx, u32& esi, u32& edi, u32) {
        rep_movs<u32>(c, f, ecx, esi, edi);
      }, 0);
      run("stosw", hw_stosw, [](Ctx* c, Flags& f, u32& ecx, u32&, u32& edi, u32 acc) {
        rep_stos<u16>(c, f, ecx, edi, u16(acc));
      }, 0xBEEF);
      // The first pair already differs, so a nonzero count stops after one element; a count of
      // zero leaves the flags as loaded.
      run("cmpsb", hw_cmpsb, [](Ctx* c, Flags& f, u32& ecx, u32& esi, u32& edi, u32) {
        rep_cmps<u8>(c, f, true, ecx, esi, edi);
      }, 0);
      // A scan that finds its byte and one that runs out.
      for (u32 acc : {u32(u8((0x80 + 3) * 7 + 3)), 0x1FFu})
        run("scasb", hw_scasb, [](Ctx* c, Flags& f, u32& ecx, u32&, u32& edi, u32 acc) {
          // false selects REPNE. 0x98 sits at 0x183, so the ascending run with count 5 stops after
          // four bytes with ecx 1, while 0xFF is not within reach.
          rep_scas<u8>(c, f, false, ecx, edi, u8(acc));
        }, acc);
      run("scasd", hw_scasd, [](Ctx* c, Flags& f, u32& ecx, u32&, u32& edi, u32 acc) {
        rep_scas<u32>(c, f, true, ecx, edi, acc);
      }, 0);
    }
}

TEST(Strings, CompareStopsAtTheFirstDifference) {
  GuestBuffer g;
  std::memcpy(g.bytes.data() + 0x10, "abcdef", 6);
  std::memcpy(g.bytes.data() + 0x20, "abcxef", 6);
  Flags f;
  u32 esi = 0x10, edi = 0x20, ecx = 6;
  rep_cmps<u8>(&g.ctx, f, true, ecx, esi, edi);
  // Four bytes are consumed, the differing one included, so ecx is 6 - 4 and esi stands just past
  // the 'd'.
  EXPECT_EQ(ecx, 2u);
  EXPECT_EQ(esi, 0x14u);
  EXPECT_FALSE(f.zf);
  EXPECT_TRUE(f.cf);  // 'd' < 'x'
  u32 acc = lods<u32>(&g.ctx, f, esi);
  EXPECT_EQ(acc, ld32(&g.ctx, 0x14));
  EXPECT_EQ(esi, 0x18u);
}

}  // namespace
}  // namespace semantics_test
