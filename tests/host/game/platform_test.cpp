// The platform seam: hook dispatch, calls into the game, Lua host functions through the fake guest Lua, and the
// host facts.
#include "host/game/platform.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "cpu/thread.h"
#include "host/core.h"
#include "host/kernel32/k32_mem.h"
#include "host/ui/key_state.h"
#include "recomp/guest_mem.h"
#include "tests/host/game/fake_lua.h"
#include "tests/host/game/platform_guest.h"

namespace {

using namespace platform_test;
namespace platform = qelt::host::platform;
using platform::Call;

// The fake Lua state gets a 64 KB block of its own, clear of the result words at 0x600000, so a
// test can check both without one overwriting the other.
constexpr u32 kLuaState = 0x700000;

class PlatformTest : public testing::Test {
 protected:
  // The order matters: init_k32_mem takes no argument, so g_host is set before it; both guest
  // blocks are mapped before anything writes to them; and the fake Lua state comes last, because
  // ctx() reads through thread_.
  PlatformTest() : host_(std::make_unique<qelt::host::Host>()) {
    qelt::host::g_host = host_.get();
    qelt::host::init_k32_mem();
    host_->valloc(0x600000, 0x10000, true, 0x10000);
    host_->valloc(kLuaState, 0x10000, true, 0x10000);
    thread_ = std::make_unique<qelt::cpu::Thread>(*host_, 0x10000);
    fake_lua::init_state(ctx(), kLuaState);
  }
  // The handlers capture locals of the test body by reference, so they leave the process-wide hook
  // table before the next test. The thread goes while the host it was built on still exists.
  ~PlatformTest() override {
    recomp::hooks().clear();
    thread_.reset();
    qelt::host::g_host = nullptr;
  }

  recomp::Ctx* ctx() { return thread_->ctx; }
  u32 ld(u32 a) { return recomp::ld32(ctx(), a); }
  qelt::cpu::Result run(u32 eip, std::initializer_list<u32> args = {}) {
    const std::vector<u32> words(args);
    return thread_->call_n(eip, words.data(), words.size());
  }
  // lua_pcall of the function and arguments on the fake's stack, keeping every result.
  void pcall(u32 nargs) {
    // The -1 asks lua_pcall for all results and the last 0 means no error handler. A failed ASSERT
    // here returns only from this helper; the test body carries on.
    const qelt::cpu::Result r = run(platform::kLuaPcall, {kLuaState, nargs, u32(-1), 0});
    ASSERT_EQ(r.kind, 0u);
    ASSERT_EQ(r.value, 0u);
  }

