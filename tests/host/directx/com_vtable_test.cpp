// Guest vtables: one host stub per slot registered under the interface's "com:" name, the stdcall bytes each
// stub pops, QueryInterface, and the SDK's IUnknown slots.
#include <cstring>

#include "cpu/machine.h"
#include "host/directx/com.h"
#include "host/directx/hresult.h"
#include "host/kernel32/k32_mem.h"
#include "tests/fixtures/stderr_lines.h"
#include "tests/host/directx/com_fixture.h"
#include "tests/host/directx/sdk_headers.h"

namespace com_test {
namespace {

using qelt::host::com_arg;
using qelt::host::com_new;
using qelt::host::ComIface;
using qelt::host::ComMethod;
using qelt::host::g_host;
using qelt::host::Iid;
using qelt::host::make_iid;

// Builds interfaces from method lists, reads their vtables straight out of guest memory and calls
// the slots from guest code through a GuestCaller. Slot numbers follow list order, so lists start
// with these three methods and a test's own methods begin at slot 3. The functions left empty here
// are no obstacle to calling QueryInterface, whose answers one test checks. The layout tests look
// at heap blocks and registered stubs, the calling tests at EAX, ESP and the count word, and the
// last two compare with declarations read from SDK headers.
std::vector<ComMethod> unknown_methods() { return {{"QueryInterface", 2, {}}, {"AddRef", 0, {}}, {"Release", 0, {}}}; }

// Two counts taken around a call show whether that call registered further stubs.
size_t import_count() {
  std::lock_guard lock(g_host->mu);
  return g_host->imports.size();
}

// The identifier in a guest block.
u32 guest_iid(const Iid& iid) {
  // Guest addresses are offsets from g_host->base, so the copy goes through the base while the
  // caller gets the bare offset. The block is not freed here.
  const u32 at = qelt::host::hp_alloc_default(16);
  std::memcpy(g_host->base + at, iid.data(), 16);
  return at;
}

class ComVtable : public ComTest {};

TEST_F(ComVtable, OneStubPerSlotThenAZeroWord) {
  std::vector<ComMethod> methods = unknown_methods();
  // One and three arguments differ from each other and from the IUnknown methods, so exchanged
  // slots would show in the popped bytes.
  methods.push_back({"Alpha", 1, {}});
  methods.push_back({"Beta", 3, {}});
  ComIface& iface = lasting_iface("IVtableShape", methods);
  const u32 vtbl = iface.vtbl();
  ASSERT_NE(vtbl, 0u);
  // Five slots and the closing zero word, 24 bytes.
  EXPECT_EQ(qelt::host::heap_block_header(vtbl).size, 4u * 6);
  for (u32 i = 0; i < 5; i++) {
    const u32 stub = ld(vtbl + 4 * i);
    EXPECT_EQ(stub, g_host->import_stub("com:IVtableShape", methods[i].name)) << methods[i].name;
    // argc leaves out `this`, which is on the stack as well: Alpha pops 4 * (1 + 1) = 8 bytes and
    // QueryInterface 4 * (2 + 1) = 12.
    EXPECT_EQ(stub_argbytes(stub), 4 * u32(methods[i].argc + 1)) << methods[i].name;
  }
  EXPECT_EQ(stub_argbytes(ld(vtbl + 16)), 16u);  // Beta: three arguments and `this`
  EXPECT_EQ(ld(vtbl + 20), 0u);

  // From here on the vtable exists, so asking for it again or making an object must reuse it and
  // leave the import list as long as it was.
  const size_t registered = import_count();
  EXPECT_EQ(iface.vtbl(), vtbl);
  EXPECT_EQ(com_new(iface, nullptr, {}) != 0, true);
  EXPECT_EQ(import_count(), registered);
}

TEST_F(ComVtable, ObjectIsSixteenBytesWithCountOne) {
  ComIface& iface = lasting_iface("IObjectShape", unknown_methods());
  const u32 obj = com_new(iface, nullptr, {});
  ASSERT_NE(obj, 0u);
  EXPECT_EQ(qelt::host::heap_block_header(obj).size, 16u);
  EXPECT_EQ(ld(obj), iface.vtbl());
  // The count starts at the creator's own reference.
  EXPECT_EQ(ld(obj + 4), 1u);
  EXPECT_EQ(ld(obj + 8), 0u);
  EXPECT_EQ(ld(obj + 12), 0u);
}

// Methods of 0 to 5 arguments, each answering the sum of i * argument i while `this` is right.
TEST_F(ComVtable, StdcallBytesBringEspBack) {
  std::vector<ComMethod> methods = unknown_methods();
  static const char* const names[] = {"Args0", "Args1", "Args2", "Args3", "Args4", "Args5"};
  // Declared before the methods because they capture it by reference. It gets its value only after
  // the interface is built, and before the first call.
  u32 obj = 0;
  for (int argc = 0; argc <= 5; argc++)
    methods.push_back({names[argc], argc, [argc, &obj](qelt::cpu::Thread& t, u32 self) {
                         // A wrong `this` sets bit 31. The right sums reach at most 1 + 4 + 9 + 16
                         // + 25 = 55, so the two cannot be mistaken for each other.
                         u32 sum = self == obj ? 0 : 0x80000000;
                         // com_arg counts the arguments from 1. The weight makes their order
                         // matter: 1 and 2 give 1 + 4 = 5, exchanged they would give 2 + 2 = 4.
                         for (int i = 1; i <= argc; i++) sum += u32(i) * com_arg(t, u32(i));
                         return sum;
                       }});
  ComIface& iface = lasting_iface("IStackBalance", methods);
  obj = com_new(iface, nullptr, {});
  GuestCaller guest;

  struct Row {
    u32 argc;
    u32 pushed;
    int esp_moves;  // bytes ESP ends above where it was
  };
  const Row rows[] = {
      {0, 0, 0}, {1, 1, 0}, {2, 2, 0}, {3, 3, 0}, {4, 4, 0}, {5, 5, 0},
      {2, 3, -4},  // the caller pushed one more than the method pops
      {3, 2, 4},   // one less: the method pops a word of the caller's frame
  };
  for (const Row& row : rows) {
    std::vector<u32> args;
    u32 expected = 0;
    // Argument i holds the value i, which is why the expected sum adds up squares.
    for (u32 i = 1; i <= row.pushed; i++) args.push_back(i);
    for (u32 i = 1; i <= std::min(row.argc, row.pushed); i++) expected += i * i;
    // Args0 sits in slot 3, so the argument count is also the distance from there.
    const MethodCall call = guest.call(obj, 3 + row.argc, args);
    // The cast turns the wrapped unsigned difference into a signed one. With three arguments
    // pushed for a method of two, 16 bytes go on with `this` and 12 come off, which leaves -4.
    EXPECT_EQ(int(call.esp_after - call.esp_before), row.esp_moves) << row.argc << " of " << row.pushed;
    // With two arguments pushed for three, the third is read from whatever the caller had on its
    // stack, so EAX has no fixed value in the uneven rows.
    if (row.pushed == row.argc) {
      EXPECT_EQ(call.eax, expected) << row.argc;
    }
  }
}

TEST_F(ComVtable, QueryInterfaceAnswersIUnknownAndListedIids) {
  const Iid listed = make_iid(0x279AFA83, 0x4981, 0x11CE, {0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60});
  const Iid other = make_iid(0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8});
  ComIface& bare = lasting_iface("IQueryBare", unknown_methods());
  ComIface& listing = lasting_iface("IQueryListing", unknown_methods(), {listed});
  const u32 unknown = guest_iid(qelt::host::kIidIUnknown);
  // A marker unlike both zero and an object address, so a word left alone can be told from one
  // that was cleared.
  constexpr u32 kUntouched = 0xDEADBEEF;
  GuestCaller guest;

