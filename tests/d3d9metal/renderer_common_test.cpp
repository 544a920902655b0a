// The format table and level sizes, the key hash, once-only warnings and shared buffers over hook memory.
#include <gtest/gtest.h>

#include <thread>

#include "d3d9metal/common.h"
#include "d3d9metal/formats.h"
#include "d3d9metal/host_memory.h"
#include "renderer_kit.h"
#include "tests/fixtures/stderr_lines.h"

namespace renderer_test {
namespace {

using plat::gpu::PixelFormat;

// One expected row of the format table. In swz, 0 to 3 pick red, green, blue and alpha of the
// stored texel, 4 reads as zero and 5 as one; the Swizzles test shows the mapping.
struct FormatRow {
  D3DFORMAT format;
  PixelFormat mtl, srgb;
  i32 bpp;
  bool compressed, depth;
  u32 swz[4];
  bool swizzled;
};

// In the srgb column this marks a format without an sRGB variant.
constexpr PixelFormat kNo = PixelFormat::Invalid;
// Every depth format of the table shares this one, with or without stencil bits in its Direct3D
// name.
constexpr PixelFormat kDepth = PixelFormat::Depth32Float_Stencil8;

// bpp counts bytes per pixel, or per 4x4 block for the compressed formats: 8 for DXT1 and 16 for
// the other four. X8R8G8B8 takes its alpha from code 5 so that the unused byte reads as opaque. L8
// spreads red over the three colours, and A8L8 also takes alpha from green.
const FormatRow kFormats[] = {
    {D3DFMT_A8R8G8B8, PixelFormat::BGRA8Unorm, PixelFormat::BGRA8Unorm_sRGB, 4, false, false, {0, 1, 2, 3}, false},
    {D3DFMT_X8R8G8B8, PixelFormat::BGRA8Unorm, PixelFormat::BGRA8Unorm_sRGB, 4, false, false, {0, 1, 2, 5}, true},
    {D3DFMT_A8B8G8R8, PixelFormat::RGBA8Unorm, PixelFormat::RGBA8Unorm_sRGB, 4, false, false, {0, 1, 2, 3}, false},
    {D3DFMT_A8, PixelFormat::A8Unorm, kNo, 1, false, false, {0, 1, 2, 3}, false},
    {D3DFMT_L8, PixelFormat::R8Unorm, PixelFormat::R8Unorm_sRGB, 1, false, false, {0, 0, 0, 5}, true},
    {D3DFMT_A8L8, PixelFormat::RG8Unorm, kNo, 2, false, false, {0, 0, 0, 1}, true},
    {D3DFMT_R16F, PixelFormat::R16Float, kNo, 2, false, false, {0, 1, 2, 3}, false},
    {D3DFMT_G16R16F, PixelFormat::RG16Float, kNo, 4, false, false, {0, 1, 2, 3}, false},
    {D3DFMT_A16B16G16R16F, PixelFormat::RGBA16Float, kNo, 8, false, false, {0, 1, 2, 3}, false},
    {D3DFMT_R32F, PixelFormat::R32Float, kNo, 4, false, false, {0, 1, 2, 3}, false},
    {D3DFMT_G32R32F, PixelFormat::RG32Float, kNo, 8, false, false, {0, 1, 2, 3}, false},
    {D3DFMT_A32B32G32R32F, PixelFormat::RGBA32Float, kNo, 16, false, false, {0, 1, 2, 3}, false},
    {D3DFMT_A16B16G16R16, PixelFormat::RGBA16Unorm, kNo, 8, false, false, {0, 1, 2, 3}, false},
    {D3DFMT_G16R16, PixelFormat::RG16Unorm, kNo, 4, false, false, {0, 1, 2, 3}, false},
    {D3DFMT_A2R10G10B10, PixelFormat::BGR10A2Unorm, kNo, 4, false, false, {0, 1, 2, 3}, false},
    {D3DFMT_A2B10G10R10, PixelFormat::RGB10A2Unorm, kNo, 4, false, false, {0, 1, 2, 3}, false},
    {D3DFMT_DXT1, PixelFormat::BC1_RGBA, PixelFormat::BC1_RGBA_sRGB, 8, true, false, {0, 1, 2, 3}, false},
    {D3DFMT_DXT2, PixelFormat::BC2_RGBA, PixelFormat::BC2_RGBA_sRGB, 16, true, false, {0, 1, 2, 3}, false},
    {D3DFMT_DXT3, PixelFormat::BC2_RGBA, PixelFormat::BC2_RGBA_sRGB, 16, true, false, {0, 1, 2, 3}, false},
    {D3DFMT_DXT4, PixelFormat::BC3_RGBA, PixelFormat::BC3_RGBA_sRGB, 16, true, false, {0, 1, 2, 3}, false},
    {D3DFMT_DXT5, PixelFormat::BC3_RGBA, PixelFormat::BC3_RGBA_sRGB, 16, true, false, {0, 1, 2, 3}, false},
    {D3DFMT_D24S8, kDepth, kNo, 4, false, true, {0, 1, 2, 3}, false},
    {D3DFMT_D24X8, kDepth, kNo, 4, false, true, {0, 1, 2, 3}, false},
    {D3DFMT_D32, kDepth, kNo, 4, false, true, {0, 1, 2, 3}, false},
    {D3DFMT_D16, kDepth, kNo, 4, false, true, {0, 1, 2, 3}, false},
    {D3DFMT_D24X4S4, kDepth, kNo, 4, false, true, {0, 1, 2, 3}, false},
    {D3DFMT_D15S1, kDepth, kNo, 4, false, true, {0, 1, 2, 3}, false},
    {D3DFMT_D32F_LOCKABLE, kDepth, kNo, 4, false, true, {0, 1, 2, 3}, false},
    {D3DFMT_D24FS8, kDepth, kNo, 4, false, true, {0, 1, 2, 3}, false},
};

TEST(Formats, TheTwentyNineEntries) {
  for (const FormatRow& row : kFormats) {
    SCOPED_TRACE(row.format);
    const FmtInfo* f = GetFmt(row.format);
    // Stops here for a missing entry, as the checks below read through the pointer.
    ASSERT_TRUE(f);
    EXPECT_EQ(f->mtl, row.mtl);
    EXPECT_EQ(f->srgb, row.srgb);
    EXPECT_EQ(f->bpp, row.bpp);
    EXPECT_EQ(f->compressed, row.compressed);
    EXPECT_EQ(f->depth, row.depth);
    // Copied into vectors so that the four values are compared, not the addresses of the arrays,
    // and a failure prints them.
    EXPECT_EQ(std::vector<u32>(f->swz, f->swz + 4), std::vector<u32>(row.swz, row.swz + 4));
    EXPECT_EQ(f->swizzled, row.swizzled);
  }
  // Anything else is unsupported, among them 16-bit colour, A4L4, index formats and UNKNOWN.
  for (D3DFORMAT format : {D3DFMT_R5G6B5, D3DFMT_UNKNOWN, D3DFMT_R8G8B8, D3DFMT_X1R5G5B5, D3DFMT_A4R4G4B4,
                           D3DFMT_X8B8G8R8, D3DFMT_A4L4, D3DFMT_INDEX16, D3DFMT_INDEX32})
    EXPECT_EQ(GetFmt(format), nullptr) << format;
}

TEST(Formats, Swizzles) {
  using plat::gpu::TextureSwizzle;
  using S = plat::gpu::TextureSwizzleChannels;
  EXPECT_EQ(SwizzleFor(*GetFmt(D3DFMT_X8R8G8B8)),
            (S{TextureSwizzle::Red, TextureSwizzle::Green, TextureSwizzle::Blue, TextureSwizzle::One}));
  EXPECT_EQ(SwizzleFor(*GetFmt(D3DFMT_L8)),
            (S{TextureSwizzle::Red, TextureSwizzle::Red, TextureSwizzle::Red, TextureSwizzle::One}));
  EXPECT_EQ(SwizzleFor(*GetFmt(D3DFMT_A8L8)),
            (S{TextureSwizzle::Red, TextureSwizzle::Red, TextureSwizzle::Red, TextureSwizzle::Green}));
  // A made-up entry for codes the table does not use: 4 gives zero, and 9, which is out of range,
  // gives one just as 5 does.
  const FmtInfo zero{PixelFormat::RGBA8Unorm, kNo, 4, false, false, {4, 3, 9, 2}, true};
  EXPECT_EQ(SwizzleFor(zero),
            (S{TextureSwizzle::Zero, TextureSwizzle::Alpha, TextureSwizzle::One, TextureSwizzle::Blue}));
}

TEST(Formats, LevelSizes) {
  const FmtInfo& dxt1 = *GetFmt(D3DFMT_DXT1);
  const FmtInfo& dxt5 = *GetFmt(D3DFMT_DXT5);
  const FmtInfo& argb = *GetFmt(D3DFMT_A8R8G8B8);
  // Compressed widths round up to whole 4 pixel blocks: 1 and 4 pixels take one DXT1 block of 8
  // bytes, 5 pixels take two, so 16. Uncompressed rows are tightly packed, 5 * 4 = 20.
  EXPECT_EQ(LevelPitch(dxt1, 1), 8u);
  EXPECT_EQ(LevelPitch(dxt1, 4), 8u);
  EXPECT_EQ(LevelPitch(dxt1, 5), 16u);
  EXPECT_EQ(LevelPitch(argb, 5), 20u);
  EXPECT_EQ(LevelRows(dxt5, 2), 1u);
  // Rows are counted in blocks as well: 9 pixel rows need 3 block rows, the last one partly
  // filled.
  EXPECT_EQ(LevelRows(dxt5, 9), 3u);
  EXPECT_EQ(LevelRows(argb, 9), 9u);
  // The largest dimension decides, halved and rounded down until it is 1: 256 takes 9 levels, and
  // 300 also takes 9 (300, 150, 75, 37, 18, 9, 4, 2, 1).
  EXPECT_EQ(FullChainLevels(256, 1, 1), 9u);
  EXPECT_EQ(FullChainLevels(1, 1, 1), 1u);
  // Zero sizes still give one level.
  EXPECT_EQ(FullChainLevels(0, 0, 0), 1u);
  EXPECT_EQ(FullChainLevels(300, 200, 1), 9u);
  // Depth counts like the other two: 64 gives 7 levels where 4x4 alone would give 3.
  EXPECT_EQ(FullChainLevels(4, 4, 64), 7u);
}

TEST(Fnv, WordsThenBytes) {
  const u8 zeros[8] = {};
  // Without data the seed comes back unchanged, so an empty piece does not alter a running hash.
  EXPECT_EQ(Fnv(kFnvSeed, zeros, 0), kFnvSeed);
  EXPECT_EQ(Fnv(0, zeros, 8), 0u);
  // Word 1: h = 1 * 0x9e3779b97f4a7c15, then h ^= h >> 29 gives 0x9e3779bd8ef1b1de;
  // byte 2: (h ^ 2) * 0x100000001b3.
  const u8 nine[9] = {1, 0, 0, 0, 0, 0, 0, 0, 2};
  EXPECT_EQ(Fnv(0, nine, 9), 0xc9f5b919e4b138d4ull);
  // Unaligned data hashes the same.
  alignas(8) u8 shifted[10] = {0, 1, 0, 0, 0, 0, 0, 0, 0, 2};
  // The array is aligned to 8, so one byte in is surely misaligned for a 64-bit read.
  EXPECT_EQ(Fnv(0, shifted + 1, 9), 0xc9f5b919e4b138d4ull);
}

TEST(WarnOnce, OneLinePerKeyFromTwoThreads) {
  // Both threads use the same key with different texts, so either may win, but just one line may
  // appear. The call after the joins finds the key already used; the other key still prints.
  const auto lines = stderr_lines([] {
    std::thread a([] { WarnOnce("twothreads", "first %d", 1); });
    std::thread b([] { WarnOnce("twothreads", "second %d", 2); });
    a.join();
    b.join();
    WarnOnce("twothreads", "third");
    WarnOnce("otherkey", "other %s", "text");
  });
  // An ASSERT, since the lines are indexed next.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0] == "[d3d9metal] first 1" || lines[0] == "[d3d9metal] second 2") << lines[0];
  EXPECT_EQ(lines[1], "[d3d9metal] other text");
}

class SharedBuffer : public ::testing::Test {
 protected:
  std::shared_ptr<plat::gpu::Device> device = plat::gpu::CreateSystemDefaultDevice();
};

TEST_F(SharedBuffer, WithoutAHookTheLayersOwn) {
  ASSERT_TRUE(device);
  // A length of 0 still gives a usable buffer, of 16 bytes. Without a hook other lengths are kept
  // as they are, 100 here, and not rounded up to pages.
  auto buffer = NewSharedBuffer(*device, 0, true);
  ASSERT_TRUE(buffer);
  EXPECT_EQ(buffer->length(), 16u);
  auto plain = NewSharedBuffer(*device, 100, false);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->length(), 100u);
}

TEST_F(SharedBuffer, HookMemoryInWholePagesZeroed) {
  ASSERT_TRUE(device);
  HookAllocator hook;
  // Lengths go up to a multiple of 16384: 0 still takes one page, 16384 fits exactly, and one byte
  // more takes two.
  for (const auto& [length, rounded] : {std::pair<u64, u64>{0, 16384}, {16384, 16384}, {16385, 32768}}) {
    auto buffer = NewSharedBuffer(*device, length, true);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->length(), rounded);
    EXPECT_TRUE(hook.owns(buffer->contents(), rounded));
    const auto* bytes = static_cast<const u8*>(buffer->contents());
    // The hook hands out memory filled with 0xCD, so zeros here must have been written by
    // NewSharedBuffer. The check covers the rounded length, not just the bytes asked for.
    EXPECT_TRUE(std::all_of(bytes, bytes + rounded, [](u8 b) { return b == 0; }));
  }
  ASSERT_EQ(hook.allocations().size(), 3u);
  EXPECT_EQ(hook.allocations()[0].alignment, 16384u);
  // Each buffer dies at the end of its round, so its block must be back by now.
  EXPECT_EQ(hook.frees().size(), 3u);
}