  // Declared before thread_, and so destroyed after it: the thread is built on a reference to this
  // host.
  std::unique_ptr<qelt::host::Host> host_;
  std::unique_ptr<qelt::cpu::Thread> thread_;
};

// The slots are process-wide and never freed: one test walks through them all.
TEST_F(PlatformTest, HookSlotsDispatchAndRunOut) {
  // A handler in place of a stdcall function with 12 argument bytes returns to the caller with ESP raised by 16.
  platform::hook(platform::GameFn(kHooked), [&](Call& call) -> u32 {
    // At entry ESP points at the return address and the arguments follow at +4, +8 and +12. The
    // caller pushes 3, 2, 1, so the first argument reads 1 and the last 3.
    EXPECT_EQ(ld(call.esp), kHookCaller + 0x10);
    EXPECT_EQ(ld(call.esp + 4), 1u);
    EXPECT_EQ(ld(call.esp + 12), 3u);
    return 0x77;
  }, 12);
  ASSERT_EQ(run(kHookCaller).kind, 0u);
  // Three pushes and the call lower ESP by 16, so the two recorded values agree only if the
  // dispatcher removed the return address and all 12 argument bytes.
  EXPECT_EQ(ld(kEspAfter), ld(kEspBefore));
  EXPECT_EQ(ld(kEaxAfter), 0x77u);
  EXPECT_EQ(ld(kBodyRan), 0u);

  // Hooked again: a new slot, the new handler wins; with run_orig the body's continuation is taken.
  platform::hook(platform::GameFn(kHooked), [&](Call& call) -> u32 {
    const u32 entry_esp = call.esp;
    const u32 body_eax = call.run_orig(call.orig);
    EXPECT_EQ(body_eax, 6u);
    // The body ends in RET 12, yet call.esp has to be the entry value again: the handler still
    // reads its arguments there, and the return to the caller starts from it.
    EXPECT_EQ(call.esp, entry_esp);
    EXPECT_EQ(ld(call.esp + 8), 2u);  // the arguments can still be read
    return body_eax + 100;
  }, 12);
  ASSERT_EQ(run(kHookCaller).kind, 0u);
  EXPECT_EQ(ld(kEspAfter), ld(kEspBefore));
  // The body gives 1 + 2 + 3 = 6 and the handler adds 100. The run count of 1 shows that the body
  // ran for this call only, not for the first one.
  EXPECT_EQ(ld(kEaxAfter), 106u);
  EXPECT_EQ(ld(kBodyRan), 1u);

  // Six more functions use up the slots: kHooked has taken two, which makes eight. The table holds
  // only seven entries, since both hooks of kHooked share one key.
  for (u32 fn = 0x510000; fn < 0x510006; fn++) platform::hook(platform::GameFn(fn), [](Call&) { return 0u; }, 0);
  ASSERT_EQ(recomp::hooks().size(), 7u);
  testing::internal::CaptureStderr();
  platform::hook(platform::GameFn(0x520000), [](Call&) { return 0u; }, 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[platform] no hook slot left for 0x520000\n");
  EXPECT_EQ(recomp::hooks().count(0x520000), 0u);
  EXPECT_EQ(recomp::hooks().size(), 7u);
}

TEST_F(PlatformTest, LuaHostFunctionsReadArgumentsAndPushResults) {
  std::string text;
  int integer = 0;
  bool boolean = false;
  // The start value -1 can't come from a boolean, so a 1.0 later on must have been read by the
  // handler.
  double number = 0, flag = -1;
  const u32 stub = platform::lua_function("Host.Echo", [&](platform::LuaState L) {
    text = platform::lua_text(L, 1);
    integer = platform::lua_integer(L, 2);
    boolean = platform::lua_boolean(L, 3);
    number = platform::lua_number(L, 4);
    flag = platform::lua_number(L, 3);
    EXPECT_EQ(platform::lua_type(L, 1), fake_lua::kString);
    platform::lua_push_text(L, "got " + text);
    platform::lua_push_number(L, number * 2);
    // The returned number tells Lua how many of the pushed values are results, here the text and
    // the doubled number.
    return 2;
  });
  EXPECT_EQ(stub, host_->import_stub("durezave", "Host.Echo"));

  // lua_pcall expects the function below its arguments, so the stub is pushed first and the four
  // arguments after it, in order.
  fake_lua::push(ctx(), kLuaState, {fake_lua::kFunction, stub});
  fake_lua::push_string(ctx(), kLuaState, "hello");
  fake_lua::push_number(ctx(), kLuaState, 42);
  fake_lua::push(ctx(), kLuaState, {fake_lua::kBoolean, 1});
  fake_lua::push_number(ctx(), kLuaState, 2.25);
  pcall(4);

  EXPECT_EQ(text, "hello");
  EXPECT_EQ(integer, 42);
  EXPECT_TRUE(boolean);
  EXPECT_EQ(number, 2.25);
  EXPECT_EQ(flag, 1.0);  // a boolean counts as its 32-bit value
  // The call takes the function and its four arguments off the stack, which leaves the two results
  // at indexes 1 and 2.
  ASSERT_EQ(fake_lua::top(ctx(), kLuaState), 2);
  EXPECT_EQ(fake_lua::text(ctx(), fake_lua::at(ctx(), kLuaState, 1)), "got hello");
  EXPECT_EQ(fake_lua::as_double(fake_lua::at(ctx(), kLuaState, 2)), 4.5);
  EXPECT_EQ(platform::g_lua_caller_thread, nullptr);
}

TEST_F(PlatformTest, CallsBackIntoTheGameFromALuaHostFunction) {
  qelt::cpu::Thread* const t = thread_.get();
  int levels = 0;
  // kCallsInner calls through this word, so the stub's address must be stored before the outer
  // function runs.
  recomp::st32(ctx(), kInnerStub, platform::lua_function("Host.Inner", [&](platform::LuaState) {
    EXPECT_TRUE(platform::can_call());
    EXPECT_EQ(platform::g_lua_caller_thread, t);
    levels++;
    return 0;
  }));
  u32 ecx_seen = 0;
  const u32 outer = platform::lua_function("Host.Outer", [&](platform::LuaState L) {
    EXPECT_TRUE(platform::can_call());
    platform::call(platform::GameFn(kCallsInner), {L});
    // The inner host function has returned by now. Its exit must put back the thread that was set
    // before it, not clear it, or the next call from this level would be refused.
    EXPECT_EQ(platform::g_lua_caller_thread, t);
    // The guest code returns ECX, so getting 0x1234 back shows that call_this passes its object
    // pointer in that register.
    ecx_seen = platform::call_this(platform::GameFn(kReturnsEcx), 0x1234, {});
    levels++;
    return 0;
  });
  fake_lua::push(ctx(), kLuaState, {fake_lua::kFunction, outer});
  pcall(0);
  EXPECT_EQ(levels, 2);
  EXPECT_EQ(ecx_seen, 0x1234u);
  EXPECT_EQ(platform::g_lua_caller_thread, nullptr);
}

TEST_F(PlatformTest, NoCallsFromAPlainHostThread) {
  // Both start values are the opposite of what is expected, so the checks can't pass unless the
  // thread has written them.
  bool can = true;
  u32 result = 1;
  std::string log;
  std::thread([&] {
    can = platform::can_call();
    testing::internal::CaptureStderr();
    result = platform::call(platform::GameFn(kReturnsEcx), {});
    log = testing::internal::GetCapturedStderr();
  }).join();
  EXPECT_FALSE(can);
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(log, "[platform] call of 0x403000 outside a guest thread\n");
}

TEST_F(PlatformTest, HostFacts) {
  qelt::host::ui::key_state[1] = 1;
  qelt::host::ui::key_state[255] = 1;
  // The pressed keys are the first nonzero code and the last valid one. Codes 256 and -1 lie
  // outside the table and must read as not pressed.
  const std::pair<int, bool> keys[] = {{0, false}, {1, true}, {2, false}, {255, true}, {256, false}, {-1, false}};
  for (auto [vk, down] : keys) EXPECT_EQ(platform::key_down(vk), down) << vk;
  // The key table is global and the fixture doesn't restore it, so the keys are released by hand.
  qelt::host::ui::key_state[1] = 0;
  qelt::host::ui::key_state[255] = 0;

  EXPECT_EQ(platform::option_get("NoSuchOption"), 0);
  host_->config.save_dir = "/saves";
  host_->config.patch_dir = "/patches";
  EXPECT_EQ(platform::store_dir(), "/saves/store");
  EXPECT_EQ(platform::patch_dir(), "/patches");
  EXPECT_EQ(platform::name(), "macos");

  const u32 copy = platform::strdup("abc");
  // strdup gives a guest address; mem turns it into a host pointer that can be read as a C string.
  EXPECT_STREQ(reinterpret_cast<const char*>(platform::mem(copy)), "abc");
  platform::free(copy);
  platform::free(0);
  const u32 block = platform::alloc(64);
  EXPECT_NE(block, 0u);
  // The last of the 64 bytes is read to show that the block is zeroed up to its end.
  EXPECT_EQ(platform::mem(block)[63], 0);
  platform::free(block);
}

}  // namespace
