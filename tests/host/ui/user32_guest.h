// Window procedures as hand-written translated code: each records what it gets, then lets the test's script
// answer, and the script may call user32 through its stubs from inside the procedure.
#pragma once
#include <functional>
#include <vector>

#include "recomp/rt.h"

namespace user32_guest {

using u32 = unsigned;

constexpr u32 kProc = 0x401000;       // the recording procedure
constexpr u32 kOtherProc = 0x401100;  // the same, recorded under its own address

// One message as a procedure saw it: the procedure, the running guest thread and the four arguments.
struct Seen {
  u32 proc, tid, hwnd, message, wParam, lParam;
  bool operator==(const Seen&) const = default;
};

// user32 calls made from inside a running procedure.
class Inside {
 public:
  explicit Inside(void* regs) : regs_(regs) {}
  u32 call(const char* name, const std::vector<u32>& args);

 private:
  void* regs_;  // the procedure's kit::Regs
};

// Answers a message, on the guest thread the procedure runs on; the default answers 1 to WM_NCCREATE and 0
// to the rest.
using Script = std::function<u32(Inside&, const Seen&)>;
void set_script(Script script);
// What the procedures saw since the last call, which clears it.
std::vector<Seen> take_seen();

}  // namespace user32_guest
