// The Direct3D 9 guest objects over small renderer objects that count their references, their vtables
// against the SDK header, the failure wrapper, the lock rule and the binding's start-up.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <latch>
#include <set>
#include <thread>
#include <vector>

#include "d3d9metal/d3d9_stubs.h"
#include "d3d9metal/host_memory.h"
#include "host/core.h"
#include "host/directx/d3d9_guest.h"
#include "host/kernel32/k32_mem.h"
#include "tests/host/directx/com_fixture.h"
#include "tests/host/directx/d3d9_counted.h"
#include "tests/host/directx/sdk_headers.h"

namespace {

namespace host = qelt::host;
using namespace d3d9metal;
using com_test::ld;

using d3d9_test::Counted;
using Texture = Counted<Stub_IDirect3DTexture9>;
using Surface = Counted<Stub_IDirect3DSurface9>;
using Query = Counted<Stub_IDirect3DQuery9>;
using D3d = Counted<Stub_IDirect3D9>;

// Every COM vtable begins with the three IUnknown methods in this order, so these slots fit any
// interface here.
constexpr u32 kQueryInterface = 0, kAddRef = 1, kRelease = 2;
constexpr u32 kInvalidCall = 0x8876086C;

// Test handlers on IDirect3DQuery9, entered before the interface is first built.
std::atomic<int> g_handler_calls{0};
void enter_test_handlers() {
  // The static's initialiser runs once per process, although SetUp calls this function before
  // every test.
  static const bool entered = [] {
    host::g_handlers["IDirect3DQuery9::Issue"] = [](qelt::cpu::Thread&, u32) -> u32 {
      ++g_handler_calls;
      return 0x88760868;  // fails always
    };
    host::g_handlers["IDirect3DQuery9::GetData"] = [](qelt::cpu::Thread&, u32) -> u32 { return 0x8876017C; };
    // The same top bit marks a failure in an HRESULT, but this method returns a size, so the value
    // tests that the wrapper hands it on untouched.
    host::g_handlers["IDirect3DQuery9::GetDataSize"] = [](qelt::cpu::Thread&, u32) -> u32 { return 0x80000010; };
    return true;
  }();
  (void)entered;
}

class D3d9Guest : public com_test::ComTest {
 protected:
  void SetUp() override { enter_test_handlers(); }
  u32 call(u32 obj, u32 slot, std::initializer_list<u32> args = {}) { return guest_.call(obj, slot, args).eax; }
  static u32 count_of(u32 obj) { return ld(obj + host::WrappedObject::kCount); }
  // Copies an IID to the guest heap, because QueryInterface takes a guest address. The test
  // doesn't free the block.
  static u32 iid(const host::Iid& id) {
    const u32 at = qelt::host::hp_alloc_default(16);
    std::memcpy(host::guest(at), id.data(), 16);
    return at;
  }
  com_test::GuestCaller guest_;
};

// Splits at newlines and drops whatever follows the last one, so "a\nb" gives only "a". Messages
// must end in a newline to be counted.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) lines.push_back(text.substr(at, nl - at));
  return lines;
}

// Compares names, argument counts and order for each interface. Order matters because a method's
// index in the table is its vtable slot. The total catches an interface missing from the table,
// which the loop alone would not notice.
TEST_F(D3d9Guest, TableMatchesTheSdkHeader) {
  u32 total = 0;
  for (const host::IfaceDesc& desc : host::tab) {
    std::vector<com_test::SdkMethod> ours;
    for (u32 i = 0; i < desc.count; ++i) ours.push_back({desc.methods[i].name, int(desc.methods[i].argc)});
    EXPECT_EQ(ours, com_test::sdk_methods("d3d9.h", desc.name)) << desc.name;
    total += desc.count;
  }
  EXPECT_EQ(total, 297u);
}

// Each wrap takes over one renderer reference. The first wrap keeps it; the second finds the
// existing block, raises the guest count to 2 and gives the extra one back, so the renderer count
// goes 1, 2, 1. However many guest references exist, the block holds a single renderer reference,
// which the last Release drops.
TEST_F(D3d9Guest, OneGuestObjectPerRendererObjectAndTheSurplusGivenBack) {
  Surface back;
  const u32 first = host::wrap(&back, "IDirect3DSurface9", 0);
  back.AddRef();  // the renderer's second hand-out
  EXPECT_EQ(host::wrap(&back, "IDirect3DSurface9", 0), first);
  EXPECT_EQ(count_of(first), 2u);
  EXPECT_EQ(back.count.load(), 1u);
  EXPECT_EQ(call(first, kRelease), 1u);
  EXPECT_EQ(call(first, kRelease), 0u);
  EXPECT_EQ(back.destroyed.load(), 1);
  EXPECT_EQ(host::wrap(nullptr, "IDirect3DSurface9", 0), 0u);
}

