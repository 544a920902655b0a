// The binding's start-up: the handler table, the renderer's guest-memory allocator, window resolver and cache
// folder, the d3d9.dll exports; and the statistics line.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "d3d9metal/direct3d9.h"
#include "d3d9metal/host_memory.h"
#include "d3d9metal/renderer_settings.h"
#include "host/core.h"
#include "host/def.h"
#include "host/directx/d3d9_guest.h"
#include "host/directx/d3d9_handlers.h"
#include "host/ui/user32.h"

namespace qelt::host {

std::atomic<u32> g_guest_d3d9{0};
std::atomic<u32> g_guest_device{0};
std::atomic<d3d9metal::IDirect3DDevice9*> g_host_device{nullptr};

namespace {

constexpr const char* kD3d9 = "d3d9.dll";
constexpr size_t kPage = 4096;
constexpr u32 kMessages = 5;

// Each counter belongs to one warning in guest_release. fetch_add gives the value before the
// increment, so results 0 to 4 print and from 5 on the message is dropped while the count goes on.
std::atomic<u32> g_not_region_base{0}, g_not_guest{0};

// The method handlers, by group.
void register_handlers() {
  register_resource_handlers();
  register_adapter_handlers();
  register_device_handlers();
  register_draw_handlers();
}

// Blocks come straight from guest virtual memory, so the guest can address what the renderer
// allocates. The alignment is raised to at least a page: 16 becomes 4096, 65536 stays. Address 0
// means failure and is turned into nullptr here, because guest(0) would look like a usable block.
void* guest_allocate(size_t size, size_t alignment) {
  const u32 addr = g_host->valloc(0, size, false, std::max(alignment, kPage));
  return addr == 0 ? nullptr : guest(addr);
}

void guest_release(void* p) {
  if (p == nullptr) return;
  // This test comes before the conversion below, which has a meaning only for a pointer inside
  // guest memory.
  if (!in_guest_memory(p)) {
    if (g_not_guest.fetch_add(1) < kMessages) logf("[d3d9] allocator free() of a non-guest pointer %p ignored", p);
    return;
  }
  const u32 addr = guest_address_of(p);
  // The counter moves only when vfree refuses the address, because && stops at a successful
  // release.
  if (!g_host->vfree(addr) && g_not_region_base.fetch_add(1) < kMessages)
    logf("[d3d9] allocator free() of %08x: not a region base", addr);
}

u32 direct3d_create9(u32 version) {
  logf("[d3d9] Direct3DCreate9(%u)", version);
  return make_guest_d3d9();
}

}  // namespace

std::shared_ptr<plat::gpu::MetalLayer> layer_for(void* window) {
  // The window pointer carries a guest window handle as a number and is not dereferenced here; the
  // cast keeps its low 32 bits.
  return ui_native_metal_layer(u32(reinterpret_cast<uintptr_t>(window)));
}

void init_d3d9_guest() {
  register_handlers();
  d3d9metal::SetHostAllocator(guest_allocate, guest_release);
  d3d9metal::SetWindowResolver(layer_for);
  const char* home = std::getenv("HOME");
  d3d9metal::SetCacheDir((std::string(home != nullptr ? home : ".") + "/Library/Caches/d3d9metal").c_str());
  def(kD3d9, "Direct3DCreate9", [](cpu::Thread&, u32 version) -> u32 { return direct3d_create9(version); });
  def(kD3d9, "D3DPERF_SetOptions", [](cpu::Thread&, u32) -> u32 { return 0; });
}

std::string d3d9metal_stats_line() {
  const d3d9metal::StatsCopy s = d3d9metal::GetStats();
  // With no GPU frames counted the average is 0.0 instead of a division by zero; 0.5 s over 100
  // frames gives 5.0 ms.
  const double per_frame = s.gpuFrames == 0 ? 0.0 : s.gpuSeconds / double(s.gpuFrames) * 1000.0;
  char line[200];
  std::snprintf(line, sizeof line, "draws=%llu passes=%llu pso=%llu unsupported=%llu gpu=%.1fms/frame",
                static_cast<unsigned long long>(s.draws), static_cast<unsigned long long>(s.passes),
                static_cast<unsigned long long>(s.pipelinesCreated),
                static_cast<unsigned long long>(s.unsupportedDraws), per_frame);
  return line;
}

}  // namespace qelt::host
