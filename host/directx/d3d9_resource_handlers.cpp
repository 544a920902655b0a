// The resource handlers: the eight methods shared by the six resource interfaces, the device's create and copy
// methods, and the methods of textures, surfaces and buffers with their locks.
#include <cstring>

#include "host/directx/d3d9_handlers.h"
#include "recomp/guest_mem.h"

namespace qelt::host {

using namespace d3d9metal;

namespace {

constexpr const char* kResourceIfaces[] = {"IDirect3DTexture9", "IDirect3DCubeTexture9", "IDirect3DVolumeTexture9",
                                           "IDirect3DSurface9", "IDirect3DVertexBuffer9", "IDirect3DIndexBuffer9"};

// Not null inside these handlers: the failure wrapper answers a null this or a freed block before
// the handler runs. The cast is unchecked and relies on the handler being registered under the
// matching interface name.
IDirect3DDevice9* dev(const D3d9Call& c) { return c.me<IDirect3DDevice9>(); }
IDirect3DBaseTexture9* base(const D3d9Call& c) { return c.me<IDirect3DBaseTexture9>(); }

// A D3DLOCKED_RECT or D3DLOCKED_BOX into its guest words: the pitches, then the guest address of the bits.
void put_words(u32 out, std::initializer_list<u32> words) {
  // Written word by word because the host records hold a 64-bit pointer and so differ in layout
  // from the guest's. For a rect at 0x1000, the pitch goes to 0x1000 and the bits' address to
  // 0x1004.
  u32 at = out;
  for (const u32 w : words) {
    std::memcpy(guest(at), &w, 4);
    at += 4;
  }
}

// Runs a rect lock into a host record and rewrites it for the guest. The lock callable supplies
// the interface's own arguments, and out_arg is the position of the guest's D3DLOCKED_RECT, which
// differs between surfaces, textures and cube textures.
template <class Lock>
u32 lock_rect(const D3d9Call& c, u32 out_arg, const char* what, Lock lock) {
  const u32 out = c.arg(out_arg);
  D3DLOCKED_RECT locked{};
  // A null guest record is passed on as null. Should the lock still succeed, pBits stays null,
  // which lies outside the guest window, so lock_result refuses it and nothing is written to guest
  // address 0.
  const HRESULT hr = lock(out == 0 ? nullptr : &locked);
  return lock_result(hr, locked.pBits, what, [&](u32 bits) {
    static_assert(kGuestLockedRectSize == 8);
    put_words(out, {u32(locked.Pitch), bits});
  });
}

// The volume counterpart of lock_rect: two pitches and the address, three words in the guest
// against a host record with a 64-bit pointer.
u32 lock_box(const D3d9Call& c) {
  const u32 out = c.arg(2);
  D3DLOCKED_BOX locked{};
  const HRESULT hr = c.me<IDirect3DVolumeTexture9>()->LockBox(c.arg(1), out == 0 ? nullptr : &locked,
                                                             c.ptr<const D3DBOX>(3), c.arg(4));
  return lock_result(hr, locked.pBits, "VolumeTexture::LockBox", [&](u32 bits) {
    static_assert(kGuestLockedBoxSize == 12);
    put_words(out, {u32(locked.RowPitch), u32(locked.SlicePitch), bits});
  });
}

template <class Buffer>
u32 lock_buffer(const D3d9Call& c, const char* what) {
  // The renderer writes a 64-bit pointer, too wide for the guest's 32-bit out word, so it lands in
  // a local first. The guest word is written only after lock_result has found the pointer inside
  // the guest window.
  void* bits = nullptr;
  const HRESULT hr = c.me<Buffer>()->Lock(c.arg(1), c.arg(2), &bits, c.arg(4));
  return lock_result(hr, bits, what, [&](u32 at) { put_out_word(c.t, c.arg(3), at); });
}

// Asks the renderer for the surface's container and returns it as a guest object. Each path that
// yields no container writes 0 to a non-null out pointer, so the game doesn't keep a stale value
// there.
u32 get_container(const D3d9Call& c) {
  const u8* riid = c.ptr<const u8>(1);
  if (riid == nullptr) {
    put_out_word(c.t, c.arg(2), 0);
    return u32(D3DERR_INVALIDCALL);
  }
  void* container = nullptr;
  const HRESULT hr = c.me<IDirect3DSurface9>()->GetContainer(*reinterpret_cast<const IID*>(riid), &container);
  if (hr < 0 || container == nullptr) {
    put_out_word(c.t, c.arg(2), 0);
    return u32(hr);
  }
  // The name matters only when wrap has to build a new block; a container the game already holds
  // comes back as its existing block, whatever name is passed. Identifiers other than the cube
  // texture's and the device's keep the texture name.
  const char* name = "IDirect3DTexture9";
  if (std::memcmp(riid, iface_desc("IDirect3DCubeTexture9").iid->data(), 16) == 0)
    name = "IDirect3DCubeTexture9";
  else if (std::memcmp(riid, iface_desc("IDirect3DDevice9").iid->data(), 16) == 0)
    name = "IDirect3DDevice9";
  // GetContainer returned a reference of its own, which wrap takes over. Owner 0 is right for a
  // container: it counts for itself, and the surfaces are the ones counted on it.
  put_out_word(c.t, c.arg(2), wrap(static_cast<IUnknown*>(container), name, 0));
  return 0;
}

u32 create_texture(const D3d9Call& c) {
  const TextureRequest request{c.arg(1), c.arg(2), c.arg(3), c.arg(4), c.arg(5), c.arg(6)};
  // The report is a diagnostic and changes nothing: the call goes on to the renderer with the zero
  // size, and the renderer's result reaches the game.
  if (request.width == 0 || request.height == 0) report_zero_size_texture(c.t, request);
  IDirect3DTexture9* texture = nullptr;
  const HRESULT hr = dev(c)->CreateTexture(request.width, request.height, request.levels, request.usage,
                                           D3DFORMAT(request.format), D3DPOOL(request.pool), &texture, nullptr);
  // The texture gets no owner, so its block carries its own count, starting at 1. The levels taken
  // from it later are counted there too.
  return c.put(7, hr, texture, "IDirect3DTexture9");
}

void register_shared_resource_methods() {
  const struct {
    const char* method;
    // A function pointer type, because lambdas of different types can't share an array. The
    // handlers entered from it therefore all have one type and run through the pointer, unlike
    // those added directly as lambdas.
    D3d9CallFn handler;
  } shared[] = {
      {"GetDevice", guest_device_of},
      {"GetPriority", [](const D3d9Call&) -> u32 { return 0; }},
      {"SetPriority", [](const D3d9Call&) -> u32 { return 0; }},
      {"PreLoad", [](const D3d9Call&) -> u32 { return 0; }},
      {"GetType", [](const D3d9Call& c) -> u32 { return c.me<IDirect3DResource9>()->GetType(); }},
      {"SetPrivateData", [](const D3d9Call&) -> u32 { return 0; }},
      {"FreePrivateData", [](const D3d9Call&) -> u32 { return 0; }},
      {"GetPrivateData", [](const D3d9Call&) -> u32 { return u32(D3DERR_NOTFOUND); }},
  };
  // Eight methods for six interfaces give 48 entries, since g_handlers is keyed by the full
  // "Interface::Method" name and knows no inheritance between interfaces.
  for (const char* iface : kResourceIfaces)
    for (const auto& [method, handler] : shared) add_d3d9_handler(std::string(iface) + "::" + method, handler);
}

// The create handlers share one pattern: the local pointer starts null, the renderer fills it, and
// put wraps it into the out argument or writes 0 on failure. The index given to put is the
// position of the out pointer in that method, 8 for volume textures and 5 for buffers. The
// shared-handle argument that follows is not read; the renderer gets null for it.
void register_create_and_copy() {
  add_d3d9_handler("IDirect3DDevice9::CreateTexture", create_texture);
  add_d3d9_handler("IDirect3DDevice9::CreateVolumeTexture", [](const D3d9Call& c) {
    IDirect3DVolumeTexture9* texture = nullptr;
    const HRESULT hr = dev(c)->CreateVolumeTexture(c.arg(1), c.arg(2), c.arg(3), c.arg(4), c.arg(5),
                                                   D3DFORMAT(c.arg(6)), D3DPOOL(c.arg(7)), &texture, nullptr);
    return c.put(8, hr, texture, "IDirect3DVolumeTexture9");
  });
  add_d3d9_handler("IDirect3DDevice9::CreateCubeTexture", [](const D3d9Call& c) {
    IDirect3DCubeTexture9* texture = nullptr;
    const HRESULT hr = dev(c)->CreateCubeTexture(c.arg(1), c.arg(2), c.arg(3), D3DFORMAT(c.arg(4)),
                                                 D3DPOOL(c.arg(5)), &texture, nullptr);
    return c.put(6, hr, texture, "IDirect3DCubeTexture9");
  });
  add_d3d9_handler("IDirect3DDevice9::CreateVertexBuffer", [](const D3d9Call& c) {
    IDirect3DVertexBuffer9* buffer = nullptr;
    const HRESULT hr = dev(c)->CreateVertexBuffer(c.arg(1), c.arg(2), c.arg(3), D3DPOOL(c.arg(4)), &buffer, nullptr);
    return c.put(5, hr, buffer, "IDirect3DVertexBuffer9");
  });
  add_d3d9_handler("IDirect3DDevice9::CreateIndexBuffer", [](const D3d9Call& c) {
    IDirect3DIndexBuffer9* buffer = nullptr;
    const HRESULT hr =
        dev(c)->CreateIndexBuffer(c.arg(1), c.arg(2), D3DFORMAT(c.arg(3)), D3DPOOL(c.arg(4)), &buffer, nullptr);
    return c.put(5, hr, buffer, "IDirect3DIndexBuffer9");
  });
  add_d3d9_handler("IDirect3DDevice9::CreateRenderTarget", [](const D3d9Call& c) {
    IDirect3DSurface9* surface = nullptr;
    const HRESULT hr = dev(c)->CreateRenderTarget(c.arg(1), c.arg(2), D3DFORMAT(c.arg(3)),
                                                  D3DMULTISAMPLE_TYPE(c.arg(4)), c.arg(5), BOOL(c.arg(6)), &surface,
                                                  nullptr);
    return c.put(7, hr, surface, "IDirect3DSurface9");
  });
  add_d3d9_handler("IDirect3DDevice9::CreateDepthStencilSurface", [](const D3d9Call& c) {
    IDirect3DSurface9* surface = nullptr;
    const HRESULT hr = dev(c)->CreateDepthStencilSurface(c.arg(1), c.arg(2), D3DFORMAT(c.arg(3)),
                                                         D3DMULTISAMPLE_TYPE(c.arg(4)), c.arg(5), BOOL(c.arg(6)),
                                                         &surface, nullptr);
    return c.put(7, hr, surface, "IDirect3DSurface9");
  });
  add_d3d9_handler("IDirect3DDevice9::CreateOffscreenPlainSurface", [](const D3d9Call& c) {
    IDirect3DSurface9* surface = nullptr;
    const HRESULT hr = dev(c)->CreateOffscreenPlainSurface(c.arg(1), c.arg(2), D3DFORMAT(c.arg(3)),
                                                           D3DPOOL(c.arg(4)), &surface, nullptr);
    return c.put(5, hr, surface, "IDirect3DSurface9");
  });
  // Rectangles and points are handed over as pointers straight into guest memory, which works
  // because they consist of 32-bit integers in both worlds. A null one stays null, which in
  // Direct3D 9 means the whole surface or the top left corner.
  add_d3d9_handler("IDirect3DDevice9::UpdateSurface", [](const D3d9Call& c) -> u32 {
    return dev(c)->UpdateSurface(c.object<IDirect3DSurface9>(1), c.ptr<const RECT>(2), c.object<IDirect3DSurface9>(3),
                                 c.ptr<const POINT>(4));
  });
  // Works for each kind of texture, because the block holds the renderer object's pointer without
  // regard to the interface it was wrapped as.
  add_d3d9_handler("IDirect3DDevice9::UpdateTexture", [](const D3d9Call& c) -> u32 {
    return dev(c)->UpdateTexture(c.object<IDirect3DBaseTexture9>(1), c.object<IDirect3DBaseTexture9>(2));
  });
  add_d3d9_handler("IDirect3DDevice9::GetRenderTargetData", [](const D3d9Call& c) -> u32 {
    return dev(c)->GetRenderTargetData(c.object<IDirect3DSurface9>(1), c.object<IDirect3DSurface9>(2));
  });
  add_d3d9_handler("IDirect3DDevice9::StretchRect", [](const D3d9Call& c) -> u32 {
    return dev(c)->StretchRect(c.object<IDirect3DSurface9>(1), c.ptr<const RECT>(2), c.object<IDirect3DSurface9>(3),
                               c.ptr<const RECT>(4), D3DTEXTUREFILTERTYPE(c.arg(5)));
  });
  add_d3d9_handler("IDirect3DDevice9::ColorFill", [](const D3d9Call& c) -> u32 {
    return dev(c)->ColorFill(c.object<IDirect3DSurface9>(1), c.ptr<const RECT>(2), c.arg(3));
  });
}

// SetLOD, GetLOD and GetLevelCount of the three texture interfaces.
void register_level_methods(const std::string& iface) {
  // Called through the base texture interface, so one set of lambdas serves the three texture
  // kinds; only the key differs.
  add_d3d9_handler(iface + "::SetLOD", [](const D3d9Call& c) -> u32 { return base(c)->SetLOD(c.arg(1)); });
  add_d3d9_handler(iface + "::GetLOD", [](const D3d9Call& c) -> u32 { return base(c)->GetLOD(); });
  add_d3d9_handler(iface + "::GetLevelCount", [](const D3d9Call& c) -> u32 { return base(c)->GetLevelCount(); });
}

void register_textures() {
  register_level_methods("IDirect3DTexture9");
  add_d3d9_handler("IDirect3DTexture9::SetAutoGenFilterType", [](const D3d9Call& c) -> u32 {
    return base(c)->SetAutoGenFilterType(D3DTEXTUREFILTERTYPE(c.arg(1)));
  });
  add_d3d9_handler("IDirect3DTexture9::GetAutoGenFilterType",
                   [](const D3d9Call& c) -> u32 { return base(c)->GetAutoGenFilterType(); });
  add_d3d9_handler("IDirect3DTexture9::GenerateMipSubLevels", [](const D3d9Call& c) -> u32 {
    base(c)->GenerateMipSubLevels();
    // The renderer method returns nothing, so the handler supplies 0, which the failure wrapper
    // takes as success.
    return 0;
  });
  add_d3d9_handler("IDirect3DTexture9::GetLevelDesc", [](const D3d9Call& c) {
    // The argument true copies the record even after a failure: it starts zeroed, so an invalid
    // level gives the game zeros wherever the renderer filled in nothing.
    return copy_record<D3DSURFACE_DESC>(c, 2, true, [&](D3DSURFACE_DESC* desc) {
      return c.me<IDirect3DTexture9>()->GetLevelDesc(c.arg(1), desc);
    });
  });
  add_d3d9_handler("IDirect3DTexture9::GetSurfaceLevel", [](const D3d9Call& c) {
    IDirect3DSurface9* level = nullptr;
    const HRESULT hr = c.me<IDirect3DTexture9>()->GetSurfaceLevel(c.arg(1), &level);
    // The texture becomes the level's owner. With the texture at count 1, the first call makes it
    // 2; asking again while the renderer returns the same object finds the known block and makes
    // it 3. The level's block is freed together with the texture, after all three references are
    // released.
    return c.put(2, hr, level, "IDirect3DSurface9", c.self);
  });
  add_d3d9_handler("IDirect3DTexture9::LockRect", [](const D3d9Call& c) {
    // The position of the locked record is 2 here, after the level. The cube version takes a face
    // as well and uses 3; a surface has neither and uses 1.
    return lock_rect(c, 2, "Texture::LockRect", [&](D3DLOCKED_RECT* locked) {
      return c.me<IDirect3DTexture9>()->LockRect(c.arg(1), locked, c.ptr<const RECT>(3), c.arg(4));
    });
  });
  add_d3d9_handler("IDirect3DTexture9::UnlockRect",
                   [](const D3d9Call& c) -> u32 { return c.me<IDirect3DTexture9>()->UnlockRect(c.arg(1)); });
  add_d3d9_handler("IDirect3DTexture9::AddDirtyRect", [](const D3d9Call& c) -> u32 {
    return c.me<IDirect3DTexture9>()->AddDirtyRect(c.ptr<const RECT>(1));
  });

  register_level_methods("IDirect3DCubeTexture9");
  add_d3d9_handler("IDirect3DCubeTexture9::GetLevelDesc", [](const D3d9Call& c) {
    return copy_record<D3DSURFACE_DESC>(c, 2, true, [&](D3DSURFACE_DESC* desc) {
      return c.me<IDirect3DCubeTexture9>()->GetLevelDesc(c.arg(1), desc);
    });
  });
  add_d3d9_handler("IDirect3DCubeTexture9::GetCubeMapSurface", [](const D3d9Call& c) {
    IDirect3DSurface9* face = nullptr;
    const HRESULT hr = c.me<IDirect3DCubeTexture9>()->GetCubeMapSurface(D3DCUBEMAP_FACES(c.arg(1)), c.arg(2), &face);
    // As with texture levels, each face surface is owned by the cube texture and keeps it alive.
    return c.put(3, hr, face, "IDirect3DSurface9", c.self);
  });
  add_d3d9_handler("IDirect3DCubeTexture9::LockRect", [](const D3d9Call& c) {
    return lock_rect(c, 3, "CubeTexture::LockRect", [&](D3DLOCKED_RECT* locked) {
      return c.me<IDirect3DCubeTexture9>()->LockRect(D3DCUBEMAP_FACES(c.arg(1)), c.arg(2), locked,
                                                     c.ptr<const RECT>(4), c.arg(5));
    });
  });
  add_d3d9_handler("IDirect3DCubeTexture9::UnlockRect", [](const D3d9Call& c) -> u32 {
    return c.me<IDirect3DCubeTexture9>()->UnlockRect(D3DCUBEMAP_FACES(c.arg(1)), c.arg(2));
  });
  add_d3d9_handler("IDirect3DCubeTexture9::AddDirtyRect", [](const D3d9Call& c) -> u32 {
    return c.me<IDirect3DCubeTexture9>()->AddDirtyRect(D3DCUBEMAP_FACES(c.arg(1)), c.ptr<const RECT>(2));
  });

  register_level_methods("IDirect3DVolumeTexture9");
  add_d3d9_handler("IDirect3DVolumeTexture9::GetLevelDesc", [](const D3d9Call& c) {
    // Volumes have a description record of their own, with a depth, so the type differs from the
    // other two textures.
    return copy_record<D3DVOLUME_DESC>(c, 2, true, [&](D3DVOLUME_DESC* desc) {
      return c.me<IDirect3DVolumeTexture9>()->GetLevelDesc(c.arg(1), desc);
    });
  });
  add_d3d9_handler("IDirect3DVolumeTexture9::LockBox", lock_box);
  add_d3d9_handler("IDirect3DVolumeTexture9::UnlockBox",
                   [](const D3d9Call& c) -> u32 { return c.me<IDirect3DVolumeTexture9>()->UnlockBox(c.arg(1)); });
  add_d3d9_handler("IDirect3DVolumeTexture9::AddDirtyBox", [](const D3d9Call& c) -> u32 {
    return c.me<IDirect3DVolumeTexture9>()->AddDirtyBox(c.ptr<const D3DBOX>(1));
  });
}

// Lock, Unlock and GetDesc of the two buffer interfaces; `what` names the lock in its log line.
template <class Buffer, class Desc>
void register_buffer_methods(const std::string& iface, const char* what) {
  // The handler keeps the pointer what, not a copy of the text, so the string must live as long as
  // the handler; the callers pass literals.
  add_d3d9_handler(iface + "::Lock", [what](const D3d9Call& c) { return lock_buffer<Buffer>(c, what); });
  add_d3d9_handler(iface + "::Unlock", [](const D3d9Call& c) -> u32 { return c.me<Buffer>()->Unlock(); });
  add_d3d9_handler(iface + "::GetDesc", [](const D3d9Call& c) {
    // The description type is a template parameter because vertex and index buffers have different
    // records; the copied size follows from it.
    return copy_record<Desc>(c, 1, true, [&](Desc* desc) { return c.me<Buffer>()->GetDesc(desc); });
  });
}

void register_surfaces_and_buffers() {
  add_d3d9_handler("IDirect3DSurface9::GetDesc", [](const D3d9Call& c) {
    return copy_record<D3DSURFACE_DESC>(
        c, 1, true, [&](D3DSURFACE_DESC* desc) { return c.me<IDirect3DSurface9>()->GetDesc(desc); });
  });
  add_d3d9_handler("IDirect3DSurface9::LockRect", [](const D3d9Call& c) {
    return lock_rect(c, 1, "Surface::LockRect", [&](D3DLOCKED_RECT* locked) {
      return c.me<IDirect3DSurface9>()->LockRect(locked, c.ptr<const RECT>(2), c.arg(3));
    });
  });
  add_d3d9_handler("IDirect3DSurface9::UnlockRect",
                   [](const D3d9Call& c) -> u32 { return c.me<IDirect3DSurface9>()->UnlockRect(); });
  add_d3d9_handler("IDirect3DSurface9::GetContainer", get_container);

  register_buffer_methods<IDirect3DVertexBuffer9, D3DVERTEXBUFFER_DESC>("IDirect3DVertexBuffer9", "VertexBuffer::Lock");
  register_buffer_methods<IDirect3DIndexBuffer9, D3DINDEXBUFFER_DESC>("IDirect3DIndexBuffer9", "IndexBuffer::Lock");
}

}  // namespace

// Also entered as GetDevice of the six resource interfaces in this file. It consults the live
// device global rather than the object, so a resource that outlives the device gets 0 instead of
// the address of a freed block.
u32 guest_device_of(const D3d9Call& c) {
  const u32 out = c.arg(1);
  if (out == 0) return 0;
  // Loaded once, so that the address written to the game and the one that gets the reference are
  // the same, even if the global changes meanwhile.
  const u32 device = g_guest_device.load();
  recomp::st32(c.t.ctx, out, device);
  if (device == 0) return u32(D3DERR_INVALIDCALL);
  // COM getters hand out a counted reference, which the game gives back with Release; without this
  // one, that Release would take away a reference belonging to another holder.
  add_reference(device);
  return 0;
}

// Has to run before the first resource or device is wrapped, as the vtable of an interface is
// built from g_handlers once and later entries don't reach it. The order of the four calls is
// free, since their keys don't overlap.
void register_resource_handlers() {
  register_shared_resource_methods();
  register_create_and_copy();
  register_textures();
  register_surfaces_and_buffers();
}

}  // namespace qelt::host