// The third argument of wrap names the guest object that owns the count. Wrapping the level adds
// one to the texture's count, making 2, and AddRef or Release on the level then moves that same
// number. Both objects must end together when it reaches 0, whichever of them receives the last
// call.
TEST_F(D3d9Guest, ALevelSurfaceCountsOnItsTextureInBothReleaseOrders) {
  for (const bool surface_first : {true, false}) {
    Texture tex;
    Surface level;
    const u32 t = host::wrap(&tex, "IDirect3DTexture9", 0);
    const u32 s = host::wrap(&level, "IDirect3DSurface9", t);
    EXPECT_EQ(count_of(t), 2u);
    EXPECT_EQ(call(s, kAddRef), 3u) << "AddRef on the level answers the texture's count";
    EXPECT_EQ(call(s, kRelease), 2u);
    if (surface_first) {
      EXPECT_EQ(call(s, kRelease), 1u);
      EXPECT_EQ(level.destroyed.load(), 0) << "the surface lives with its texture";
      EXPECT_EQ(call(t, kRelease), 0u);
    } else {
      EXPECT_EQ(call(t, kRelease), 1u);
      EXPECT_EQ(call(s, kRelease), 0u) << "the last reference, taken through the level";
    }
    EXPECT_EQ(tex.destroyed.load(), 1);
    EXPECT_EQ(level.destroyed.load(), 1);
    EXPECT_EQ(tex.count.load(), 0u);
    EXPECT_EQ(level.count.load(), 0u);
    EXPECT_EQ(host::unwrap(t), nullptr) << "the freed blocks are zeroed";
    EXPECT_EQ(host::unwrap(s), nullptr);
  }
}

// Asks each interface for five IIDs and checks the answer, the out pointer and the count. A
// texture answers four of them, so its count goes from 1 to 5; IDirect3D9 answers IUnknown and
// itself, giving 3. An interface absent from the own list must refuse even its own IID.
TEST_F(D3d9Guest, QueryInterfaceOfEveryInterface) {
  const host::Iid unknown = host::kIidIUnknown;
  const host::Iid resource = host::make_iid(0x05EEC05D, 0x8F7D, 0x4362, {0xB9, 0x99, 0xD1, 0xBA, 0xF3, 0x57, 0xC7, 0x04});
  const host::Iid base_texture =
      host::make_iid(0x580CA87E, 0x1D3C, 0x4D54, {0x99, 0x1D, 0xB7, 0xD3, 0xE3, 0xC2, 0x98, 0xCE});
  const std::set<std::string> own{"IDirect3D9", "IDirect3DDevice9", "IDirect3DSurface9", "IDirect3DTexture9",
                                  "IDirect3DCubeTexture9", "IDirect3DVolumeTexture9", "IDirect3DVertexBuffer9",
                                  "IDirect3DIndexBuffer9", "IDirect3DQuery9"};
  const std::set<std::string> resources{"IDirect3DTexture9", "IDirect3DCubeTexture9", "IDirect3DVolumeTexture9",
                                        "IDirect3DSurface9", "IDirect3DVertexBuffer9", "IDirect3DIndexBuffer9"};
  const u32 out = guest_.word_at();
  for (const host::IfaceDesc& desc : host::tab) {
    // One renderer type can sit behind every interface name because the test calls only
    // QueryInterface and Release on it.
    Query object;
    const u32 obj = host::wrap(&object, desc.name, 0);
    // The refused IID must differ from the object's own, so IDirect3D9 is asked for the second
    // table entry and the others for the first.
    const host::Iid& another = std::string(desc.name) == "IDirect3D9" ? *host::tab[1].iid : *host::tab[0].iid;
    const struct {
      const host::Iid* id;
      bool answered;
    } asks[] = {{&unknown, true},
                {desc.iid, own.count(desc.name) == 1},
                {&resource, resources.count(desc.name) == 1},
                {&base_texture, resources.count(desc.name) == 1},
                {&another, false}};
    u32 expected_count = 1;
    for (const auto& ask : asks) {
      // The filler shows whether the call wrote the out pointer: a refusal must store 0 there, not
      // leave the old value.
      guest_.set_word(0xDDDDDDDD);
      const u32 hr = call(obj, kQueryInterface, {iid(*ask.id), out});
      EXPECT_EQ(hr, ask.answered ? 0u : 0x80004002u) << desc.name;
      EXPECT_EQ(guest_.word(), ask.answered ? obj : 0u) << desc.name;
      expected_count += ask.answered;
    }
    // Expected_count isn't raised here, so the next check also proves that this failure takes no
    // reference.
    EXPECT_EQ(call(obj, kQueryInterface, {0, out}), 0x80004003u) << "a null IID";
    EXPECT_EQ(count_of(obj), expected_count) << desc.name;
    for (u32 i = 0; i < expected_count; ++i) call(obj, kRelease);
    EXPECT_EQ(object.destroyed.load(), 1) << desc.name;
  }
}