  struct Row {
    const char* what;
    ComIface* iface;
    u32 riid;  // 0: null
    bool out;  // false: null out pointer
    u32 result;
    bool writes_this;
    bool adds_ref;
  };
  // The same `listed` IID succeeds on one interface and fails on the other, which shows that the
  // list belongs to the interface.
  const Row rows[] = {
      {"IUnknown, empty list", &bare, unknown, true, qelt::host::S_OK, true, true},
      {"listed", &listing, guest_iid(listed), true, qelt::host::S_OK, true, true},
      {"IUnknown, with a list", &listing, unknown, true, qelt::host::S_OK, true, true},
      {"not listed", &bare, guest_iid(listed), true, qelt::host::E_NOINTERFACE, false, false},
      {"unknown", &listing, guest_iid(other), true, qelt::host::E_NOINTERFACE, false, false},
      {"null IID", &bare, 0, true, qelt::host::E_POINTER, false, false},
      {"null out", &bare, unknown, false, qelt::host::E_POINTER, false, false},
  };
  for (const Row& row : rows) {
    // A new object for each row, so every count starts at 1 and one added reference reads as 2.
    const u32 obj = com_new(*row.iface, nullptr, {});
    guest.set_word(kUntouched);
    const MethodCall call = guest.call(obj, 0, {row.riid, row.out ? guest.word_at() : 0});
    EXPECT_EQ(call.eax, row.result) << row.what;
    EXPECT_EQ(call.esp_after, call.esp_before) << row.what;
    // Success stores the object's own address, an unknown IID stores 0, and a null pointer
    // argument leaves the word as it was.
    const u32 written = row.writes_this ? obj : row.result == qelt::host::E_NOINTERFACE ? 0 : kUntouched;
    EXPECT_EQ(guest.word(), written) << row.what;
    EXPECT_EQ(ld(obj + 4), row.adds_ref ? 2u : 1u) << row.what;
  }
}

TEST_F(ComVtable, ThreadDumpNamesTheMethod) {
  std::vector<ComMethod> methods = unknown_methods();
  methods.push_back({"Ping", 0, [](qelt::cpu::Thread&, u32) { return 7u; }});
  ComIface& iface = lasting_iface("ILabelled", methods);
  const u32 obj = com_new(iface, nullptr, {});
  GuestCaller guest;
  // The call has to come before the dump, since the dump lists what the thread called recently.
  EXPECT_EQ(guest.call(obj, 3).eax, 7u);
  // Slot 3 lies 12 bytes in. The label carries the interface name in lower case with .dll added.
  EXPECT_EQ(stub_label(ld(iface.vtbl() + 12)), "com:ilabelled.dll!Ping");
  {
    // The dump walks g_host->threads, so the caller's thread is entered there by hand. The scope
    // ends the lock before dump_threads() runs.
    std::lock_guard lock(g_host->threads_mu);
    g_host->threads.push_back(&guest.thread());
  }
  const std::vector<std::string> lines = stderr_lines([] { g_host->dump_threads(); });
  {
    // The list holds a bare pointer to a thread owned by the local `guest`, so it must be emptied
    // before the test returns.
    std::lock_guard lock(g_host->threads_mu);
    g_host->threads.clear();
  }
  ASSERT_FALSE(lines.empty());
  const std::string& last = lines.back();
  // Comparing everything from " recent:" to the end of the line also shows that no second call is
  // listed.
  EXPECT_EQ(last.substr(last.find(" recent:")), " recent: com:ilabelled.dll!Ping") << last;
}

TEST_F(ComVtable, SdkUnknownSlots) {
  const std::vector<SdkMethod> unknown = {{"QueryInterface", 2}, {"AddRef", 0}, {"Release", 0}};
  const std::pair<const char*, const char*> declared[] = {
      {"dsound.h", "IDirectSound8"},  {"dsound.h", "IDirectSoundBuffer8"},
      {"dinput.h", "IDirectInput8A"}, {"dinput.h", "IDirectInputDevice8A"},
      {"d3d9.h", "IDirect3D9"},       {"d3d9.h", "IDirect3DDevice9"},
  };
  for (auto [header, name] : declared) {
    const std::vector<SdkMethod> methods = sdk_methods(header, name);
    // Stops the test before begin() + 3 could run past the end of a short list.
    ASSERT_GE(methods.size(), 3u) << name;
    EXPECT_EQ(std::vector<SdkMethod>(methods.begin(), methods.begin() + 3), unknown) << name;
  }
  ComIface& iface = lasting_iface("IUnknownOnly", unknown_methods());
  expect_sdk_slots(iface, unknown);
}

// The reader itself, on declarations whose shape varies: STDMETHOD_ with a result type, THIS alone, many
// arguments.
TEST_F(ComVtable, SdkReaderCountsArguments) {
  const std::vector<SdkMethod> d3d = sdk_methods("d3d9.h", "IDirect3D9");
  // The counts and indexes include the three inherited IUnknown methods, so the last of 17 slots
  // has index 16.
  ASSERT_EQ(d3d.size(), 17u);
  EXPECT_EQ(d3d[4], (SdkMethod{"GetAdapterCount", 0}));
  EXPECT_EQ(d3d[15], (SdkMethod{"GetAdapterMonitor", 1}));
  EXPECT_EQ(d3d[16], (SdkMethod{"CreateDevice", 6}));
  const std::vector<SdkMethod> sound = sdk_methods("dsound.h", "IDirectSound8");
  ASSERT_EQ(sound.size(), 12u);
  EXPECT_EQ(sound[3], (SdkMethod{"CreateSoundBuffer", 3}));
  EXPECT_EQ(sound[11], (SdkMethod{"VerifyCertification", 1}));
  // A misspelt interface name throws, so it cannot pass for an interface without methods.
  EXPECT_THROW(sdk_methods("dsound.h", "INoSuchInterface"), std::runtime_error);
}

}  // namespace
}  // namespace com_test
