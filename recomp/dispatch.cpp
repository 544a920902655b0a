// Guest calls and jumps through the function table, the resume table and the bridge, and the re-entry
// of landing wrappers.
#include <algorithm>
#include <cstdio>

#include "recomp/rt.h"

namespace recomp {

const ResumeRow* find_resume(u32 guest) {
  const ResumeRow* end = resume_table + resume_size;
  const ResumeRow* row =
      std::lower_bound(resume_table, end, guest, [](const ResumeRow& r, u32 a) { return r.guest < a; });
  return row != end && row->guest == guest ? row : nullptr;
}

namespace {

// call_guest for targets outside the stub area, apart so that the stub case keeps no frame of its own.
[[gnu::noinline]] u32 call_translated(Ctx* c, u32 target) {
  if (Fn fn = lookup(target)) return fn(c);
  if (c->bridge) return c->bridge(c, target);
  char msg[64];
  std::snprintf(msg, sizeof msg, "recomp: no code for %08x", target);
  throw Error(msg);
}

}  // namespace

u32 call_guest(Ctx* c, u32 target) {
  if (in_stub_area(target) && c->bridge) return c->bridge(c, target);
  return call_translated(c, target);
}

u32 jump_guest(Ctx* c, u32 target, u32 ret, u32 bound) {
  const u32 esp = c->esp;
  if (esp > bound) {
    if (target == ret) return ret;
    throw Resume{target, esp};
  }
  if (in_stub_area(target) && c->bridge) return c->bridge(c, target);
  if (Fn fn = lookup(target)) return fn(c);
  if (const ResumeRow* row = find_resume(target); row && row->body) throw Resume{target, esp};
  if (c->bridge) return c->bridge(c, target);
  char msg[64];
  std::snprintf(msg, sizeof msg, "recomp: no code for jump target %08x", target);
  throw Error(msg);
}

void resume_at(const Resume& r, u32 bound, BodyFn& fn, u32& eip) {
  if (r.esp >= bound) throw;
  const ResumeRow* row = find_resume(r.eip);
  if (!row || !row->body) {
    fn = nullptr;
    resume_fail(r.eip);
  }
  fn = row->body;
  eip = r.eip;
}

}  // namespace recomp