// The threads race to wrap one object. Whichever makes the block keeps one renderer reference, and
// the other seven wraps must each give theirs back, taking the renderer count from 8 to 1 while
// the guest count reaches 8.
TEST_F(D3d9Guest, WrapFromEightThreadsMakesOneBlockWithTheExactCount) {
  Query object;
  object.count = 8;  // one reference handed over by each thread
  std::vector<u32> seen(8);
  std::vector<std::thread> threads;
  // Each thread writes its own element, and the vector isn't resized while they run, so the
  // captured references stay valid without a lock.
  for (u32& s : seen) threads.emplace_back([&s, &object] { s = host::wrap(&object, "IDirect3DQuery9", 0); });
  for (std::thread& t : threads) t.join();
  for (const u32 s : seen) EXPECT_EQ(s, seen[0]);
  EXPECT_EQ(count_of(seen[0]), 8u);
  EXPECT_EQ(object.count.load(), 1u);
  for (int i = 0; i < 8; ++i) call(seen[0], kRelease);
  EXPECT_EQ(object.destroyed.load(), 1);
}

// Holds a final Release between its decrement and the maps' lock until the test lets it go on.
struct HeldRelease {
  static inline std::latch* paused = nullptr;
  static inline std::latch* resume = nullptr;
  // Runs on the releasing thread. It first reports that the count has dropped, then blocks, so the
  // test can act inside that gap. Both latch pointers must be set before the hook is installed.
  static void hook(u32) {
    paused->count_down();
    resume->wait();
  }
};

// Forces the interleaving where the guest count has reached 0 but the block is still in the maps.
// A wrap at that moment must not revive the dying block, and the dying block's clean-up must not
// remove the entry of its successor.
TEST_F(D3d9Guest, AWrapDuringAFinalReleaseMakesANewBlock) {
  Query object;
  const u32 dying = host::wrap(&object, "IDirect3DQuery9", 0);
  std::latch paused(1), resume(1);
  HeldRelease::paused = &paused;
  HeldRelease::resume = &resume;
  host::g_final_release_hook = HeldRelease::hook;
  u32 released = 1;
  // The releasing thread uses a guest caller of its own, because guest_ belongs to the test's
  // thread.
  std::thread releaser([&] { released = com_test::GuestCaller().call(dying, kRelease).eax; });
  paused.wait();
  object.AddRef();  // the renderer's hand-out to the wrap below
  const u32 fresh = host::wrap(&object, "IDirect3DQuery9", 0);
  resume.count_down();
  releaser.join();
  // Cleared only after the join, when no thread can be inside the hook, and before the latches it
  // points to go out of scope.
  host::g_final_release_hook = nullptr;

  EXPECT_EQ(released, 0u);
  EXPECT_NE(fresh, dying);
  EXPECT_EQ(host::unwrap(fresh), &object) << "the new block lives on";
  EXPECT_EQ(count_of(fresh), 1u);
  EXPECT_EQ(host::unwrap(dying), nullptr) << "the dying block is freed";
  EXPECT_EQ(object.count.load(), 1u) << "the dying block gave back its own reference";
  // This extra reference is handed to the next wrap. Finding the fresh block, that wrap raises its
  // count to 2, which is why the two releases below answer 1 and then 0.
  object.AddRef();
  EXPECT_EQ(host::wrap(&object, "IDirect3DQuery9", 0), fresh) << "the new block's entry stays";
  EXPECT_EQ(call(fresh, kRelease), 1u);
  EXPECT_EQ(call(fresh, kRelease), 0u);
  EXPECT_EQ(object.destroyed.load(), 1);
}

