// DirectInput8Create, CreateDevice, the enumerations, the capabilities, and the declarations held against the
// SDK: its headers' method lists and the record sizes and identifiers the SDK DLL exports.
#include <cstring>
#include <string>
#include <vector>

#include "host/core.h"
#include "host/directx/dinput.h"
#include "host/directx/hresult.h"
#include "tests/fixtures/stderr_lines.h"
#include "tests/host/directx/dinput_fixture.h"
#include "tests/host/directx/sdk_headers.h"

namespace dinput_test {
namespace {

using com_test::GuestCallback;
using com_test::ld;
using com_test::st;
using qelt::host::g_host;
namespace hr = qelt::host;

// Creates DirectInput objects and devices through guest calls and checks the records they fill in
// by fixed byte offsets. Enumerations run against a GuestCallback, which records its arguments and
// returns a chosen value, so tests can count the calls and stop them early. The callback's record
// is one guest block that is refilled for every item, so its text and GUIDs are those of the last
// item offered. The final test compares the slots, sizes and identifiers used here with those of
// the SDK.
std::string text_at(u32 at) { return reinterpret_cast<const char*>(g_host->base + at); }
// Compares all 16 bytes as they lie in guest memory.
bool same(u32 at, const hr::Iid& id) { return std::memcmp(g_host->base + at, id.data(), 16) == 0; }

class DinputCreate : public DinputTest {
 protected:
  // Goes through the import table as a game would, so the export's registration is tested along
  // with its code.
  u32 real_create() { return g_host->import_stub("dinput8.dll", "DirectInput8Create"); }
};

TEST_F(DinputCreate, DirectInput8CreateByInterface) {
  const u32 out = block(4);
  const std::vector<std::string> lines = stderr_lines([&] {
    // The arguments are the instance, the DirectInput version 0x0800, the interface wanted, the
    // out pointer and the outer object.
    EXPECT_EQ(call_stub(real_create(), {0x400000, 0x800, guid(hr::kIidIDirectInput8W), out, 0}), hr::DI_OK);
  });
  ASSERT_NE(ld(out), 0u);
  char expect[64];
  std::snprintf(expect, sizeof expect, "[dinput8] DirectInput8Create -> %08x", ld(out));
  // Comparing the whole vector also proves that the call logged nothing else.
  EXPECT_EQ(lines, std::vector<std::string>{expect});

  st(out, 0xAAAAAAAA);
  // This interface exists but belongs to devices. The refusal must clear the out word, which is
  // why it was set to a marker first.
  EXPECT_EQ(call_stub(real_create(), {0x400000, 0x800, guid(hr::kIidIDirectInputDevice8A), out, 0}), hr::E_NOINTERFACE);
  EXPECT_EQ(ld(out), 0u);
  // A null out pointer is refused, and so is a non-zero outer object, which would ask for
  // aggregation.
  EXPECT_EQ(call_stub(real_create(), {0x400000, 0x800, guid(hr::kIidIDirectInput8A), 0, 0}), hr::E_INVALIDARG);
  EXPECT_EQ(call_stub(real_create(), {0x400000, 0x800, guid(hr::kIidIDirectInput8A), out, 1}), hr::E_INVALIDARG);
}

TEST_F(DinputCreate, CreateDeviceByGuid) {
  const u32 di = dinput(), out = block(4);
  st(out, 0xAAAAAAAA);
  EXPECT_EQ(call(di, slot::kCreateDevice, {guid(hr::make_iid(0x6F1D2B70, 0xD5A0, 0x11CF, hr::kDinputTail)), out, 0}),
            hr::REGDB_E_CLASSNOTREG);  // GUID_Joystick
  // Unlike DirectInput8Create, a refused CreateDevice leaves the out word as it was.
  EXPECT_EQ(ld(out), 0xAAAAAAAAu);
  EXPECT_EQ(call(di, slot::kCreateDevice, {0, out, 0}), hr::E_INVALIDARG);
  // Two requests for the keyboard give two separate devices, so each can have its own format and
  // buffer.
  const u32 a = device(false), b = device(false);
  EXPECT_NE(a, b);
  // The device answers the 8A, 8W and 7A interfaces.
  for (const hr::Iid& id : {hr::kIidIDirectInputDevice8A, hr::kIidIDirectInputDevice8W, hr::kIidIDirectInputDevice7A}) {
    EXPECT_EQ(call(a, slot::kQueryInterface, {guid(id), out}), hr::S_OK);
    EXPECT_EQ(ld(out), a);
  }
  // A device does not answer for the interface of the object that created it.
  EXPECT_EQ(call(a, slot::kQueryInterface, {guid(hr::kIidIDirectInput8A), out}), hr::E_NOINTERFACE);
}

// Type 0 offers every device, the keyboard first and then the mouse. Type 3 gives only the
// keyboard, type 2 only the mouse, and type 4, game controllers, gives none.
TEST_F(DinputCreate, EnumDevicesByType) {
  const u32 di = dinput();
  const struct {
    u32 type, calls;
    bool mouse;  // the last device offered
  } cases[] = {{0, 2, true}, {3, 1, false}, {2, 1, true}, {4, 0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    GuestCallback cb(2);
    EXPECT_EQ(call(di, slot::kEnumDevices, {c.type, cb.address(), 0x1234, 0}), hr::DI_OK);
    ASSERT_EQ(cb.call_count(), c.calls);
    if (c.calls == 0) continue;
    // The second callback argument is the caller's own value and must arrive unchanged.
    EXPECT_EQ(cb.calls().back()[1], 0x1234u);
    const u32 block = cb.calls().back()[0];  // refilled for each device
    EXPECT_EQ(ld(block), 580u);
    EXPECT_TRUE(same(block + 4, c.mouse ? hr::kGuidSysMouse : hr::kGuidSysKeyboard));
    // The instance GUID at offset 4 and the product GUID at offset 20 are the same for these
    // system devices.
    EXPECT_TRUE(same(block + 20, c.mouse ? hr::kGuidSysMouse : hr::kGuidSysKeyboard));
    EXPECT_EQ(ld(block + 36), c.mouse ? 0x102u : 0x403u);
    EXPECT_EQ(text_at(block + 40), c.mouse ? "Mouse" : "Keyboard");
    // The instance name at 40 has 260 bytes, so the product name starts at 300.
    EXPECT_EQ(text_at(block + 300), c.mouse ? "Mouse" : "Keyboard");
  }
  // A callback that returns 0 ends the enumeration after one device, and the method still reports
  // success.
  GuestCallback stop(2, {0});
  EXPECT_EQ(call(di, slot::kEnumDevices, {0, stop.address(), 0, 0}), hr::DI_OK);
  EXPECT_EQ(stop.call_count(), 1u);
  EXPECT_EQ(call(di, slot::kEnumDevices, {0, 0, 0, 0}), hr::E_INVALIDARG);
}

TEST_F(DinputCreate, EnumObjects) {
  const u32 kbd = device(false), mouse = device(true);
  GuestCallback keys(2);
  ASSERT_EQ(call(kbd, slot::kEnumObjects, {keys.address(), 7, 0}), hr::DI_OK);
  EXPECT_EQ(keys.call_count(), 101u);
  const u32 block = keys.calls().back()[0];
  EXPECT_EQ(text_at(block + 32), "Key DC");  // the block holds the last object offered
  EXPECT_EQ(ld(block), 316u);
  EXPECT_TRUE(same(block + 4, hr::kGuidKey));
  EXPECT_EQ(ld(block + 20), 0xDCu);
  // The object type has its instance number above the low byte, so key 0xDC gives (0xDC << 8) |
  // 0x0C = 0xDC0C, where 0x0C marks a button.
  EXPECT_EQ(ld(block + 24), 0xDC0Cu);

  GuestCallback first(2, {0});
  ASSERT_EQ(call(kbd, slot::kEnumObjects, {first.address(), 7, 0}), hr::DI_OK);
  EXPECT_EQ(first.call_count(), 1u);
  // The callback stopped at the first key, so the block was not refilled and still names that key.
  EXPECT_EQ(text_at(first.calls()[0][0] + 32), "Key 01");

  const struct {
    u32 flags, calls;
    const char* last;
  } mouse_cases[] = {{0, 11, "Button 7"}, {1, 3, "Wheel"}, {0xC, 8, "Button 7"}, {0x10, 0, ""}};
  for (const auto& c : mouse_cases) {
    GuestCallback cb(2);
    ASSERT_EQ(call(mouse, slot::kEnumObjects, {cb.address(), 0, c.flags}), hr::DI_OK);
    EXPECT_EQ(cb.call_count(), c.calls) << c.flags;
    // With no calls recorded, back() would read from an empty vector.
    if (c.calls != 0) {
      EXPECT_EQ(text_at(cb.calls().back()[0] + 32), c.last) << c.flags;
    }
  }
  EXPECT_EQ(call(mouse, slot::kEnumObjects, {0, 0, 0}), hr::E_INVALIDARG);
}

TEST_F(DinputCreate, CapabilitiesAndDeviceInfo) {
  const struct {
    bool mouse;
    u32 type, axes, buttons;
    const char* name;
  } cases[] = {{false, 0x403, 0, 128, "Keyboard"}, {true, 0x102, 3, 8, "Mouse"}};
  for (const auto& c : cases) {
    // Both blocks are larger than the records, 44 and 580 bytes, to show that a larger dwSize is
    // accepted and kept.
    const u32 dev = device(c.mouse), caps = block(48), info = block(600);
    std::memset(g_host->base + caps, 0xAA, 48);
    st(caps, 48);
    ASSERT_EQ(call(dev, slot::kGetCapabilities, {caps}), hr::DI_OK);
    EXPECT_EQ(ld(caps), 48u);
    EXPECT_EQ(ld(caps + 4), 1u);
    EXPECT_EQ(ld(caps + 8), c.type);
    EXPECT_EQ(ld(caps + 12), c.axes);
    EXPECT_EQ(ld(caps + 16), c.buttons);
    EXPECT_EQ(ld(caps + 40), 0u);
    // The record ends at byte 44, so this word must keep its marker although dwSize claimed 48
    // bytes.
    EXPECT_EQ(ld(caps + 44), 0xAAAAAAAAu);
    st(info, 600);
    ASSERT_EQ(call(dev, slot::kGetDeviceInfo, {info}), hr::DI_OK);
    EXPECT_EQ(ld(info), 600u);
    EXPECT_EQ(ld(info + 36), c.type);
    EXPECT_EQ(text_at(info + 40), c.name);
    EXPECT_TRUE(same(info + 20, c.mouse ? hr::kGuidSysMouse : hr::kGuidSysKeyboard));
  }
}

TEST_F(DinputCreate, DeclarationsAgreeWithTheSdk) {
  const u32 di = dinput(), dev = device(false);
  // The guest calls methods by slot number, so one missing or swapped entry would send every later
  // call to the wrong method.
  com_test::expect_sdk_slots(*qelt::host::com_iface(di), com_test::sdk_methods("dinput.h", "IDirectInput8A"));
  com_test::expect_sdk_slots(*qelt::host::com_iface(dev), com_test::sdk_methods("dinput.h", "IDirectInputDevice8A"));

  const u32 sizes = sdk_export("sizes");
  ASSERT_NE(sizes, 0u);
  const u32 ours[] = {hr::kDevCapsSize,    hr::kDeviceInstanceSize, hr::kObjectInstanceSize,
                      hr::kObjectDataSize, hr::kDataFormatSize,     hr::kObjectDataFormatSize};
  // The SDK DLL exports the sizes as a table of words, so the order of ours must match the
  // table's.
  for (u32 i = 0; i < 6; i++) EXPECT_EQ(ld(sizes + 4 * i), ours[i]) << i;

  const u32 guids = sdk_export("guids");
  ASSERT_NE(guids, 0u);
  const hr::Iid joystick = hr::make_iid(0x6F1D2B70, 0xD5A0, 0x11CF, hr::kDinputTail);
  const hr::Iid* ids[] = {&hr::kGuidSysMouse,
                          &hr::kGuidSysKeyboard,
                          &hr::kGuidXAxis,
                          &hr::kGuidYAxis,
                          &hr::kGuidZAxis,
                          &hr::kGuidButton,
                          &hr::kGuidKey,
                          &hr::kIidIDirectInput8A,
                          &hr::kIidIDirectInput8W,
                          &hr::kIidIDirectInputDevice8A,
                          &hr::kIidIDirectInputDevice8W,
                          &hr::kIidIDirectInputDevice7A,
                          &joystick};
  // This table holds guest addresses of GUIDs and not the GUIDs themselves, hence the extra ld.
  for (u32 i = 0; i < 13; i++) EXPECT_TRUE(same(ld(guids + 4 * i), *ids[i])) << i;
}

}  // namespace
}  // namespace dinput_test
