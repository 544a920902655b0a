/*
 * Runs the tests' window procedures as translated code. A procedure reads its four arguments from
 * the guest stack, records them through answer and returns what the current script says. A script
 * can call user32 through Inside, which may enter a procedure again. The table at the end maps
 * both procedure addresses to their code.
 */
#include "tests/host/ui/user32_guest.h"

#include <mutex>
#include <utility>

#include "host/core.h"
#include "tests/guest/kit.h"

namespace user32_guest {

namespace {

constexpr u32 kWmNcCreate = 0x0081;

std::mutex g_mu;
Script g_script;
std::vector<Seen> g_seen;

u32 answer(Inside& inside, const Seen& s) {
  // The script is copied and run after the lock is released. A user32 call inside it can send
  // another message and come back here on the same thread, which would deadlock on g_mu.
  Script script;
  {
    std::lock_guard lock(g_mu);
    g_seen.push_back(s);
    script = g_script;
  }
  if (script) return script(inside, s);
  return s.message == kWmNcCreate ? 1 : 0;
}

}  // namespace

u32 Inside::call(const char* name, const std::vector<u32>& args) {
  auto& r = *static_cast<recomp::kit::Regs*>(regs_);
  const u32 stub = qelt::host::g_host->import_stub("user32.dll", name);
  // Arguments are pushed last to first, as stdcall expects.
  for (size_t i = args.size(); i-- > 0;) r.push(args[i]);
  recomp::kit::call_indirect(r, kProc + 0x40, stub);
  return r.eax;
}

void set_script(Script script) {
  std::lock_guard lock(g_mu);
  g_script = std::move(script);
}

std::vector<Seen> take_seen() {
  std::lock_guard lock(g_mu);
  return std::exchange(g_seen, {});
}

}  // namespace user32_guest

namespace recomp {

namespace {

template <u32 Self>
u32 procedure(Ctx* c) {
  kit::Regs r(c);
  const user32_guest::Seen s{
      Self, r.ld32(c->fs_base + 0x24), r.ld32(r.esp + 4), r.ld32(r.esp + 8), r.ld32(r.esp + 12), r.ld32(r.esp + 16)};
  user32_guest::Inside inside(&r);
  const u32 result = user32_guest::answer(inside, s);
  r.eax = result;
  // Pops the four arguments, 16 bytes.
  return kit::ret(r, 16);
}

}  // namespace

extern const TableRow table[] = {
    {user32_guest::kProc, procedure<user32_guest::kProc>},
    {user32_guest::kOtherProc, procedure<user32_guest::kOtherProc>},
};
extern const u32 table_size = sizeof table / sizeof table[0];
// An array cannot have zero rows, so one empty row stands here with a size of 0.
extern const ResumeRow resume_table[1] = {{0, nullptr}};
extern const u32 resume_size = 0;

}  // namespace recomp