// Covers two duties of the method wrapper: limiting failure messages for each method separately,
// and refusing a call when the block no longer has a renderer object.
TEST_F(D3d9Guest, FailuresLoggedThreeTimesPerKeyAndACallThroughAFreedBlockRefused) {
  Query object;
  const u32 q = host::wrap(&object, "IDirect3DQuery9", 0);
  constexpr u32 kIssue = 6, kGetDataSize = 5, kGetData = 7;
  testing::internal::CaptureStderr();
  // The message prints five argument words, so five are passed here to fix the whole line.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(call(q, kIssue, {0x11, 0x22, 0x33, 0x44, 0x55}), 0x88760868u);
  for (int i = 0; i < 4; ++i) {
    const com_test::MethodCall c = guest_.call(q, kGetData, {1, 2, 3});
    EXPECT_EQ(c.eax, 0x8876017Cu);
    EXPECT_EQ(c.esp_after, c.esp_before) << "the slot pops the three arguments";
  }
  EXPECT_EQ(call(q, kGetDataSize), 0x80000010u) << "a count with the top bit set passes unchanged";
  const std::vector<std::string> lines = lines_of(testing::internal::GetCapturedStderr());
  // Four failures of Issue and four of GetData are cut to three lines each, and the single
  // GetDataSize adds one, making 7.
  ASSERT_EQ(lines.size(), 7u);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(lines[i], "[d3d9] IDirect3DQuery9::Issue failed: 88760868 (args 11 22 33 44 55)");
  // Only three arguments were passed, so the words printed after them aren't known and just the
  // start of the line is compared.
  for (int i = 3; i < 6; ++i) EXPECT_EQ(lines[i].rfind("[d3d9] IDirect3DQuery9::GetData failed: 8876017c (args 1 2 3 ", 0), 0u);
  EXPECT_EQ(lines[6].rfind("[d3d9] IDirect3DQuery9::GetDataSize failed: 80000010", 0), 0u);

  // Read before the Release, which zeroes the block; afterwards the vtable address would be lost.
  const u32 vtable = ld(q);
  EXPECT_EQ(call(q, kRelease), 0u);
  com_test::st(q, vtable);  // a stale block whose words the heap left alone but the renderer pointer
  const int before = g_handler_calls.load();
  testing::internal::CaptureStderr();
  EXPECT_EQ(call(q, kIssue, {0}), kInvalidCall);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_handler_calls.load(), before) << "no renderer call through a freed block";
  EXPECT_EQ(object.destroyed.load(), 1);
}

// A lock's result passes through one check: a failure is returned as it is, a pointer into guest
// memory is written as a guest address, and any other pointer turns success into an invalid call
// with nothing written.
TEST_F(D3d9Guest, TheLockRule) {
  u32 written = 0;
  const auto write = [&](u32 bits) { written = bits; };
  // One less than the invalid-call code, so a failure passed through can't be mistaken for the
  // check's own refusal.
  EXPECT_EQ(host::lock_result(D3DERR_INVALIDCALL - 1, host::guest(0x1000), "Texture::LockRect", write),
            u32(D3DERR_INVALIDCALL - 1));
  EXPECT_EQ(written, 0u) << "a failed lock writes nothing";
  EXPECT_EQ(host::lock_result(D3D_OK, host::guest(0x12340), "Texture::LockRect", write), 0u);
  EXPECT_EQ(written, 0x12340u);
  written = 0;
  // A local variable lives on the host stack, which gives a valid pointer that isn't in guest
  // memory.
  int outside = 0;
  testing::internal::CaptureStderr();
  for (const char* what : {"Texture::LockRect", "Surface::LockRect", "VertexBuffer::Lock", "IndexBuffer::Lock",
                           "CubeTexture::LockRect", "VolumeTexture::LockBox"})
    EXPECT_EQ(host::lock_result(D3D_OK, &outside, what, write), kInvalidCall) << what;
  const std::vector<std::string> lines = lines_of(testing::internal::GetCapturedStderr());
  EXPECT_EQ(written, 0u);
  // Six different names fail once each, yet five lines appear, so the limit is shared by all locks
  // and not kept per name.
  ASSERT_EQ(lines.size(), 5u) << "the sixth message is silent";
  EXPECT_EQ(lines[0], "[d3d9] Texture::LockRect returned a pointer outside guest memory (renderer allocator hook missing)");
}

