// The Direct3D 9 declarations against the slot order, record layouts and values of the SDK: each
// method's slot as read from its pointer to member, and everything again against the mingw-w64
// headers through the probe's assembly; then the Stub_ defaults, called by slot number.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "d3d9metal/d3d9_stubs.h"
#include "tests/d3d9metal/d3d9_lists.h"
#include "tests/fixtures/probe_facts.h"

namespace d3d9metal {
namespace {

// Itanium C++ ABI: a pointer to a virtual member function holds 1 + the byte offset of its slot.
template <class PMF>
int SlotOf(PMF pmf) {
  // Such a pointer is two words, the function word and an adjustment of this. The memcpy below
  // takes the first, so another size would mean another representation.
  static_assert(sizeof(PMF) == 2 * sizeof(uintptr_t));
  uintptr_t word;
  std::memcpy(&word, &pmf, sizeof word);
  // A clear low bit means the word is a plain function address. The -1 can match no slot, so the
  // comparisons report a method that is not virtual.
  if ((word & 1) == 0) return -1;  // not virtual
  // With 8-byte pointers slot 16 is held as 1 + 16 * 8 = 129, and (129 - 1) / 8 gives 16 back.
  return int((word - 1) / sizeof(void*));
}

// All 64 bits set, which no 32-bit result widened with zeros can equal, so a void method is not
// mistaken for one that returned a value.
constexpr uint64_t kNoResult = ~uint64_t{0};

// Declared but not defined: only pointers to member functions match the specialization below, and
// anything else fails to compile.
template <class PMF>
struct Signature;

template <class R, class C, class... A>
struct Signature<R (C::*)(A...)> {
  // The bytes a stdcall of the method takes from the guest stack: this, then each argument as a
  // 32-bit word (pointers, references and handles included).
  static constexpr int64_t kGuestArgumentBytes =
      4 + (0 + ... + int64_t(std::is_pointer_v<A> || std::is_reference_v<A> ? 4 : (sizeof(A) + 3) / 4 * 4));

