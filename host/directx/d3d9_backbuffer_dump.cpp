// The device's back buffer as a binary PPM file.
#include <cstdio>
#include <vector>

#include "d3d9metal/device.h"
#include "host/directx/d3d9_handlers.h"

namespace qelt::host {

bool d3d9_dump_backbuffer(const char* path) {
  if (g_guest_device.load() == 0) return false;
  d3d9metal::IDirect3DDevice9* device = g_host_device.load();
  std::vector<u8> pixels;
  u32 width = 0, height = 0;
  if (device == nullptr || !d3d9metal::ReadBackbuffer(device, &pixels, &width, &height)) return false;
  std::FILE* file = std::fopen(path, "wb");
  if (file == nullptr) return false;
  bool written = std::fprintf(file, "P6\n%d %d\n255\n", int(width), int(height)) > 0;
  std::vector<u8> row(size_t{width} * 3);
  for (u32 y = 0; y < height && written; ++y) {
    const u8* bgra = pixels.data() + size_t{y} * width * 4;
    for (u32 x = 0; x < width; ++x) {
      row[3 * x] = bgra[4 * x + 2];
      row[3 * x + 1] = bgra[4 * x + 1];
      row[3 * x + 2] = bgra[4 * x];
    }
    written = std::fwrite(row.data(), 1, row.size(), file) == row.size();
  }
  // A write error may show only when the buffered rest is flushed at the close.
  const bool closed = std::fclose(file) == 0;
  return written && closed;
}

}  // namespace qelt::host
