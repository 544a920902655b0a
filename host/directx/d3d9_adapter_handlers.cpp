// The IDirect3D9 handlers: adapters, their modes, formats and capabilities. CreateDevice is with the device
// handlers.
#include "host/directx/d3d9_handlers.h"

namespace qelt::host {

using namespace d3d9metal;

namespace {

constexpr u32 kMonitor = 1;  // one fixed monitor handle for every adapter

// The host object behind the call's guest `this`; the cast holds only for handlers registered
// under IDirect3D9.
IDirect3D9* d3d(const D3d9Call& c) { return c.me<IDirect3D9>(); }

}  // namespace

// Each handler is entered under "Interface::Method", and c.arg counts from 1 without `this`. The
// explicit u32 return types turn the renderer's signed HRESULT into the EAX value.
void register_adapter_handlers() {
  add_d3d9_handler("IDirect3D9::GetAdapterCount", [](const D3d9Call& c) -> u32 { return d3d(c)->GetAdapterCount(); });
  add_d3d9_handler("IDirect3D9::GetAdapterIdentifier", [](const D3d9Call& c) {
    // The 3 is the position of the game's out pointer, while id is the host record that the lambda
    // has the renderer fill.
    return copy_record<D3DADAPTER_IDENTIFIER9>(c, 3, true, [&](D3DADAPTER_IDENTIFIER9* id) {
      return d3d(c)->GetAdapterIdentifier(c.arg(1), c.arg(2), id);
    });
  });
  add_d3d9_handler("IDirect3D9::GetAdapterModeCount", [](const D3d9Call& c) -> u32 {
    return d3d(c)->GetAdapterModeCount(c.arg(1), D3DFORMAT(c.arg(2)));
  });
  add_d3d9_handler("IDirect3D9::EnumAdapterModes", [](const D3d9Call& c) {
    // The out pointer comes fourth here, after adapter, format and mode index.
    return copy_record<D3DDISPLAYMODE>(c, 4, false, [&](D3DDISPLAYMODE* mode) {
      return d3d(c)->EnumAdapterModes(c.arg(1), D3DFORMAT(c.arg(2)), c.arg(3), mode);
    });
  });
  add_d3d9_handler("IDirect3D9::GetAdapterDisplayMode", [](const D3d9Call& c) {
    return copy_record<D3DDISPLAYMODE>(
        c, 2, false, [&](D3DDISPLAYMODE* mode) { return d3d(c)->GetAdapterDisplayMode(c.arg(1), mode); });
  });
  add_d3d9_handler("IDirect3D9::CheckDeviceType", [](const D3d9Call& c) -> u32 {
    return d3d(c)->CheckDeviceType(c.arg(1), D3DDEVTYPE(c.arg(2)), D3DFORMAT(c.arg(3)), D3DFORMAT(c.arg(4)),
                                   BOOL(c.arg(5)));
  });
  add_d3d9_handler("IDirect3D9::CheckDeviceFormat", [](const D3d9Call& c) -> u32 {
    return d3d(c)->CheckDeviceFormat(c.arg(1), D3DDEVTYPE(c.arg(2)), D3DFORMAT(c.arg(3)), c.arg(4),
                                     D3DRESOURCETYPE(c.arg(5)), D3DFORMAT(c.arg(6)));
  });
  add_d3d9_handler("IDirect3D9::CheckDeviceMultiSampleType", [](const D3d9Call& c) -> u32 {
    // The renderer gets this local even when the game passes no pointer of its own. Starting at 0
    // gives a defined value to write back if a failing call leaves it alone.
    DWORD levels = 0;
    const HRESULT hr = d3d(c)->CheckDeviceMultiSampleType(c.arg(1), D3DDEVTYPE(c.arg(2)), D3DFORMAT(c.arg(3)),
                                                          BOOL(c.arg(4)), D3DMULTISAMPLE_TYPE(c.arg(5)), &levels);
    put_out_word(c.t, c.arg(6), levels);
    return u32(hr);
  });
  add_d3d9_handler("IDirect3D9::CheckDepthStencilMatch", [](const D3d9Call& c) -> u32 {
    return d3d(c)->CheckDepthStencilMatch(c.arg(1), D3DDEVTYPE(c.arg(2)), D3DFORMAT(c.arg(3)), D3DFORMAT(c.arg(4)),
                                          D3DFORMAT(c.arg(5)));
  });
  add_d3d9_handler("IDirect3D9::CheckDeviceFormatConversion", [](const D3d9Call& c) -> u32 {
    return d3d(c)->CheckDeviceFormatConversion(c.arg(1), D3DDEVTYPE(c.arg(2)), D3DFORMAT(c.arg(3)),
                                               D3DFORMAT(c.arg(4)));
  });
  add_d3d9_handler("IDirect3D9::GetDeviceCaps", [](const D3d9Call& c) {
    // The same record as the device's GetDeviceCaps, but the out pointer is argument 3 here
    // because adapter and device type come first.
    return copy_record<D3DCAPS9>(
        c, 3, true, [&](D3DCAPS9* caps) { return d3d(c)->GetDeviceCaps(c.arg(1), D3DDEVTYPE(c.arg(2)), caps); });
  });
  // Answers without asking the renderer, so even an adapter index that does not exist gets this
  // handle.
  add_d3d9_handler("IDirect3D9::GetAdapterMonitor", [](const D3d9Call&) { return kMonitor; });
}

}  // namespace qelt::host