  // Calls the function in the given slot of the object's table, as the binding does, with every
  // argument zero or null; the result widened to 64 bits (a float by its bits, kNoResult for void).
  static uint64_t CallBySlot(void* object, int slot) {
    // The cast from void* adjusts nothing, so callers have to pass the address of the interface
    // part of the object, as Defaults does.
    C* self = static_cast<C*>(object);
    // The object's first word points to its table; the entry is called as a plain function that
    // takes the object as its first argument.
    auto fn = reinterpret_cast<R (*)(C*, A...)>((*reinterpret_cast<void***>(self))[slot]);
    if constexpr (std::is_void_v<R>) {
      // A{} makes a zero number, a null pointer or, for a const reference, a zeroed temporary that
      // lives until the call returns.
      fn(self, A{}...);
      return kNoResult;
    } else if constexpr (std::is_same_v<R, float>) {
      // Keeps the float's bit pattern rather than converting its value, so the expected result has
      // to be given by its bits too.
      return std::bit_cast<uint32_t>(fn(self, A{}...));
    } else if constexpr (std::is_pointer_v<R>) {
      return reinterpret_cast<uintptr_t>(fn(self, A{}...));
    } else {
      // Going through uint32_t keeps the sign from spreading: E_NOTIMPL becomes 0x80004001 and not
      // 0xFFFFFFFF80004001.
      return uint32_t(fn(self, A{}...));
    }
  }
};

// One row per listed method, with what the tests need after its type is gone: the slot to compare
// and a function that can call it on an untyped object.
struct Method {
  const char* iface;
  const char* name;
  int slot;  // from the pointer to member
  // Counts 4 for this and 4 for each pointer, whatever their size on the host; a method with a
  // single pointer argument has 8.
  int64_t guestArgumentBytes;
  uint64_t (*callBySlot)(void* object, int slot);
};

// Turns the method list into rows, each built from one interface and method name. The table is
// made on the first call and shared by the tests after that.
const std::vector<Method>& Methods() {
#define METHOD(I, M) \
  {#I, #M, SlotOf(&I::M), Signature<decltype(&I::M)>::kGuestArgumentBytes, &Signature<decltype(&I::M)>::CallBySlot},
  static const std::vector<Method> methods = {D3D9_ALL_METHODS(METHOD)};
#undef METHOD
  return methods;
}

TEST(D3D9Declarations, EveryMethodSitsInItsSlot) {
  std::map<std::string, int> counts;
  // Each interface has its own counter starting at 0, so its methods have to be listed in slot
  // order without gaps or repeats. Afterwards the counters hold the number of methods per
  // interface, which is compared below.
  for (const Method& m : Methods()) EXPECT_EQ(m.slot, counts[m.iface]++) << m.iface << "::" << m.name;
  // Totals include the three IUnknown methods and the inherited ones. They catch a method dropped
  // from the end of an interface, which the running count alone would not notice.
  const std::map<std::string, int> expected = {
      {"IUnknown", 3},
      {"IDirect3D9", 17},
      {"IDirect3DDevice9", 119},
      {"IDirect3DResource9", 11},
      {"IDirect3DBaseTexture9", 17},
      {"IDirect3DTexture9", 22},
      {"IDirect3DCubeTexture9", 22},
      {"IDirect3DVolumeTexture9", 22},
      {"IDirect3DSurface9", 17},
      {"IDirect3DVertexBuffer9", 14},
      {"IDirect3DIndexBuffer9", 14},
      {"IDirect3DVertexDeclaration9", 5},
      {"IDirect3DVertexShader9", 5},
      {"IDirect3DPixelShader9", 5},
      {"IDirect3DQuery9", 8},
  };
  EXPECT_EQ(counts, expected);
  // Interfaces hold nothing but the pointer to their table.
  EXPECT_EQ(sizeof(IDirect3DDevice9), sizeof(void*));
  // A derived interface must not grow either: it still has one table pointer, with the inherited
  // slots at the front of that table.
  EXPECT_EQ(sizeof(IDirect3DTexture9), sizeof(void*));
}

TEST(D3D9Declarations, WellKnownSlots) {
  // Slot numbers written out by hand. The test above compares the declarations with the order of
  // the list, so the same mistake in both would pass there but not here.
  struct Case {
    int slot, expected;
  } cases[] = {
      {SlotOf(&IDirect3DDevice9::Reset), 16},          {SlotOf(&IDirect3DDevice9::Present), 17},
      {SlotOf(&IDirect3DDevice9::CreateTexture), 23},  {SlotOf(&IDirect3DDevice9::Clear), 43},
      {SlotOf(&IDirect3DDevice9::SetRenderState), 57}, {SlotOf(&IDirect3DDevice9::DrawIndexedPrimitive), 82},
      {SlotOf(&IDirect3DDevice9::CreateQuery), 118},   {SlotOf(&IDirect3D9::CreateDevice), 16},
      {SlotOf(&IDirect3DTexture9::LockRect), 19},      {SlotOf(&IDirect3DSurface9::LockRect), 13},
      {SlotOf(&IDirect3DVertexBuffer9::Lock), 11},     {SlotOf(&IDirect3DQuery9::GetData), 7},
  };
  for (const Case& c : cases) EXPECT_EQ(c.slot, c.expected);
}

TEST(D3D9Declarations, FourCharacterCodesAreLittleEndianWords) {
  // The first character sits in the lowest byte: D is 0x44, X 0x58, T 0x54 and 1 is 0x31, which
  // reads 0x31545844 as a number.
  EXPECT_EQ(D3DFMT_DXT1, 0x31545844u);
  EXPECT_EQ(D3DFMT_DXT5, 0x35545844u);
  EXPECT_EQ(D3DFMT_YUY2, 0x32595559u);
}

// ---- The mingw-w64 rendition, as the probe's assembly reports it.

struct Peer {
  bool present = false;
  // "slot I M", "args I M", "size R", "offset R F", "value N"
  std::map<std::string, int64_t> facts;
};

// Reads the probe's output once, on first use. An empty set of facts counts as no probe at all.
const Peer& ThePeer() {
  static const Peer peer = [] {
    Peer p;
    p.facts = read_probe_facts(D3D9_PROBE_ASM);
    p.present = !p.facts.empty();
    return p;
  }();
  return peer;
}

// scripts/deps.sh installs the probe's compiler: a missing probe is a broken set-up.
#define NEED_PEER()                                                                                       \
  if (!ThePeer().present)                                                                                 \
    FAIL() << "no probe output at " << D3D9_PROBE_ASM << " (i686-w64-mingw32-gcc: gcc-mingw-w64-i686-win32)"; \
  static_assert(true)

// A fact the probe must have reported.
int64_t PeerFact(const std::string& key) {
  auto it = ThePeer().facts.find(key);
  // A missing key is a failure by itself, but the loop goes on. The -1 returned below may happen
  // to equal a wanted value; the test has failed by then all the same.
  EXPECT_NE(it, ThePeer().facts.end()) << "the probe did not report " << key;
  return it == ThePeer().facts.end() ? -1 : it->second;
}

TEST(D3D9Declarations, SlotsAndArgumentsMatchThePeer) {
  // Ends the test here when there is no probe output, so that the loop does not report each key as
  // missing.
  NEED_PEER();
  for (const Method& m : Methods()) {
    std::string key = std::string(m.iface) + " " + m.name;
    EXPECT_EQ(m.slot, PeerFact("slot " + key)) << key;
    // Argument bytes matter because a stdcall method removes its own arguments from the stack: a
    // wrong count would leave the guest's stack pointer off after the call.
    EXPECT_EQ(m.guestArgumentBytes, PeerFact("args " + key)) << key;
  }
}

struct Fact {
  std::string key;
  int64_t ours;
};

TEST(D3D9Declarations, GuestLayoutRecordsMatchThePeer) {
  NEED_PEER();
// The record name becomes part of the key, as in "size R". The comma at the end lets the list
// expand straight into the array's initializer.
#define SIZE(R) {"size " #R, int64_t(sizeof(R))},
#define OFFSET(R, F) {"offset " #R " " #F, int64_t(offsetof(R, F))},
  // These records are measured with the host's own sizeof and offsetof, so their host layout has
  // to be the 32-bit one, field by field.
  const Fact facts[] = {D3D9_GUEST_LAYOUT_RECORDS(SIZE) D3D9_GUEST_LAYOUT_FIELDS(OFFSET)};
#undef SIZE
#undef OFFSET
  for (const Fact& f : facts) EXPECT_EQ(f.ours, PeerFact(f.key)) << f.key;
}

TEST(D3D9Declarations, GuestSizesOfHostFormRecordsMatchThePeer) {
  NEED_PEER();
// Here the guest size comes from the list as C; the host's sizeof is not consulted, as these
// records have a form of their own on the host.
#define GUEST_SIZE(R, C) {"size " #R, int64_t(C)},
  const Fact facts[] = {D3D9_HOST_FORM_RECORDS(GUEST_SIZE)};
#undef GUEST_SIZE
  for (const Fact& f : facts) EXPECT_EQ(f.ours, PeerFact(f.key)) << f.key;
}

TEST(D3D9Declarations, ValuesMatchThePeer) {
  NEED_PEER();
// Cut to 32 bits without sign, here and on the probe's side below, so that a constant with its top
// bit set compares equal whether it was reported as negative or positive.
#define VALUE(N) {"value " #N, int64_t(uint32_t(N))},
  const Fact facts[] = {D3D9_VALUES(VALUE)};
#undef VALUE
  for (const Fact& f : facts) EXPECT_EQ(f.ours, int64_t(uint32_t(PeerFact(f.key)))) << f.key;
}

// ---- Stub_ defaults, reached through the object's table as the binding reaches them.

// A Stub_ class made whole: the reference count the concrete objects keep themselves.
template <class Stub>
class Counted final : public Stub {
 public:
  ULONG AddRef() override { return ++refs; }
  // Counts without deleting, as the tests keep these objects as local variables.
  ULONG Release() override { return --refs; }
  ULONG refs = 1;
};

// Widened the way CallBySlot widens an HRESULT, so the two compare directly.
const uint64_t kOk = uint32_t(D3D_OK);
const uint64_t kNotFound = uint32_t(D3DERR_NOTFOUND);
const uint64_t kNotImpl = uint32_t(E_NOTIMPL);

// The result of every slot of interface I after AddRef and Release, on a Counted<Stub>, by slot;
// each must answer E_NOTIMPL unless `fixed` names another result.
template <class I, class Stub>
std::map<int, uint64_t> Defaults(const char* iface, const std::map<std::string, uint64_t>& fixed) {
  Counted<Stub> object;
  // Converted to the interface before its type is lost, because CallBySlot casts back from void*
  // without any adjustment.
  void* obj = static_cast<I*>(&object);
  std::map<int, uint64_t> results;
  size_t named = 0;
  for (const Method& m : Methods()) {
    // Slots 0 to 2 are the IUnknown methods. AddRef and Release would change the count checked at
    // the end, and QueryInterface has its own test below.
    if (std::string(m.iface) != iface || m.slot < 3) continue;
    auto it = fixed.find(m.name);
    // Counts how many names in fixed were met, so that a misspelt name or one of another interface
    // is reported below and does not go unnoticed.
    named += it != fixed.end();
    uint64_t got = m.callBySlot(obj, m.slot);
    EXPECT_EQ(got, it == fixed.end() ? kNotImpl : it->second) << iface << "::" << m.name << " (slot " << m.slot << ")";
    results[m.slot] = got;
  }
  EXPECT_EQ(named, fixed.size()) << "a fixed answer names no method of " << iface;
  // Still the 1 it started with, after each default has been called once.
  EXPECT_EQ(object.refs, 1u) << "a default took or dropped a reference";
  return results;
}

// The resource slots 4 to 10 as textures and buffers answer them.
std::map<std::string, uint64_t> ResourceFixed(D3DRESOURCETYPE type) {
  return {{"SetPrivateData", kOk}, {"GetPrivateData", kNotFound}, {"FreePrivateData", kOk}, {"SetPriority", 0},
          {"GetPriority", 0},      {"PreLoad", kNoResult},        {"GetType", type}};
}

std::map<std::string, uint64_t> BaseTextureFixed(D3DRESOURCETYPE type, const char* dirty) {
  auto fixed = ResourceFixed(type);
  // insert leaves keys that are already there alone, so these names must not repeat one from
  // ResourceFixed. The dirty method is a parameter because volume textures have AddDirtyBox in
  // place of AddDirtyRect.
  fixed.insert({{"SetLOD", 0},
                {"GetLOD", 0},
                {"GetLevelCount", 0},
                {"SetAutoGenFilterType", kOk},
                {"GetAutoGenFilterType", D3DTEXF_LINEAR},
                {"GenerateMipSubLevels", kNoResult},
                {dirty, kOk}});
  return fixed;
}

TEST(D3D9Stubs, TextureDefaults) {
  auto texture = Defaults<IDirect3DTexture9, Stub_IDirect3DTexture9>(
      "IDirect3DTexture9", BaseTextureFixed(D3DRTYPE_TEXTURE, "AddDirtyRect"));
  // 22 slots less the three of IUnknown.
  EXPECT_EQ(texture.size(), 19u);
  // GetPrivateData, with D3DERR_NOTFOUND written as a number so that the constant itself is
  // checked as well.
  EXPECT_EQ(texture[5], 0x88760866u);
  Defaults<IDirect3DCubeTexture9, Stub_IDirect3DCubeTexture9>("IDirect3DCubeTexture9",
                                                              BaseTextureFixed(D3DRTYPE_CUBETEXTURE, "AddDirtyRect"));
  Defaults<IDirect3DVolumeTexture9, Stub_IDirect3DVolumeTexture9>(
      "IDirect3DVolumeTexture9", BaseTextureFixed(D3DRTYPE_VOLUMETEXTURE, "AddDirtyBox"));
}

TEST(D3D9Stubs, SurfaceDefaults) {
  // The private data methods are not listed, so a surface has to answer E_NOTIMPL there, unlike
  // textures and buffers.
  auto surface = Defaults<IDirect3DSurface9, Stub_IDirect3DSurface9>(
      "IDirect3DSurface9",
      {{"SetPriority", 0}, {"GetPriority", 0}, {"PreLoad", kNoResult}, {"GetType", D3DRTYPE_SURFACE}});
  EXPECT_EQ(surface.size(), 14u);
  // GetDC, one of the slots left at E_NOTIMPL.
  EXPECT_EQ(surface[15], 0x80004001u);
}

TEST(D3D9Stubs, BufferDefaults) {
  auto vb = ResourceFixed(D3DRTYPE_VERTEXBUFFER);
  // Unlock succeeds by default, while Lock is left out of the map and so must answer E_NOTIMPL.
  vb["Unlock"] = kOk;
  Defaults<IDirect3DVertexBuffer9, Stub_IDirect3DVertexBuffer9>("IDirect3DVertexBuffer9", vb);
  auto ib = ResourceFixed(D3DRTYPE_INDEXBUFFER);
  ib["Unlock"] = kOk;
  Defaults<IDirect3DIndexBuffer9, Stub_IDirect3DIndexBuffer9>("IDirect3DIndexBuffer9", ib);
}

TEST(D3D9Stubs, DeclarationShaderAndQueryDefaults) {
  // An empty map demands E_NOTIMPL from each slot after Release.
  Defaults<IDirect3DVertexDeclaration9, Stub_IDirect3DVertexDeclaration9>("IDirect3DVertexDeclaration9", {});
  Defaults<IDirect3DVertexShader9, Stub_IDirect3DVertexShader9>("IDirect3DVertexShader9", {});
  Defaults<IDirect3DPixelShader9, Stub_IDirect3DPixelShader9>("IDirect3DPixelShader9", {});
  Defaults<IDirect3DQuery9, Stub_IDirect3DQuery9>("IDirect3DQuery9", {{"GetType", 0}, {"GetDataSize", 0}});
}

TEST(D3D9Stubs, Direct3D9Defaults) {
  Defaults<IDirect3D9, Stub_IDirect3D9>("IDirect3D9", {{"GetAdapterCount", 1},
                                                       {"GetAdapterModeCount", 0},
                                                       {"CheckDeviceType", kOk},
                                                       {"CheckDepthStencilMatch", kOk},
                                                       {"CheckDeviceFormatConversion", kOk},
                                                       {"GetAdapterMonitor", 1}});
}

TEST(D3D9Stubs, DeviceDefaults) {
  auto device = Defaults<IDirect3DDevice9, Stub_IDirect3DDevice9>("IDirect3DDevice9",
                                                                  {
                                                                      {"TestCooperativeLevel", kOk},
                                                                      {"EvictManagedResources", kOk},
                                                                      {"SetCursorProperties", kOk},
                                                                      {"SetDialogBoxMode", kOk},
                                                                      {"SetTransform", kOk},
                                                                      {"SetMaterial", kOk},
                                                                      {"SetLight", kOk},
                                                                      {"LightEnable", kOk},
                                                                      {"SetClipPlane", kOk},
                                                                      {"ShowCursor", 0},
                                                                      {"SetCursorPosition", kNoResult},
                                                                      {"SetGammaRamp", kNoResult},
                                                                      {"GetGammaRamp", kNoResult},
                                                                      {"GetSoftwareVertexProcessing", 0},
                                                                      {"GetNPatchMode", std::bit_cast<uint32_t>(0.0f)},
                                                                      // Answered by the device itself; 0 until then.
                                                                      {"GetAvailableTextureMem", 0},
                                                                      {"GetNumberOfSwapChains", 0},
                                                                  });
  // 119 slots less the three of IUnknown. The checks that follow use slot numbers and literal
  // values, apart from the names that the map goes by.
  EXPECT_EQ(device.size(), 116u);
  EXPECT_EQ(device[3], kOk);            // TestCooperativeLevel
  EXPECT_EQ(device[78], 0u);            // GetSoftwareVertexProcessing
  EXPECT_EQ(device[115], 0x80004001u);  // DrawRectPatch
}

TEST(D3D9Stubs, QueryInterfaceAnswersTheObjectWithAReference) {
  Counted<Stub_IDirect3DSurface9> surface;
  IDirect3DSurface9* obj = &surface;
  using QI = HRESULT (*)(IDirect3DSurface9*, REFIID, void**);
  void* out = nullptr;
  // An arbitrary id that belongs to none of the interfaces: the default answers with the object
  // without turning it down.
  const GUID anyId{0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  // Slot 0 is called with real arguments, since it writes through the output pointer.
  HRESULT hr = reinterpret_cast<QI>((*reinterpret_cast<void***>(obj))[0])(obj, anyId, &out);
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(out, static_cast<void*>(obj));
  // The initial reference plus the one taken for the caller along with the pointer.
  EXPECT_EQ(surface.refs, 2u);
}

}  // namespace
}  // namespace d3d9metal
