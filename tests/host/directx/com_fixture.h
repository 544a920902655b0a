// The process's one Host for the DirectX tests, guest threads that call COM methods through the translated
// method caller, the translated enumeration callback, and what the host registered for a stub.
#pragma once
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "cpu/thread.h"
#include "host/core.h"
#include "host/directx/com.h"
#include "tests/host/directx/com_guest.h"

namespace com_test {

// Interfaces and their vtables live as long as the process, as do the guest heaps: every DirectX test of a
// process runs on one Host with its process heap and the callback's data page.
void ensure_host();

class ComTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { ensure_host(); }
};

struct MethodCall {
  u32 eax;
  u32 esp_before;  // before the arguments were pushed
  u32 esp_after;   // after the method returned
};

// A guest thread on the calling host thread.
class GuestCaller {
 public:
  GuestCaller();

  // Calls vtable slot `slot` of obj with args (the first pushed last), then `this`.
  MethodCall call(u32 obj, u32 slot, std::initializer_list<u32> args = {});
  // The same with a caller that pushes `args` whatever the method takes.
  MethodCall call(u32 obj, u32 slot, const std::vector<u32>& args);
  // A guest word the handlers may write through (an out pointer) and its value.
  u32 word_at() const { return scratch_; }
  u32 word() const;
  void set_word(u32 value) const;

  qelt::cpu::Thread& thread() { return t_; }

 private:
  qelt::cpu::Thread t_;
  u32 block_;
  u32 scratch_;
};

// The one enumeration callback of the process; a new GuestCallback starts it afresh.
class GuestCallback {
 public:
  // A callback of argc stdcall arguments answering answers[i] at call i and the last answer after them.
  explicit GuestCallback(u32 argc, std::vector<u32> answers = {1});

  u32 address() const { return kCallback; }
  // The arguments of each call so far (of the first callback_data::kMaxCalls calls).
  std::vector<std::vector<u32>> calls() const;
  u32 call_count() const;

 private:
  u32 argc_;
};

// An interface that lives until the process ends, as the users' interfaces do.
qelt::host::ComIface& lasting_iface(std::string name, std::vector<qelt::host::ComMethod> methods,
                                    std::vector<qelt::host::Iid> iids = {});

// Guest words.
u32 ld(u32 addr);
void st(u32 addr, u32 value);
// The stdcall argument bytes the bridge pops for the host stub at `stub`.
u32 stub_argbytes(u32 stub);
// The label of the host function at `stub`, as thread dumps print it.
std::string stub_label(u32 stub);

}  // namespace com_test
