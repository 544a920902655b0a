// The test kit's enumeration callback, called from the host as enumerating methods call it.
#include "host/directx/com.h"
#include "recomp/guest_mem.h"
#include "tests/host/directx/com_fixture.h"

namespace com_test {
namespace {

using qelt::host::com_arg;
using qelt::host::ComMethod;

class ComKit : public ComTest {};

TEST_F(ComKit, CallbackRecordsAnswersAndPopsItsArguments) {
  for (u32 argc = 0; argc <= 4; argc++) {
    GuestCallback callback(argc, {5, 0});
    GuestCaller guest;
    recomp::Ctx* c = guest.thread().ctx;
    std::vector<std::vector<u32>> expected;
    for (u32 call = 0; call < 3; call++) {
      // The callback must bring ESP back here by itself, popping the return address and 4 * argc
      // bytes.
      const u32 esp = c->esp;
      std::vector<u32> args;
      // The values differ by call and position, as in 0x201 for the second argument of the third
      // call, so a misplaced record can't match.
      for (u32 i = 0; i < argc; i++) args.push_back(0x100 * call + i);
      for (u32 i = argc; i-- > 0;) recomp::push32(c, args[i]);
      // The sentinel stands as the return address, so the run ends when the callback returns to
      // it.
      recomp::push32(c, qelt::cpu::Thread::sentinel());
      const qelt::cpu::Result r = guest.thread().run(callback.address());
      EXPECT_EQ(r.kind, 0u);
      EXPECT_EQ(r.value, call == 0 ? 5u : 0u) << argc;  // the last answer holds for every later call
      EXPECT_EQ(c->esp, esp) << argc;
      expected.push_back(args);
    }
    EXPECT_EQ(callback.call_count(), 3u);
    EXPECT_EQ(callback.calls(), expected);
  }
}

// A method that enumerates items 1 to 5 through the callback (item, context) until it answers 0.
TEST_F(ComKit, EnumerationStopsAtTheCallbacksAnswer) {
  std::vector<ComMethod> methods = {{"QueryInterface", 2, {}}, {"AddRef", 0, {}}, {"Release", 0, {}}};
  methods.push_back({"EnumItems", 2, [](qelt::cpu::Thread& t, u32) {
                       // Index 1 is the first argument after `this`.
                       const u32 callback = com_arg(t, 1), context = com_arg(t, 2);
                       u32 item = 1;
                       for (; item <= 5; item++) {
                         const u32 args[] = {item, context};
                         // The callback runs nested, on the guest thread that is already inside
                         // EnumItems. Breaking out skips the increment, so a 0 at the third item
                         // returns 3, while a callback that never answers 0 would give 6.
                         if (t.call_n(callback, args, 2).value == 0) break;
                       }
                       return item;
                     }});
  const u32 obj = qelt::host::com_new(lasting_iface("IEnumerating", methods), nullptr, {});
  GuestCallback callback(2, {1, 1, 0});
  GuestCaller guest;
  const MethodCall call = guest.call(obj, 3, {callback.address(), 0xC0DE});
  EXPECT_EQ(call.eax, 3u);
  // Equal values show that the nested calls left the stack balanced and that EnumItems popped its
  // own 12 bytes.
  EXPECT_EQ(call.esp_after, call.esp_before);
  EXPECT_EQ(callback.calls(), (std::vector<std::vector<u32>>{{1, 0xC0DE}, {2, 0xC0DE}, {3, 0xC0DE}}));
}

}  // namespace
}  // namespace com_test
