/*
 * Implements the bridge for host stubs and the helpers that turn a thrown Error or Resume into a
 * value a test can compare.
 */
#include "tests/recomp/guest_fixture.h"

#include <cstdio>

namespace recomp::test {

u32 TestBridge::enter(Ctx* c, u32 target) {
  targets.push_back(target);
  ebx_seen = c->ebx;
  if (!in_stub_area(target)) {
    char msg[64];
    std::snprintf(msg, sizeof msg, "bridge: no code for %08x", target);
    throw Error(msg);
  }
  c->eax = target;
  const u32 ret = ld32(c, c->esp);
  // Pops the return address and 8 argument bytes, 12 in all, as RET 8 would.
  c->esp += 4 + 8;
  return ret;
}

std::string error_of(const std::function<void()>& run) {
  try {
    run();
  } catch (const Error& e) {
    return e.what();
  }
  return "";
}

Resume resume_of(const std::function<void()>& run) {
  try {
    run();
  } catch (const Resume& r) {
    return r;
  }
  ADD_FAILURE() << "no Resume thrown";
  return {};
}

}  // namespace recomp::test
