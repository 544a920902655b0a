// Resources through the guest vtables on the real renderer: their creation and interfaces, level surfaces and
// containers, locks in guest memory, record copies, and the copy methods on real pixels.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "d3d9metal/buffers.h"
#include "d3d9metal/host_memory.h"
#include "host/core.h"
#include "host/directx/d3d9_guest.h"
#include "tests/fixtures/stderr_lines.h"
#include "tests/host/directx/d3d9_fixture.h"

namespace {

namespace host = qelt::host;
using namespace d3d9_test;

// Drives resource creation, locking, description and copying through the guest-visible vtables,
// then judges each call by its HRESULT and by the words it left in guest memory. Out blocks are
// usually filled with a marker such as 0xAB or 0xDD first, so an untouched word can be told from a
// written zero. Every test gets its own IDirect3D9 and device; create() makes the resources, while
// lock() and pixel() reach their bits. Tests drop the references they took before TearDown
// releases the device. The renderer's allocator hook is shared by the whole process, so the test
// that removes it has to put it back.
constexpr u32 kNotFound = 0x88760866;
// Passed for the UpdateTexture target, because pixel() can read back only a render target.
constexpr u32 kUsageRenderTarget = 1;

// Both members are guest addresses, not host pointers, and go to call() as the object.
class D3d9Resources : public D3d9Binding {
 protected:
  // A failed ASSERT here skips the test body, but TearDown still runs, which is why it checks
  // device_ for zero.
  void SetUp() override {
    d3d9_ = create_d3d9();
    device_ = create_device(d3d9_);
    ASSERT_NE(device_, 0u);
  }
  // The device goes before the object that made it. A test that has already released the device
  // sets device_ to 0 to keep this from releasing it twice.
  void TearDown() override {
    if (device_ != 0) call(device_, "IDirect3DDevice9::Release");
    call(d3d9_, "IDirect3D9::Release");
  }
  // The object a device create method wrote, or 0; its result in *hr.
  u32 create(const std::string& method, std::vector<u32> args, u32* hr = nullptr) {
    // The 0xDD fill makes a method that never writes its out pointer return 0xDDDDDDDD, so a
    // result of 0 proves that zero was written.
    const u32 out = block(4, 0xDD);
    args.push_back(out);
    args.push_back(0);  // pSharedHandle
    const u32 result = call(device_, "IDirect3DDevice9::" + method, args);
    if (hr != nullptr) *hr = result;
    return ld(out);
  }
  // Always one level, so a 16x16 texture has level 0 and nothing else.
  u32 texture(u32 w, u32 h, u32 pool = kPoolManaged, u32 usage = 0) {
    return create("CreateTexture", {w, h, 1, usage, kFmtA8R8G8B8, pool});
  }
  // The last zero asks for a surface that is not lockable, so tests read its pixels through
  // pixel() and not through lock().
  u32 render_target(u32 w, u32 h) { return create("CreateRenderTarget", {w, h, kFmtA8R8G8B8, 0, 0, 0}); }
  // System memory is the pool that GetRenderTargetData writes into and UpdateSurface reads from.
  u32 system_surface(u32 w, u32 h) { return create("CreateOffscreenPlainSurface", {w, h, kFmtA8R8G8B8, kPoolSystemMem}); }
  // Locks a surface; the pitch and the guest address of its bits.
  std::pair<u32, u32> lock(u32 surface) {
    // The guest's locked-rectangle record is two 32-bit words, the pitch and then the address of
    // the bits. The surface stays locked, so the caller must call UnlockRect.
    const u32 locked = block(8);
    EXPECT_EQ(call(surface, "IDirect3DSurface9::LockRect", {locked, 0, 0}), 0u);
    return {ld(locked), ld(locked + 4)};
  }
  // The A8R8G8B8 pixel (x, y) of a render target, read back through a system-memory surface.
  u32 pixel(u32 target, u32 w, u32 h, u32 x, u32 y) {
    // The copy needs a destination of the same size and format as the target, so w and h must be
    // the target's own.
    const u32 sys = system_surface(w, h);
    EXPECT_EQ(call(device_, "IDirect3DDevice9::GetRenderTargetData", {target, sys}), 0u);
    const auto [pitch, bits] = lock(sys);
    // Rows are stepped by the returned pitch and not by 4 * w. With a pitch of 64, pixel (5, 5) is
    // at 5 * 64 + 4 * 5 = 340.
    const u32 value = ld(bits + y * pitch + 4 * x);
    call(sys, "IDirect3DSurface9::UnlockRect");
    call(sys, "IDirect3DSurface9::Release");
    return value;
  }

