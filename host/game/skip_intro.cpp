#include "host/game/skip_intro.h"

#include "host/ui/cocoa_settings.h"
#include "recomp/guest_mem.h"

namespace qelt::host {
namespace {

constexpr u32 kPlayBootLogos = 0xBC3210;
constexpr u32 kLogosPending = 56;  // offset of the object's 32-bit field cleared when skipping

}  // namespace

u32 on_logos(recomp::Ctx* c, recomp::Fn body) {
  if (ui::gfx_get("SkipIntro") == 0) return body(c);
  recomp::st32(c, c->ecx + kLogosPending, 0);
  const u32 back = recomp::ld32(c, c->esp);
  c->esp += 4;
  return back;
}

void init_skip_intro() { recomp::hooks()[kPlayBootLogos] = on_logos; }

}  // namespace qelt::host