TEST_F(SharedBuffer, FreedOnceAfterTheLastCommandBufferCompletes) {
  ASSERT_TRUE(device);
  HookAllocator hook;
  auto buffer = NewSharedBuffer(*device, 64, false);
  ASSERT_TRUE(buffer);
  // Kept because the buffer is gone by the time the freed address is compared.
  void* memory = buffer->contents();
  plat::gpu::TextureDescriptor d;
  d.width = d.height = 4;
  auto texture = device->newTextureWithDescriptor(d);
  auto queue = device->newCommandQueue();
  // Held before the commit, or the copy could complete before the buffer is dropped and the test
  // would prove nothing.
  plat::gpu::test_hooks::hold_gpu_thread(true);
  auto cb = queue->commandBuffer();
  auto blit = cb->blitCommandEncoder();
  blit->copyFromBuffer(buffer, 0, 16, 0, {4, 1, 1}, texture, 0, 0, {0, 0, 0});
  blit->endEncoding();
  cb->commit();
  // Drops the test's own reference. The committed copy still reads the memory, so nothing may have
  // been freed yet.
  buffer.reset();
  EXPECT_TRUE(hook.frees().empty());
  plat::gpu::test_hooks::hold_gpu_thread(false);
  cb->waitUntilCompleted();
  // The command buffer may itself keep the resources alive, so it goes before the frees are
  // compared. Comparing the whole list also catches a second free.
  cb.reset();
  EXPECT_EQ(hook.frees(), std::vector<void*>{memory});
}

TEST_F(SharedBuffer, NilWhenTheHookHasNoMemory) {
  ASSERT_TRUE(device);
  HookAllocator hook;
  hook.refuse(true);
  // A refusal is passed on as null; there is no fallback to the device's own memory.
  EXPECT_EQ(NewSharedBuffer(*device, 64, true), nullptr);
}

TEST(HostMemory, HookOrTheCLibrary) {
  void* plain = HostAlloc(100, 64);
  ASSERT_TRUE(plain);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(plain) % 64, 0u);
  // Freed before the hook is installed: HostFree goes to the allocator in force at the time of the
  // call, and the hook must not be given a block it did not allocate.
  HostFree(plain);
  HostFree(nullptr);
  HookAllocator hook;
  void* hooked = HostAlloc(100, 64);
  EXPECT_TRUE(hook.owns(hooked, 100));
  HostFree(hooked);
  EXPECT_EQ(hook.frees(), std::vector<void*>{hooked});
  hook.refuse(true);
  // With a hook installed, its null is the answer and the C library is not tried.
  EXPECT_EQ(HostAlloc(100, 64), nullptr);
}

}  // namespace
}  // namespace renderer_test
