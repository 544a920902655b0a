// The diagnostic of a texture request with a zero width or height: where in the game it came from and, when
// the game's resource loader made it, the stream the loader was reading.
#include <string>
#include <thread>

#include "cpu/module.h"
#include "host/directx/d3d9_handlers.h"

namespace qelt::host {

namespace {

constexpr const char* kGame = "qelt.exe";
constexpr u32 kScanBytes = 8192;
constexpr u32 kMaxChain = 12;
constexpr u8 kNearCall = 0xE8;
constexpr u32 kLoaderReturn = 0x1ACBAB;  // a return address inside the game's resource loading
constexpr u32 kBlobAbove = 88;           // the loader's blob pointer lies this far above that return address
constexpr u32 kTebThreadId = 0x24;

// Guest reads at 32-bit addresses, wrapping inside the window.
u8 byte_at(u32 addr) { return *guest(addr); }
u32 word_at(u32 addr) {
  u32 v = 0;
  for (u32 i = 0; i < 4; ++i) v |= u32(byte_at(addr + i)) << (8 * i);
  return v;
}

// n bytes as "%02x", a space after every fourth.
std::string dump(u32 addr, u32 n) {
  std::string text;
  char hex[4];
  for (u32 i = 0; i < n; ++i) {
    std::snprintf(hex, sizeof hex, "%02x", byte_at(addr + i));
    text += hex;
    if (i % 4 == 3) text += ' ';
  }
  return text;
}

// Visits the stack words from esp upward, at most kScanBytes and below the stack's top, until visit says stop.
template <class Visit>
void scan_stack(u32 esp, u32 top, Visit visit) {
  for (u64 at = esp; at < u64(esp) + kScanBytes && at + 4 <= top; at += 4)
    if (!visit(u32(at), word_at(u32(at)))) return;
}

std::string caller_chain(u32 esp, u32 top) {
  std::string chain;
  u32 found = 0;
  scan_stack(esp, top, [&](u32, u32 v) {
    const cpu::Module* m = g_host->module_at(v);
    if (m != nullptr && m->name == kGame && v - m->base > 4096 && byte_at(v - 5) == kNearCall) {
      char part[16];
      std::snprintf(part, sizeof part, " %x", v - m->base);
      chain += part;
      ++found;
    }
    return found < kMaxChain;
  });
  return chain;
}

void inspect_stream(u32 esp, u32 top, std::chrono::milliseconds later_delay) {
  const cpu::Module* game = g_host->find_module(kGame);
  if (game == nullptr) return;
  const u32 loader_return = game->base + kLoaderReturn;
  u32 slot = 0;
  bool found = false;
  scan_stack(esp, top, [&](u32 at, u32 v) {
    found = v == loader_return;
    slot = at;
    return !found;
  });
  if (!found) return;
  const u32 blob = word_at(slot + kBlobAbove);
  logf("[d3d9]   blob=%08x: %s", blob, dump(blob, 64).c_str());
  const u32 cur = word_at(blob + 4), end = word_at(blob + 8), beg = word_at(blob + 12);
  const std::string first = dump(beg, 48), before_cur = dump(cur - 16, 48);
  u32 region = 0, size = 0;
  const bool in_region = g_host->vregion(beg, &region, &size);
  std::thread([beg, later_delay] {
    std::this_thread::sleep_for(later_delay);
    logf("[d3d9]   later: beg=%08x first16 %08x %08x %08x %08x", beg, word_at(beg), word_at(beg + 4),
         word_at(beg + 8), word_at(beg + 12));
  }).detach();
  logf("[d3d9]   stream beg=%08x cur=%08x end=%08x region=%s%08x+%x; first48: %s | before-cur: %s", beg, cur, end,
       in_region ? "" : "NONE ", in_region ? region : 0, in_region ? size : 0, first.c_str(), before_cur.c_str());
}

}  // namespace

void report_zero_size_texture(cpu::Thread& t, const TextureRequest& r, std::chrono::milliseconds later_delay) {
  const u32 esp = t.reg(cpu::ESP), top = t.stack_top;
  logf("[d3d9] CreateTexture(w=%u,h=%u,levels=%u,usage=%x,fmt=%u,pool=%u) tid=%u caller chain:%s", r.width, r.height,
       r.levels, r.usage, r.format, r.pool, word_at(t.teb + kTebThreadId), caller_chain(esp, top).c_str());
  if (esp < 0xFFFFE000 && esp < top) inspect_stream(esp, top, later_delay);
}

}  // namespace qelt::host
