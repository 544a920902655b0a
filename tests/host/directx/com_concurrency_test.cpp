// Guest COM objects used from several guest threads at once.
#include <atomic>
#include <latch>
#include <thread>
#include <vector>

#include "host/directx/com.h"
#include "host/directx/hresult.h"
#include "tests/fixtures/stderr_lines.h"
#include "tests/host/directx/com_fixture.h"

namespace com_test {
namespace {

using qelt::host::com_new;
using qelt::host::ComIface;
using qelt::host::ComMethod;

// These are vtable slots, and they must match the order of the rows in unknown_methods.
constexpr u32 kAddRef = 1, kRelease = 2;
constexpr int kThreads = 8;

// Empty handlers select the default implementations. The numbers count arguments without `this`.
std::vector<ComMethod> unknown_methods() { return {{"QueryInterface", 2, {}}, {"AddRef", 0, {}}, {"Release", 0, {}}}; }

// Runs body(i) on kThreads threads that start together.
template <class Body>
void on_threads(Body body) {
  // Nobody passes the latch until all kThreads threads have arrived, which makes their first calls
  // likely to overlap. The latch and body are captured by reference, so the joins must finish
  // before this function returns.
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; i++)
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      body(i);
    });
  for (std::thread& t : threads) t.join();
}

class ComConcurrency : public ComTest {};

// The creation reference is held throughout, so an AddRef must answer at least 2 and a Release at
// least 1, whatever the other threads do. After 800000 pairs the count word at obj + 4 must be
// back at 1; a lost update would leave another value or destroy the object.
TEST_F(ComConcurrency, AddRefReleasePairsKeepTheCountExact) {
  constexpr int kPairs = 100000;
  ComIface& iface = lasting_iface("IPairs", unknown_methods());
  std::atomic<int> destroyed{0};
  const u32 obj = com_new(iface, nullptr, [&destroyed] { destroyed++; });
  std::atomic<int> wrong{0};
  on_threads([&](int) {
    GuestCaller guest;
    for (int i = 0; i < kPairs; i++) {
      if (guest.call(obj, kAddRef).eax < 2) wrong++;
      if (guest.call(obj, kRelease).eax < 1) wrong++;
    }
  });
  EXPECT_EQ(ld(obj + 4), 1u);
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(destroyed.load(), 0);
}

TEST_F(ComConcurrency, FirstUsesBuildOneVtable) {
  for (int round = 0; round < 20; round++) {
    // Every round needs a new interface, because only the first com_new on one can race to build
    // its vtable.
    std::vector<ComMethod> methods = unknown_methods();
    methods.push_back({"Extra", 2, {}});
    ComIface& iface = lasting_iface("IFirstUse" + std::to_string(round), methods);
    size_t before;
    {
      std::lock_guard lock(qelt::host::g_host->mu);
      before = qelt::host::g_host->imports.size();
    }
    u32 objects[kThreads];
    on_threads([&](int i) { objects[i] = com_new(iface, nullptr, {}); });
    for (u32 obj : objects) EXPECT_EQ(ld(obj), iface.vtbl()) << round;
    std::lock_guard lock(qelt::host::g_host->mu);
    // One build registers four stubs, one per method. A second build by a racing thread would add
    // more, even if the objects ended up sharing a vtable.
    EXPECT_EQ(qelt::host::g_host->imports.size(), before + methods.size()) << round;
  }
}

TEST_F(ComConcurrency, UnimplementedCallsLogOneLine) {
  std::vector<ComMethod> methods = unknown_methods();
  methods.push_back({"Poll", 0, {}});
  ComIface& iface = lasting_iface("IConcurrentPoll", methods);
  const u32 obj = com_new(iface, nullptr, {});
  std::atomic<int> wrong{0};
  const std::vector<std::string> lines = stderr_lines([&] {
    on_threads([&](int) {
      GuestCaller guest;
      // All 8 threads make 200 calls each, 1600 in total, yet a single line may be logged.
      for (int i = 0; i < 200; i++)
        if (guest.call(obj, 3).eax != qelt::host::E_NOTIMPL) wrong++;
    });
  });
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(lines, std::vector<std::string>{"[com] unimplemented IConcurrentPoll::Poll"});
}

}  // namespace
}  // namespace com_test