  u32 d3d9_ = 0, device_ = 0;
};

// Runs one set of IDirect3DResource9 calls over each kind of resource, so a wrong vtable slot in
// one interface shows up under that create method's name.
TEST_F(D3d9Resources, EachCreateWrapsItsResultUnderItsInterface) {
  const struct {
    const char* method;
    // Without the out pointer and the shared handle, which create() appends.
    std::vector<u32> args;
    const char* iface;
    u32 type;  // GetType
  } cases[] = {
      {"CreateTexture", {16, 16, 1, 0, kFmtA8R8G8B8, kPoolManaged}, "IDirect3DTexture9", 3},
      {"CreateVolumeTexture", {8, 8, 4, 1, 0, kFmtA8R8G8B8, kPoolManaged}, "IDirect3DVolumeTexture9", 4},
      {"CreateCubeTexture", {8, 1, 0, kFmtA8R8G8B8, kPoolManaged}, "IDirect3DCubeTexture9", 5},
      {"CreateVertexBuffer", {256, 0, 0, kPoolManaged}, "IDirect3DVertexBuffer9", 6},
      {"CreateIndexBuffer", {256, 0, 101, kPoolManaged}, "IDirect3DIndexBuffer9", 7},
      {"CreateRenderTarget", {16, 16, kFmtA8R8G8B8, 0, 0, 0}, "IDirect3DSurface9", 1},
      {"CreateDepthStencilSurface", {16, 16, 75, 0, 0, 0}, "IDirect3DSurface9", 1},
      {"CreateOffscreenPlainSurface", {16, 16, kFmtA8R8G8B8, kPoolSystemMem}, "IDirect3DSurface9", 1},
  };
  const u32 out = block(4);
  for (const auto& c : cases) {
    u32 hr = 1;
    const u32 obj = create(c.method, c.args, &hr);
    EXPECT_EQ(hr, 0u) << c.method;
    ASSERT_NE(obj, 0u) << c.method;
    const std::string iface = c.iface;
    // Asking for the object's own interface must give back the same guest address, and it adds a
    // second reference.
    EXPECT_EQ(call(obj, iface + "::QueryInterface", {iid_block(c.iface), out}), 0u) << c.method;
    EXPECT_EQ(ld(out), obj);
    EXPECT_EQ(call(obj, iface + "::GetType"), c.type) << c.method;
    EXPECT_EQ(call(obj, iface + "::GetPriority"), 0u);
    // SetPriority answers the previous priority, which is 0, and the next GetPriority shows that
    // the 5 was dropped.
    EXPECT_EQ(call(obj, iface + "::SetPriority", {5}), 0u);
    EXPECT_EQ(call(obj, iface + "::GetPriority"), 0u) << "nothing stored";
    EXPECT_EQ(call(obj, iface + "::PreLoad"), 0u);
    EXPECT_EQ(call(obj, iface + "::SetPrivateData", {iid_block(c.iface), out, 4, 0}), 0u);
    EXPECT_EQ(call(obj, iface + "::FreePrivateData", {iid_block(c.iface)}), 0u);
    const u32 size = block(4, 0xAB);
    // GetPrivateData fails even after a successful SetPrivateData, since no data is kept. The
    // capture takes whatever the failing call logs.
    stderr_lines([&] { EXPECT_EQ(call(obj, iface + "::GetPrivateData", {iid_block(c.iface), out, size}), kNotFound); });
    EXPECT_EQ(ld(size), 0xABABABABu) << "nothing written";
    // Two references: one from the create method and one from QueryInterface.
    release_all(obj, 2);
  }
}

TEST_F(D3d9Resources, AFailedCreateWritesZeroAndIsLogged) {
  u32 hr = 0;
  std::vector<std::string> lines;
  u32 obj = 1;
  // obj starts at 1 and the out block at 0xDDDDDDDD, so the 0 checked below can only come from the
  // failed call.
  lines = stderr_lines([&] { obj = create("CreateTexture", {16, 16, 1, 0, 0x7FFF0001, kPoolManaged}, &hr); });
  EXPECT_EQ(obj, 0u);
  EXPECT_GE(i32(hr), i32(0x80000000)) << std::hex << hr;
  // A failing HRESULT has its top bit set and is therefore negative as a signed number.
  EXPECT_LT(i32(hr), 0);
  ASSERT_FALSE(lines.empty());
  // Searching with rfind from position 0 tests for a prefix, which leaves the error text after it
  // open. Only the last line is checked, as others may come before it.
  EXPECT_EQ(lines.back().rfind("[d3d9] IDirect3DDevice9::CreateTexture failed: ", 0), 0u) << lines.back();
}

// References taken on a level are counted on its texture, so the counts here follow tex through
// every call.
TEST_F(D3d9Resources, LevelSurfacesLiveWithTheirTextureAndNameItAsContainer) {
  const u32 tex = texture(16, 16);
  const u32 out = block(4), again = block(4);
  EXPECT_EQ(call(tex, "IDirect3DTexture9::GetSurfaceLevel", {0, out}), 0u);
  EXPECT_EQ(call(tex, "IDirect3DTexture9::GetSurfaceLevel", {0, again}), 0u);
  const u32 level = ld(out);
  EXPECT_EQ(ld(again), level);
  // One reference from the create and one from each of the two GetSurfaceLevel calls.
  EXPECT_EQ(count_of(tex), 3u);

  const u32 container = block(4);
  EXPECT_EQ(call(level, "IDirect3DSurface9::GetContainer", {iid_block("IDirect3DTexture9"), container}), 0u);
  EXPECT_EQ(ld(container), tex) << "the texture's own block";
  EXPECT_EQ(count_of(tex), 4u);
  // The second GetContainer adds a fifth reference.
  EXPECT_EQ(call(level, "IDirect3DSurface9::GetContainer", {iid_block("IDirect3DSurface9"), container}), 0u);
  EXPECT_EQ(ld(container), tex) << "the renderer answers the texture for any IID";

  const u32 standalone = render_target(16, 16);
  // The marker shows that the failing GetContainer clears its out word and does not just leave it
  // alone.
  st(container, 0xDDDDDDDD);
  stderr_lines([&] {
    EXPECT_EQ(call(standalone, "IDirect3DSurface9::GetContainer", {iid_block("IDirect3DTexture9"), container}),
              kInvalidCall);
  });
  EXPECT_EQ(ld(container), 0u);
  call(standalone, "IDirect3DSurface9::Release");

  // Four releases through the level take the texture from five references to one, the one its
  // create gave.
  for (int i = 0; i < 4; ++i) call(level, "IDirect3DSurface9::Release");
  EXPECT_NE(host::unwrap(level), nullptr) << "the level lives while its texture does";
  // The last reference goes here, so Release answers 0 and both guest blocks stop resolving to
  // host objects.
  EXPECT_EQ(call(tex, "IDirect3DTexture9::Release"), 0u);
  EXPECT_EQ(host::unwrap(tex), nullptr);
  EXPECT_EQ(host::unwrap(level), nullptr) << "destroyed with its texture";
}

TEST_F(D3d9Resources, GetDeviceAnswersTheLiveDevice) {
  const u32 vb = create("CreateVertexBuffer", {64, 0, 0, kPoolManaged});
  const u32 out = block(4);
  EXPECT_EQ(call(vb, "IDirect3DVertexBuffer9::GetDevice", {out}), 0u);
  EXPECT_EQ(ld(out), device_);
  // GetDevice adds a reference to the one held since SetUp.
  EXPECT_EQ(count_of(device_), 2u);
  EXPECT_EQ(call(vb, "IDirect3DVertexBuffer9::GetDevice", {0}), 0u) << "a null out";
  // Both references go, so the device dies while the vertex buffer lives on. Zeroing device_ then
  // keeps TearDown away from it.
  release_all(device_, 2);
  device_ = 0;
  // A resource that outlives its device must refuse and write 0, not hand out the old address
  // still in the out block.
  stderr_lines([&] { EXPECT_EQ(call(vb, "IDirect3DVertexBuffer9::GetDevice", {out}), kInvalidCall); });
  EXPECT_EQ(ld(out), 0u);
  EXPECT_EQ(host::g_guest_device.load(), 0u);
  call(vb, "IDirect3DVertexBuffer9::Release");
}

TEST_F(D3d9Resources, ABufferLockIsGuestMemoryTheRendererReads) {
  const u32 vb = create("CreateVertexBuffer", {64, 0, 0, kPoolManaged});
  const u32 data = block(4, 0xAB);
  // Locks bytes 16 to 31, so the returned address already includes the offset and the first word
  // written belongs at byte 16 of the buffer.
  EXPECT_EQ(call(vb, "IDirect3DVertexBuffer9::Lock", {16, 16, data, 0}), 0u);
  const u32 bits = ld(data);
  ASSERT_NE(bits, 0xABABABABu);
  st(bits, 0x11223344);
  EXPECT_EQ(call(vb, "IDirect3DVertexBuffer9::Unlock"), 0u);
  // Goes past the guest interface to the host object, to see the bytes in the buffer the renderer
  // itself uses.
  auto* buffer = static_cast<d3d9metal::VertexBuffer*>(host::unwrap(vb));
  u32 seen;
  std::memcpy(&seen, static_cast<u8*>(buffer->buffer->contents()) + 16, 4);
  EXPECT_EQ(seen, 0x11223344u);
  const u32 desc = block(32, 0xAB);
  EXPECT_EQ(call(vb, "IDirect3DVertexBuffer9::GetDesc", {desc}), 0u);
  EXPECT_EQ(ld(desc + 16), 64u) << "Size";
  // The vertex buffer description is six words with Size fifth, at offset 16. The marker at offset
  // 24 shows that the copy stops there.
  EXPECT_EQ(ld(desc + 24), 0xABABABABu) << "24 bytes";
  call(vb, "IDirect3DVertexBuffer9::Release");

  const u32 ib = create("CreateIndexBuffer", {32, 0, 101, kPoolManaged});
  // An offset and size of zero lock the whole buffer.
  EXPECT_EQ(call(ib, "IDirect3DIndexBuffer9::Lock", {0, 0, data, 0}), 0u);
  EXPECT_TRUE(host::in_guest_memory(host::guest(ld(data))));
  EXPECT_EQ(call(ib, "IDirect3DIndexBuffer9::Unlock"), 0u);
  // The block still holds the vertex buffer's description, so it is marked again before the
  // shorter one is written.
  std::memset(host::guest(desc), 0xAB, 32);
  EXPECT_EQ(call(ib, "IDirect3DIndexBuffer9::GetDesc", {desc}), 0u);
  EXPECT_EQ(ld(desc), 101u) << "Format";
  EXPECT_EQ(ld(desc + 16), 32u) << "Size";
  // An index buffer description has no FVF word and ends at 20 bytes.
  EXPECT_EQ(ld(desc + 20), 0xABABABABu) << "20 bytes";
  call(ib, "IDirect3DIndexBuffer9::Release");
}

TEST_F(D3d9Resources, LocksGiveTheirPitchesAndRecordsAreCopiedAlways) {
  const u32 tex = texture(16, 8);
  const u32 locked = block(16, 0xAB);
  EXPECT_EQ(call(tex, "IDirect3DTexture9::LockRect", {0, locked, 0, 0}), 0u);
  // 16 pixels of 4 bytes each.
  EXPECT_EQ(ld(locked), 64u);
  EXPECT_NE(ld(locked + 4), 0u);
  EXPECT_EQ(ld(locked + 8), 0xABABABABu) << "8 guest bytes";
  EXPECT_EQ(call(tex, "IDirect3DTexture9::UnlockRect", {0}), 0u);
  const u32 desc = block(40, 0xAB);
  EXPECT_EQ(call(tex, "IDirect3DTexture9::GetLevelDesc", {0, desc}), 0u);
  EXPECT_EQ(ld(desc + 24), 16u) << "Width";
  EXPECT_EQ(ld(desc + 28), 8u) << "Height";
  EXPECT_EQ(ld(desc + 32), 0xABABABABu) << "32 bytes";
  std::memset(host::guest(desc), 0xAB, 40);
  // The texture has only level 0, so level 9 fails. The fresh 0xAB fill is what makes the zero
  // width below meaningful.
  stderr_lines([&] { EXPECT_NE(call(tex, "IDirect3DTexture9::GetLevelDesc", {9, desc}), 0u); });
  EXPECT_EQ(ld(desc + 24), 0u) << "copied also when the call failed";
  EXPECT_EQ(call(tex, "IDirect3DTexture9::GetLevelCount"), 1u);
  call(tex, "IDirect3DTexture9::Release");

  const u32 volume = create("CreateVolumeTexture", {8, 4, 2, 1, 0, kFmtA8R8G8B8, kPoolManaged});
  const u32 box = block(16, 0xAB);
  EXPECT_EQ(call(volume, "IDirect3DVolumeTexture9::LockBox", {0, box, 0, 0}), 0u);
  // A row is 8 * 4 = 32 bytes, and a slice of 4 rows is 32 * 4 = 128.
  EXPECT_EQ(ld(box), 32u) << "RowPitch";
  EXPECT_EQ(ld(box + 4), 128u) << "SlicePitch";
  EXPECT_NE(ld(box + 8), 0u);
  EXPECT_EQ(ld(box + 12), 0xABABABABu) << "12 guest bytes";
  EXPECT_EQ(call(volume, "IDirect3DVolumeTexture9::UnlockBox", {0}), 0u);
  std::memset(host::guest(desc), 0xAB, 40);
  EXPECT_EQ(call(volume, "IDirect3DVolumeTexture9::GetLevelDesc", {0, desc}), 0u);
  // Offset 24 is Depth in a volume description but Width in a surface description, so the two
  // records need separate copies.
  EXPECT_EQ(ld(desc + 24), 2u) << "Depth";
  EXPECT_EQ(ld(desc + 28), 0xABABABABu) << "28 bytes";
  call(volume, "IDirect3DVolumeTexture9::Release");

  const u32 cube = create("CreateCubeTexture", {8, 1, 0, kFmtA8R8G8B8, kPoolManaged});
  EXPECT_EQ(call(cube, "IDirect3DCubeTexture9::LockRect", {2, 0, locked, 0, 0}), 0u);
  EXPECT_EQ(ld(locked), 32u);
  EXPECT_EQ(call(cube, "IDirect3DCubeTexture9::UnlockRect", {2, 0}), 0u);
  const u32 face = block(4);
  EXPECT_EQ(call(cube, "IDirect3DCubeTexture9::GetCubeMapSurface", {3, 0, face}), 0u);
  EXPECT_EQ(count_of(cube), 2u) << "the face counts on its cube";
  EXPECT_EQ(ld(ld(face) + host::WrappedObject::kOwner), cube);
  EXPECT_EQ(call(ld(face), "IDirect3DSurface9::GetDesc", {desc}), 0u);
  // This word still held the volume's depth of 2, so 8 shows that the face's description was
  // written.
  EXPECT_EQ(ld(desc + 24), 8u);
  // One reference is the create's and the other was added by the face, so the face is not released
  // separately.
  release_all(cube, 2);
}

TEST_F(D3d9Resources, WithoutTheGuestAllocatorLocksAreRefused) {
  // The hook has to go before the texture is made, so that the texture's lock memory comes from
  // outside the guest's window.
  d3d9metal::SetHostAllocator(nullptr, nullptr);
  const u32 tex = texture(8, 8);
  const u32 locked = block(8, 0xAB);
  const std::vector<std::string> lines = stderr_lines([&] {
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(call(tex, "IDirect3DTexture9::LockRect", {0, locked, 0, 0}), kInvalidCall);
      // Called after each refused lock so that every round starts from an unlocked texture.
      call(tex, "IDirect3DTexture9::UnlockRect", {0});
    }
  });
  EXPECT_EQ(ld(locked), 0xABABABABu) << "nothing written";
  int messages = 0;
  for (const std::string& line : lines)
    messages += line == "[d3d9] Texture::LockRect returned a pointer outside guest memory (renderer allocator hook missing)";
  EXPECT_EQ(messages, 5) << "none after the fifth";
  call(tex, "IDirect3DTexture9::Release");
  // The hook is process-wide; without this, locks in later tests would be refused too.
  host::init_d3d9_guest();  // the guest allocator again
}

