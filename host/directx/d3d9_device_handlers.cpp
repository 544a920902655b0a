// The device-level handlers: creation (on IDirect3D9), reset, presentation and the device's own queries; and
// the live device globals.
#include <atomic>

#include "d3d9metal/direct3d9.h"
#include "host/d3d9_services.h"
#include "host/directx/d3d9_handlers.h"
#include "host/directx/d3d9_present_params.h"
#include "recomp/guest_mem.h"

namespace qelt::host {

using namespace d3d9metal;

namespace {

// Atomic because the hook may be set on one thread while another is in present; null means no
// hook.
std::atomic<PresentHook> g_present_hook{nullptr};

IDirect3DDevice9* dev(const D3d9Call& c) { return c.me<IDirect3DDevice9>(); }

// Copies the block out of guest memory, which also works at an unaligned address. Callers reject a
// null address first.
GuestPP read_pp(u32 at) {
  GuestPP pp;
  std::memcpy(&pp, guest(at), sizeof pp);
  return pp;
}

// Converts the game's presentation block to the host layout, creates the device, then writes the
// block back and publishes the device. A failure returns before anything in guest memory or the
// device globals has changed.
u32 create_device(const D3d9Call& c) {
  const u32 adapter = c.arg(1), type = c.arg(2), focus = c.arg(3), flags = c.arg(4), pp_at = c.arg(5);
  if (pp_at == 0) return u32(D3DERR_INVALIDCALL);
  GuestPP game = read_pp(pp_at);
  D3DPRESENT_PARAMETERS pp = pp_to_host(game, focus);
  logf("[d3d9] CreateDevice(adapter=%u type=%u focus=%08x flags=%08x) pp: %ux%u fmt=%u bb=%u windowed=%u ds=%u/%u "
       "interval=%u ms=%u/%u",
       adapter, type, focus, flags, game.BackBufferWidth, game.BackBufferHeight, game.BackBufferFormat,
       game.BackBufferCount, game.Windowed, game.EnableAutoDepthStencil, game.AutoDepthStencilFormat,
       game.PresentationInterval, game.MultiSampleType, game.MultiSampleQuality);
  IDirect3DDevice9* device = nullptr;
  HRESULT hr = c.me<IDirect3D9>()->CreateDevice(adapter, D3DDEVTYPE(type), c.handle(3), flags, &pp, &device);
  // A success without a device would leave the game with nothing to call.
  if (hr >= 0 && device == nullptr) hr = D3DERR_NOTAVAILABLE;
  if (hr < 0) {
    logf("[d3d9] host CreateDevice failed: %08x", u32(hr));
    // A failing call may still have handed over a device; nobody else holds it, so its reference
    // is dropped here.
    if (device != nullptr) device->Release();
    return u32(hr);
  }
  // The renderer got pp by pointer, so values it changed there reach the game through this
  // conversion back.
  pp_to_guest(pp, game);
  std::memcpy(guest(pp_at), &game, sizeof game);
  // Stored before g_guest_device: d3d9_dump_backbuffer tests the guest address first and then
  // loads the host pointer, so on the first creation a non-zero guest address implies that the
  // host device is already there.
  g_host_device.store(device);
  const u32 obj = wrap(device, "IDirect3DDevice9", 0);
  g_guest_device.store(obj);
  put_out_word(c.t, c.arg(6), obj);
  return 0;
}

u32 reset(const D3d9Call& c) {
  const u32 pp_at = c.arg(1);
  if (pp_at == 0) return u32(D3DERR_INVALIDCALL);
  // Reset takes no focus window argument, hence the 0 where create_device passes one.
  D3DPRESENT_PARAMETERS pp = pp_to_host(read_pp(pp_at), 0);
  return u32(dev(c)->Reset(&pp));
}

// The hook runs before the host's Present, while the finished frame is still in the back buffer.
// g_frames counts calls, including those whose Present then fails.
u32 present(const D3d9Call& c) {
  // Loaded once into a local, so a concurrent change to null cannot fall between the test and the
  // call.
  if (PresentHook hook = g_present_hook.load()) hook();
  g_frames.fetch_add(1);
  return u32(dev(c)->Present(c.ptr<const RECT>(1), c.ptr<const RECT>(2), c.handle(3), c.ptr<const RGNDATA>(4)));
}

// The game releases what it gets here, so an existing object needs one more reference, while a
// newly made one already carries it.
u32 get_direct3d(const D3d9Call& c) {
  const u32 out = c.arg(1);
  if (out == 0) return 0;
  u32 obj = g_guest_d3d9.load();
  if (obj != 0)
    add_reference(obj);
  else
    obj = make_guest_d3d9();  // its one reference is the game's
  recomp::st32(c.t.ctx, out, obj);
  return 0;
}

u32 get_creation_parameters(const D3d9Call& c) {
  const u32 out = c.arg(1);
  // Zeroed so that a failing call that fills in nothing gives the game zeros instead of stack
  // contents.
  D3DDEVICE_CREATION_PARAMETERS p{};
  const HRESULT hr = dev(c)->GetCreationParameters(out == 0 ? nullptr : &p);
  if (out != 0) {
    // On a 64-bit host the window handle is a pointer of 8 bytes, so the host struct cannot be
    // copied as it is; the guest layout is four 32-bit words, with the handle cut to its low half.
    const u32 words[4] = {p.AdapterOrdinal, p.DeviceType, u32(reinterpret_cast<uintptr_t>(p.hFocusWindow)),
                          p.BehaviorFlags};
    static_assert(sizeof words == kGuestCreationParametersSize);
    std::memcpy(guest(out), words, sizeof words);
  }
  return u32(hr);
}

}  // namespace

// Replaces the address in g_guest_d3d9, so a later get_direct3d hands out the newest object.
u32 make_guest_d3d9() {
  IDirect3D9* d3d9 = d3d9metal::Create();
  const u32 obj = wrap(d3d9, "IDirect3D9", 0);
  g_guest_d3d9.store(obj);
  return obj;
}

void set_d3d9_present_hook(PresentHook hook) { g_present_hook.store(hook); }

void register_device_handlers() {
  // An IDirect3D9 method, registered here because create_device sets the device globals.
  add_d3d9_handler("IDirect3D9::CreateDevice", create_device);
  add_d3d9_handler("IDirect3DDevice9::TestCooperativeLevel",
                   [](const D3d9Call& c) -> u32 { return dev(c)->TestCooperativeLevel(); });
  add_d3d9_handler("IDirect3DDevice9::GetAvailableTextureMem",
                   [](const D3d9Call& c) -> u32 { return dev(c)->GetAvailableTextureMem(); });
  add_d3d9_handler("IDirect3DDevice9::EvictManagedResources",
                   [](const D3d9Call& c) -> u32 { return dev(c)->EvictManagedResources(); });
  add_d3d9_handler("IDirect3DDevice9::GetDirect3D", get_direct3d);
  add_d3d9_handler("IDirect3DDevice9::GetDeviceCaps", [](const D3d9Call& c) {
    return copy_record<D3DCAPS9>(c, 1, true, [&](D3DCAPS9* caps) { return dev(c)->GetDeviceCaps(caps); });
  });
  add_d3d9_handler("IDirect3DDevice9::GetDisplayMode", [](const D3d9Call& c) {
    return copy_record<D3DDISPLAYMODE>(
        c, 2, true, [&](D3DDISPLAYMODE* mode) { return dev(c)->GetDisplayMode(c.arg(1), mode); });
  });
  add_d3d9_handler("IDirect3DDevice9::GetCreationParameters", get_creation_parameters);
  add_d3d9_handler("IDirect3DDevice9::SetCursorPosition", [](const D3d9Call& c) -> u32 {
    // The host method returns nothing, so the result is a fixed 0. The casts keep negative
    // positions: 0xFFFFFFFF becomes -1.
    dev(c)->SetCursorPosition(int(c.arg(1)), int(c.arg(2)), c.arg(3));
    return 0;
  });
  add_d3d9_handler("IDirect3DDevice9::ShowCursor",
                   [](const D3d9Call& c) -> u32 { return dev(c)->ShowCursor(BOOL(c.arg(1))); });
  add_d3d9_handler("IDirect3DDevice9::Reset", reset);
  add_d3d9_handler("IDirect3DDevice9::Present", present);
  add_d3d9_handler("IDirect3DDevice9::GetBackBuffer", [](const D3d9Call& c) {
    IDirect3DSurface9* surface = nullptr;
    const HRESULT hr = dev(c)->GetBackBuffer(c.arg(1), c.arg(2), D3DBACKBUFFER_TYPE(c.arg(3)), &surface);
    return c.put(4, hr, surface, "IDirect3DSurface9");
  });
}

}  // namespace qelt::host