// Slot 3 has no handler. Both calls must get the not-implemented code, while the message appears
// for the first one only.
TEST_F(D3d9Guest, AnUnhandledSlotAnswersNotImplementedOnce) {
  D3d d3d;
  const u32 obj = host::wrap(&d3d, "IDirect3D9", 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(call(obj, 3, {0}), 0x80004001u);
  EXPECT_EQ(call(obj, 3, {0}), 0x80004001u);
  EXPECT_EQ(lines_of(testing::internal::GetCapturedStderr()),
            std::vector<std::string>{"[com] unimplemented IDirect3D9::RegisterSoftwareDevice"});
  call(obj, kRelease);
}

TEST_F(D3d9Guest, AnUnknownInterfaceNameAborts) {
  Query object;
  // The death test runs the call in a child process, so the abort doesn't end the run. The
  // brackets are escaped because the expected text is a regular expression.
  EXPECT_DEATH(host::wrap(&object, "IDirect3DNothing9", 0), "\\[d3d9\\] unknown iface IDirect3DNothing9");
}

// Checks what start-up puts in place: the renderer's allocator working on guest memory, the
// d3d9.dll exports and the statistics line.
TEST_F(D3d9Guest, StartUp) {
  host::init_d3d9_guest();
  // A request for 16 still gives page alignment of 4096, while a larger request such as 65536 is
  // met exactly.
  for (const auto& [alignment, expected] : {std::pair<size_t, u32>{16, 4096}, {65536, 65536}}) {
    void* p = HostAlloc(100, alignment);
    ASSERT_TRUE(host::in_guest_memory(p));
    EXPECT_EQ(host::guest_address_of(p) % expected, 0u) << alignment;
    HostFree(p);
  }
  int outside = 0;
  // Two pages are needed so that an address 4096 bytes in is still guest memory but not the start
  // of the region.
  void* inner = HostAlloc(8192, 16);
  testing::internal::CaptureStderr();
  for (int i = 0; i < 6; ++i) HostFree(&outside);
  for (int i = 0; i < 6; ++i) HostFree(static_cast<u8*>(inner) + 4096);
  const std::vector<std::string> lines = lines_of(testing::internal::GetCapturedStderr());
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[0].rfind("[d3d9] allocator free() of a non-guest pointer ", 0), 0u);
  char base[64];
  std::snprintf(base, sizeof base, "[d3d9] allocator free() of %08x: not a region base",
                host::guest_address_of(inner) + 4096);
  EXPECT_EQ(lines[5], base);
  u32 region = 0, size = 0;
  // The refused frees must leave the region mapped; the proper free of its base below then removes
  // it.
  EXPECT_TRUE(host::g_host->vregion(host::guest_address_of(inner), &region, &size)) << "nothing freed";
  HostFree(inner);
  EXPECT_FALSE(host::g_host->vregion(host::guest_address_of(inner), &region, &size));

  const u32 create = host::g_host->import_stub("d3d9.dll", "Direct3DCreate9");
  u32 made[2];
  testing::internal::CaptureStderr();
  // Each call must make a new object and log its own line, with no limit on repeats. The global
  // keeps the latest one, so it must equal the second.
  for (u32& m : made) {
    const u32 version = 32;
    const qelt::cpu::Result r = guest_.thread().call_n(create, &version, 1);
    ASSERT_EQ(r.kind, 0u);
    m = r.value;
  }
  EXPECT_EQ(lines_of(testing::internal::GetCapturedStderr()),
            (std::vector<std::string>{"[d3d9] Direct3DCreate9(32)", "[d3d9] Direct3DCreate9(32)"}));
  EXPECT_NE(made[0], made[1]);
  EXPECT_NE(made[0], 0u);
  EXPECT_EQ(host::g_guest_d3d9.load(), made[1]);
  const u32 options = 1;
  EXPECT_EQ(guest_.thread().call_n(host::g_host->import_stub("d3d9.dll", "D3DPERF_SetOptions"), &options, 1).value, 0u);
  // Each object was handed out with one reference, so a single Release must end it.
  for (const u32 m : made) EXPECT_EQ(call(m, kRelease), 0u);

  const std::string stats = host::d3d9metal_stats_line();
  // No frame is drawn in this test, so the GPU time per frame must print as zero.
  EXPECT_NE(stats.find("gpu=0.0ms/frame"), std::string::npos) << stats;
  EXPECT_EQ(stats.rfind("draws=", 0), 0u);
}

}  // namespace