// Each step builds on the pixels of the one before: a starts red, is stretched into the blue b,
// and then takes a green patch.
TEST_F(D3d9Resources, TheCopyMethodsOnRealPixels) {
  constexpr u32 kRed = 0xFFFF0000, kBlue = 0xFF0000FF, kGreen = 0xFF00FF00, kGrey = 0xFF808080;
  const u32 a = render_target(16, 16), b = render_target(16, 16);
  EXPECT_EQ(call(device_, "IDirect3DDevice9::ColorFill", {a, 0, kRed}), 0u);
  EXPECT_EQ(pixel(a, 16, 16, 5, 5), kRed);

  EXPECT_EQ(call(device_, "IDirect3DDevice9::ColorFill", {b, 0, kBlue}), 0u);
  const u32 src = block(16), dst = block(16);
  // Left, top, right, bottom: an 8x8 source stretched to twice its height over the left half of b.
  const u32 src_rect[4] = {0, 0, 8, 8}, dst_rect[4] = {0, 0, 8, 16};
  std::memcpy(host::guest(src), src_rect, 16);
  std::memcpy(host::guest(dst), dst_rect, 16);
  EXPECT_EQ(call(device_, "IDirect3DDevice9::StretchRect", {a, src, b, dst, 1}), 0u);
  // Row 12 is below the 8 source rows, so it is red only if the copy was really stretched. Column
  // 12 is right of the rectangle and stays blue.
  EXPECT_EQ(pixel(b, 16, 16, 2, 12), kRed) << "inside the destination rectangle";
  EXPECT_EQ(pixel(b, 16, 16, 12, 2), kBlue) << "outside it";

  const u32 sys = system_surface(16, 16);
  auto [pitch, bits] = lock(sys);
  for (u32 y = 0; y < 16; ++y)
    for (u32 x = 0; x < 16; ++x) st(bits + y * pitch + 4 * x, kGreen);
  call(sys, "IDirect3DSurface9::UnlockRect");
  const u32 point = block(8);
  st(point, 4);
  st(point + 4, 4);
  // src still holds the 8x8 rectangle, so pixels 4 to 11 of a turn green in both directions. That
  // takes in (6, 6) and leaves out (1, 1).
  EXPECT_EQ(call(device_, "IDirect3DDevice9::UpdateSurface", {sys, src, a, point}), 0u);
  EXPECT_EQ(pixel(a, 16, 16, 6, 6), kGreen) << "the source rectangle at the point";
  EXPECT_EQ(pixel(a, 16, 16, 1, 1), kRed);
  call(sys, "IDirect3DSurface9::Release");

  const u32 staged = texture(16, 16, kPoolSystemMem);
  const u32 locked = block(8);
  ASSERT_EQ(call(staged, "IDirect3DTexture9::LockRect", {0, locked, 0, 0}), 0u);
  // Writes the pixels as one run, which relies on the pitch being exactly 16 * 4 bytes.
  for (u32 i = 0; i < 16 * 16; ++i) st(ld(locked + 4) + 4 * i, kGrey);
  call(staged, "IDirect3DTexture9::UnlockRect", {0});
  const u32 target = texture(16, 16, kPoolDefault, kUsageRenderTarget);
  EXPECT_EQ(call(device_, "IDirect3DDevice9::UpdateTexture", {staged, target}), 0u);
  const u32 level = block(4);
  EXPECT_EQ(call(target, "IDirect3DTexture9::GetSurfaceLevel", {0, level}), 0u);
  EXPECT_EQ(pixel(ld(level), 16, 16, 9, 3), kGrey);
  call(ld(level), "IDirect3DSurface9::Release");
  call(target, "IDirect3DTexture9::Release");
  call(staged, "IDirect3DTexture9::Release");
  call(a, "IDirect3DSurface9::Release");
  call(b, "IDirect3DSurface9::Release");
}

}  // namespace
