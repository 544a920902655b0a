// Object lifetime through the default AddRef and Release, the registry lookups, the checked state helper and
// the default handler of a method without one.
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <thread>

#include "host/directx/com.h"
#include "host/directx/hresult.h"
#include "host/kernel32/k32_mem.h"
#include "tests/fixtures/stderr_lines.h"
#include "tests/host/directx/com_fixture.h"

namespace com_test {
namespace {

using qelt::host::com_iface;
using qelt::host::com_new;
using qelt::host::com_state;
using qelt::host::com_state_of;
using qelt::host::ComIface;
using qelt::host::ComMethod;

constexpr u32 kQueryInterface = 0, kAddRef = 1, kRelease = 2;

std::vector<ComMethod> unknown_methods() { return {{"QueryInterface", 2, {}}, {"AddRef", 0, {}}, {"Release", 0, {}}}; }

class ComObject : public ComTest {};

TEST_F(ComObject, ThirdReleaseDestroysOnce) {
  ComIface& iface = lasting_iface("ILifetime", unknown_methods());
  auto state = std::make_shared<int>(42);
  std::weak_ptr<int> watch = state;
  int destroyed = 0;
  const u32 obj = com_new(iface, std::move(state), [&destroyed] { destroyed++; });
  GuestCaller guest;
  const u32 riid = qelt::host::hp_alloc_default(16);
  std::memcpy(qelt::host::g_host->base + riid, qelt::host::kIidIUnknown.data(), 16);

  EXPECT_EQ(guest.call(obj, kQueryInterface, {riid, guest.word_at()}).eax, qelt::host::S_OK);
  EXPECT_EQ(guest.word(), obj);
  EXPECT_EQ(guest.call(obj, kAddRef).eax, 3u);
  EXPECT_EQ(guest.call(obj, kRelease).eax, 2u);
  EXPECT_EQ(guest.call(obj, kRelease).eax, 1u);
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(*static_cast<int*>(com_state(obj)), 42);
  EXPECT_EQ(com_iface(obj), &iface);

  const MethodCall last = guest.call(obj, kRelease);
  EXPECT_EQ(last.eax, 0u);
  EXPECT_EQ(last.esp_after, last.esp_before);
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(com_state(obj), nullptr);
  EXPECT_EQ(com_iface(obj), nullptr);
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(ld(obj), iface.vtbl());  // the block stays, still pointing at its vtable

  EXPECT_EQ(guest.call(obj, kRelease).eax, 0xFFFFFFFFu);
  EXPECT_EQ(ld(obj + 4), 0xFFFFFFFFu);
  EXPECT_EQ(destroyed, 1);
}

TEST_F(ComObject, LookupsKnowOnlyTheirObjects) {
  const u32 plain = qelt::host::hp_alloc_default(16);
  EXPECT_EQ(com_state(plain), nullptr);
  EXPECT_EQ(com_iface(plain), nullptr);
  ComIface& iface = lasting_iface("IEmptyState", unknown_methods());
  const u32 obj = com_new(iface, nullptr, {});
  EXPECT_EQ(com_state(obj), nullptr);
  EXPECT_EQ(com_iface(obj), &iface);
}

// Two interfaces of one name, as the fallback and the real DirectInput layer have.
TEST_F(ComObject, CheckedStateWantsTheVeryInterface) {
  ComIface& mine = lasting_iface("ISharedName", unknown_methods());
  ComIface& other = lasting_iface("ISharedName", unknown_methods());
  const u32 obj = com_new(mine, std::make_shared<int>(5), {});
  const u32 stranger = com_new(other, std::make_shared<double>(2.5), {});
  const u32 empty = com_new(mine, nullptr, {});

  ASSERT_NE(com_state_of<int>(obj, mine), nullptr);
  EXPECT_EQ(*com_state_of<int>(obj, mine), 5);
  EXPECT_EQ(com_state_of<int>(stranger, mine), nullptr);
  EXPECT_EQ(com_state_of<int>(obj, other), nullptr);
  EXPECT_EQ(com_state_of<int>(empty, mine), nullptr);
  EXPECT_EQ(com_state_of<int>(qelt::host::hp_alloc_default(16), mine), nullptr);

  // A handler that holds the state keeps it across a Release on the way.
  std::shared_ptr<int> held = com_state_of<int>(obj, mine);
  GuestCaller guest;
  EXPECT_EQ(guest.call(obj, kRelease).eax, 0u);
  EXPECT_EQ(com_state_of<int>(obj, mine), nullptr);
  EXPECT_EQ(*held, 5);
}

TEST_F(ComObject, UnimplementedMethodLogsOnce) {
  std::vector<ComMethod> methods = unknown_methods();
  methods.push_back({"Escape", 1, {}});
  ComIface& iface = lasting_iface("IDirectInputDevice8A", methods);
  const u32 obj = com_new(iface, nullptr, {});
  GuestCaller guest;
  std::vector<MethodCall> calls;
  // An argument no handler could read: the default reads none.
  const std::vector<std::string> lines = stderr_lines([&] {
    calls.push_back(guest.call(obj, 3, {0xFFFFFFF0}));
    calls.push_back(guest.call(obj, 3, {0}));
  });
  for (const MethodCall& call : calls) {
    EXPECT_EQ(call.eax, qelt::host::E_NOTIMPL);
    EXPECT_EQ(call.esp_after, call.esp_before);
  }
  EXPECT_EQ(lines, std::vector<std::string>{"[com] unimplemented IDirectInputDevice8A::Escape"});
}

// The callback waits, bounded, for another thread's lookup: held, g_cmu would fail the wait. The lookup's
// thread is joined only after the Release returned.
TEST_F(ComObject, DestroyCallbackRunsOutsideTheRegistryLock) {
  ComIface& iface = lasting_iface("IDestroyWaits", unknown_methods());
  const u32 neighbour = com_new(iface, std::make_shared<int>(9), {});
  std::thread lookup;
  bool looked_up = false;
  const u32 obj = com_new(iface, nullptr, [&] {
    std::promise<void*> found;
    std::future<void*> result = found.get_future();
    lookup = std::thread([neighbour, found = std::move(found)]() mutable { found.set_value(com_state(neighbour)); });
    looked_up = result.wait_for(std::chrono::seconds(5)) == std::future_status::ready && result.get() != nullptr;
  });
  GuestCaller guest;
  EXPECT_EQ(guest.call(obj, kRelease).eax, 0u);
  lookup.join();
  EXPECT_TRUE(looked_up);
}

}  // namespace
}  // namespace com_test
