/*
 * Keeps the count of presented frames and lists the host's display sizes, which a short-lived
 * IDirect3D9 from a replaceable maker supplies once per process.
 */
#include "host/d3d9_services.h"

#include <algorithm>
#include <mutex>

#include "d3d9metal/direct3d9.h"

namespace qelt::host {

std::atomic<u64> g_frames{0};

u64 d3d9_frame_count() { return g_frames.load(std::memory_order_seq_cst); }

namespace {

constexpr u32 kAdapter = 0;
D3d9Maker g_maker = d3d9metal::Create;

std::vector<std::pair<u32, u32>> build_host_modes() {
  std::vector<std::pair<u32, u32>> modes;
  d3d9metal::IDirect3D9* d3d = g_maker();
  // Without an object the list stays empty, and the static in d3d9_host_modes keeps that empty
  // result for the rest of the process.
  if (d3d == nullptr) return modes;
  d3d9metal::D3DDISPLAYMODE mode{};
  d3d->GetAdapterDisplayMode(kAdapter, &mode);
  modes.emplace_back(mode.Width, mode.Height);
  const u32 count = d3d->GetAdapterModeCount(kAdapter, d3d9metal::D3DFMT_X8R8G8B8);
  for (u32 i = 0; i < count; ++i) {
    d3d9metal::D3DDISPLAYMODE m{};
    if (d3d->EnumAdapterModes(kAdapter, d3d9metal::D3DFMT_X8R8G8B8, i, &m) < 0) continue;
    const std::pair<u32, u32> size{m.Width, m.Height};
    // Modes that differ only in refresh rate collapse here: 1920x1080 at 60 and at 75 Hz leaves
    // one entry.
    if (std::find(modes.begin(), modes.end(), size) == modes.end()) modes.push_back(size);
  }
  d3d->Release();
  return modes;
}

}  // namespace

void set_d3d9_host_modes_maker(D3d9Maker maker) { g_maker = maker; }

std::vector<std::pair<u32, u32>> d3d9_host_modes() {
  static const std::vector<std::pair<u32, u32>> modes = build_host_modes();
  return modes;
}

}  // namespace qelt::host
