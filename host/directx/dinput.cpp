/*
 * Serves DirectInput 8 to the guest with one keyboard and one mouse, built on the host's key,
 * cursor, wheel and button state. DirectInput8Create hands out the root object, whose CreateDevice
 * makes a device with a Dev as its state. The guest must then set a data format, which becomes the
 * list of objects to report, and acquire the device before it can read. Both the immediate and the
 * buffered read sample through poll, so they share the last cursor position and the wheel, and
 * motion taken by one is not seen by the other.
 */
#include "host/directx/dinput.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "host/core.h"
#include "host/def.h"
#include "host/directx/hresult.h"
#include "host/directx/xinput.h"
#include "host/kernel32/k32_mem.h"
#include "host/ui/cocoa_window.h"
#include "host/ui/key_state.h"
#include "plat/time.h"

namespace qelt::host {

// The index is the vtable slot, and device_iface fills its handlers by that number: h[9] is
// GetDeviceState and h[25] is Poll. Moving a row here without moving the handler would put a
// handler under another method's name and argument count.
const std::array<DeviceSlot, kDeviceSlots> kDeviceMethods = {{
    {"QueryInterface", 2},
    {"AddRef", 0},
    {"Release", 0},
    {"GetCapabilities", 1},
    {"EnumObjects", 3},
    {"GetProperty", 2},
    {"SetProperty", 2},
    {"Acquire", 0},
    {"Unacquire", 0},
    {"GetDeviceState", 2},
    {"GetDeviceData", 4},
    {"SetDataFormat", 1},
    {"SetEventNotification", 1},
    {"SetCooperativeLevel", 2},
    {"GetObjectInfo", 3},
    {"GetDeviceInfo", 1},
    {"RunControlPanel", 2},
    {"Initialize", 3},
    {"CreateEffect", 4},
    {"EnumEffects", 3},
    {"GetEffectInfo", 2},
    {"GetForceFeedbackState", 1},
    {"SendForceFeedbackCommand", 1},
    {"EnumCreatedEffectObjects", 3},
    {"Escape", 1},
    {"Poll", 0},
    {"SendDeviceData", 4},
    {"EnumEffectsInFile", 4},
    {"WriteEffectToFile", 4},
    {"BuildActionMap", 3},
    {"SetActionMap", 3},
    {"GetImageInfo", 1},
}};

// Names and counts come from kDeviceMethods and handlers from the caller, matched by index. A slot
// the caller left empty is passed on with an empty handler.
std::vector<ComMethod> device_methods(const std::array<ComHandler, kDeviceSlots>& handlers) {
  std::vector<ComMethod> methods;
  for (u32 i = 0; i < kDeviceSlots; i++)
    methods.push_back({kDeviceMethods[i].name, kDeviceMethods[i].argc, handlers[i]});
  return methods;
}

InputSources& input_sources() {
  // One set exists for the whole process and is returned by non-const reference, so a caller can
  // replace a source and later polls will use the replacement.
  static InputSources sources{
      [](u8 vk) { return ui::key_state[vk].load(std::memory_order_relaxed) != 0; },
      [](i32& x, i32& y) { ui::get_cursor_pos(x, y); },
      [] { return mouse_wheel_take(); },
      [] { return mouse_buttons(); },
  };
  return sources;
}

// The index is a DIK scan code and the value a Windows virtual key, with 0 for a code that has no
// key. Several codes may share a value: 0x10 stands at both 0x2A and 0x36, so either code reads as
// pressed when that virtual key is down.
const std::array<u8, 256>& dik_to_vk() {
  static const std::array<u8, 256> table = [] {
    std::array<u8, 256> t{};
    auto run = [&t](u32 dik, std::initializer_list<u8> vks) {
      // A run fills consecutive codes from its start, so a value inserted in the middle shifts the
      // rest of that run.
      for (u8 vk : vks) t[dik++] = vk;
    };
    run(0x01, {0x1B, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x30, 0xBD, 0xBB, 0x08, 0x09});
    run(0x10, {0x51, 0x57, 0x45, 0x52, 0x54, 0x59, 0x55, 0x49, 0x4F, 0x50, 0xDB, 0xDD, 0x0D, 0x11});
    run(0x1E, {0x41, 0x53, 0x44, 0x46, 0x47, 0x48, 0x4A, 0x4B, 0x4C, 0xBA, 0xDE, 0xC0, 0x10, 0xDC});
    run(0x2C, {0x5A, 0x58, 0x43, 0x56, 0x42, 0x4E, 0x4D, 0xBC, 0xBE, 0xBF, 0x10, 0x6A, 0x12, 0x20, 0x14});
    run(0x3B, {0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x90, 0x91});
    run(0x47, {0x67, 0x68, 0x69, 0x6D, 0x64, 0x65, 0x66, 0x6B, 0x61, 0x62, 0x63, 0x60, 0x6E});
    run(0x57, {0x7A, 0x7B});
    run(0x9C, {0x0D, 0x11});
    run(0xB5, {0x6F});
    run(0xB8, {0x12});
    run(0xC7, {0x24, 0x26, 0x21});
    run(0xCB, {0x25});
    run(0xCD, {0x27});
    run(0xCF, {0x23, 0x28, 0x22, 0x2D, 0x2E});
    run(0xDB, {0x5B, 0x5C});
    return t;
  }();
  return table;
}

// Returns one value per entry of d.objects, in the same order; callers pair the two by index. For
// a mouse, a call also moves the stored cursor position and takes the wheel, so it must run once
// per read and under the device's lock.
std::vector<i32> poll(Dev& d) {
  const InputSources& src = input_sources();
  std::vector<i32> values(d.objects.size(), 0);
  if (!d.is_mouse) {
    const std::array<u8, 256>& map = dik_to_vk();
    for (size_t i = 0; i < d.objects.size(); i++) {
      const u8 vk = map[d.objects[i].index & 0xFF];
      if (vk != 0 && src.key_down(vk)) values[i] = 0x80;
    }
    return values;
  }
  i32 x = 0, y = 0;
  src.cursor(x, y);
  // Without an earlier position there is nothing to subtract, so the first sample reports no
  // motion. After that a cursor going from 100 to 107 gives 7.
  const i32 dx = d.has_last ? x - d.last_x : 0;
  const i32 dy = d.has_last ? y - d.last_y : 0;
  d.last_x = x;
  d.last_y = y;
  d.has_last = true;
  // Absolute axes are running sums of the relative motion, not screen coordinates. They are kept
  // up in relative mode too.
  d.abs_x += dx;
  d.abs_y += dy;
  const i32 wheel = src.wheel_take();
  d.abs_wheel += wheel;
  const u32 buttons = src.buttons();
  for (size_t i = 0; i < d.objects.size(); i++) {
    const DevObject& o = d.objects[i];
    if (o.kind == DevObject::kButton) {
      // A pressed button or key is reported as 0x80, the high bit that DirectInput programs test.
      values[i] = (buttons >> o.index) & 1 ? 0x80 : 0;
    } else if (o.kind == DevObject::kAxis) {
      // Index 0 is X and 1 is Y; set_data_format lets no axis above 2 through, so the last branch
      // is the wheel.
      if (o.index == 0)
        values[i] = d.absolute ? d.abs_x : dx;
      else if (o.index == 1)
        values[i] = d.absolute ? d.abs_y : dy;
      else
        values[i] = d.absolute ? d.abs_wheel : wheel;
    }
  }
  return values;
}

namespace {

constexpr const char* kDll = "dinput8.dll";

// The sum is made in 64 bits and does not wrap at 4 GB. No range is checked here; callers test
// guest pointers with guest_range_fits first.
u8* mem(u32 addr) { return g_host->base + u64(addr); }
u32 ld(u32 addr) {
  u32 v;
  // memcpy allows a guest address that is not a multiple of 4.
  std::memcpy(&v, mem(addr), 4);
  return v;
}
void st(u32 addr, u32 v) { std::memcpy(mem(addr), &v, 4); }
bool is(u32 addr, const Iid& id) { return std::memcmp(mem(addr), id.data(), 16) == 0; }

// The DIDEVICEINSTANCEA of the keyboard or the mouse at block, dwSize as given.
void fill_device_instance(u32 block, bool mouse, u32 size) {
  // The block must hold kDeviceInstanceSize bytes, as all of it is cleared. The size field is
  // written afterwards from the argument, so the caller has to read the guest's own value before
  // the call.
  std::memset(mem(block), 0, kDeviceInstanceSize);
  st(block, size);
  const Iid& guid = mouse ? kGuidSysMouse : kGuidSysKeyboard;
  std::memcpy(mem(block + 4), guid.data(), 16);
  std::memcpy(mem(block + 20), guid.data(), 16);
  st(block + 36, mouse ? 0x102 : 0x403);
  const char* name = mouse ? "Mouse" : "Keyboard";
  // The two names are 260-byte fields, at 40 and at 40 + 260 = 300.
  std::strcpy(reinterpret_cast<char*>(mem(block + 40)), name);
  std::strcpy(reinterpret_cast<char*>(mem(block + 300)), name);
}

ComIface& device_iface();

std::shared_ptr<Dev> dev_of(u32 self) { return com_state_of<Dev>(self, device_iface()); }

// IDirectInputDevice8A::SetDataFormat(LPCDIDATAFORMAT)
u32 set_data_format(Dev& d, u32 fmt) {
  // The header's range is checked before its fields are loaded, and the remaining checks come
  // before the device changes, so a rejected format leaves the previous one in force.
  if (fmt == 0 || !guest_range_fits(fmt, kDataFormatSize)) return E_INVALIDARG;
  const u32 size = ld(fmt), obj_size = ld(fmt + 4), flags = ld(fmt + 8), data_size = ld(fmt + 12);
  const u32 count = ld(fmt + 16), objs = ld(fmt + 20);
  if (size < kDataFormatSize || obj_size < kObjectDataFormatSize) return E_INVALIDARG;
  // The product is taken in 64 bits, because a large count times obj_size could wrap in 32 bits
  // and pass as a small range.
  if (count > 0 && (objs == 0 || !guest_range_fits(objs, u64(count) * obj_size))) return E_INVALIDARG;
  std::lock_guard lock(d.mu);
  d.objects.clear();
  d.data_size = data_size;
  // Bit 0 of the flags asks for absolute axes; it has no effect on a keyboard.
  d.absolute = d.is_mouse && (flags & 1);
  d.format_set = true;
  constexpr u32 kAnyInstance = 0xFFFF;
  u32 used_buttons = 0, used_axes = 0;
  // The lowest number below limit not yet in used; -1 when none is left.
  auto take_free = [](u32 used, u32 limit) -> i32 {
    // With bits 0 and 2 used (binary 101) the answer is 1.
    for (u32 i = 0; i < limit; i++)
      if (!(used & (1u << i))) return i32(i);
    return -1;
  };
  for (u32 i = 0; i < count; i++) {
    // The step is the guest's own obj_size, so entries larger than the known structure are walked
    // correctly.
    const u32 o = objs + i * obj_size;
    const u32 guid = ld(o), ofs = ld(o + 4), type = ld(o + 8);
    // The object number sits in bits 8 to 23 of the type, and 0xFFFF there means any instance. A
    // type of 0x30C is thus button 3.
    const u32 instance = (type >> 8) & 0xFFFF;
    const bool axis = type & 0x3, button = type & 0xC;
    // Keys and buttons need one byte and axes four. With a data_size of 16, offset 12 suits an
    // axis, while 13 suits only a button. These tests are what keeps the writes of
    // get_device_state inside the guest's buffer.
    const bool byte_fits = u64(ofs) + 1 <= data_size, word_fits = u64(ofs) + 4 <= data_size;
    if (!d.is_mouse) {
      if (button && instance <= 255 && byte_fits) d.objects.push_back({ofs, DevObject::kKey, instance});
      continue;
    }
    if (guid != 0 && axis && guest_range_fits(guid, 16)) {
      const Iid* axes[] = {&kGuidXAxis, &kGuidYAxis, &kGuidZAxis};
      bool named = false;
      for (u32 a = 0; a < 3; a++)
        if (is(guid, *axes[a])) {
          if (word_fits) {
            d.objects.push_back({ofs, DevObject::kAxis, a});
            used_axes |= 1u << a;
          }
          named = true;
        }
      // An axis named by its GUID is settled here even when it did not fit, so it is not given
      // another number by the type rules below.
      if (named) continue;
    }
    if (button) {
      // An any-instance entry takes the lowest free button, so three of them in a row become 0, 1
      // and 2. A fixed number above 7 gives -1 and the entry is left out without an error.
      i32 n = instance == kAnyInstance ? take_free(used_buttons, 8) : instance <= 7 ? i32(instance) : -1;
      if (n >= 0 && byte_fits) {
        d.objects.push_back({ofs, DevObject::kButton, u32(n)});
        used_buttons |= 1u << n;
      }
    } else if (axis) {
      // A free axis is handed out only when the entry has no GUID. An any-instance entry with an
      // unrecognised GUID gets -1 and is skipped.
      i32 n = instance == kAnyInstance && guid == 0 ? take_free(used_axes, 3) : instance <= 2 ? i32(instance) : -1;
      if (n >= 0 && word_fits) {
        d.objects.push_back({ofs, DevObject::kAxis, u32(n)});
        used_axes |= 1u << n;
      }
    }
  }
  // previous must be as long as objects, since get_device_data indexes both together. Queued
  // records are dropped because their offsets belong to the old format.
  d.previous.assign(d.objects.size(), 0);
  d.queue.clear();
  return DI_OK;
}

// IDirectInputDevice8A::GetDeviceState(DWORD cbData, LPVOID lpvData)
u32 get_device_state(Dev& d, u32 size, u32 data) {
  std::lock_guard lock(d.mu);
  if (!d.format_set) return DIERR_NOTINITIALIZED;
  if (!d.acquired) return DIERR_NOTACQUIRED;
  // The format's objects lie within data_size, so a buffer of at least that size has room for each
  // of them.
  if (data == 0 || size < d.data_size || !guest_range_fits(data, size)) return E_INVALIDARG;
  // Clearing first makes bytes that no object covers read as 0, including those beyond data_size.
  std::memset(mem(data), 0, size);
  const std::vector<i32> values = poll(d);
  for (size_t i = 0; i < d.objects.size(); i++) {
    const DevObject& o = d.objects[i];
    if (o.kind == DevObject::kAxis)
      st(data + o.offset, u32(values[i]));
    else
      *mem(data + o.offset) = u8(values[i]);
  }
  return DI_OK;
}

// IDirectInputDevice8A::GetDeviceData(DWORD cbObjectData, LPDIDEVICEOBJECTDATA rgdod, LPDWORD pdwInOut,
// DWORD dwFlags)
u32 get_device_data(Dev& d, u32 record_size, u32 records, u32 count_at, u32 flags) {
  std::lock_guard lock(d.mu);
  if (!d.format_set) return DIERR_NOTINITIALIZED;
  if (!d.acquired) return DIERR_NOTACQUIRED;
  if (d.buffer_size == 0) return DIERR_NOTBUFFERED;
  // A record needs at least its first four words; the fifth is optional and handled below.
  if (record_size < 16 || count_at == 0 || !guest_range_fits(count_at, 4)) return E_INVALIDARG;
  const u32 wanted = ld(count_at);
  if (records != 0 && !guest_range_fits(records, u64(wanted) * record_size)) return E_INVALIDARG;
  const std::vector<i32> values = poll(d);
  // One millisecond stamp serves all records of this sample. As 32 bits it wraps after about 49.7
  // days.
  const u32 now = u32(plat::mono_ns() / 1000000);
  for (size_t i = 0; i < d.objects.size(); i++) {
    // Relative motion is itself a change, so a non-zero axis makes a record. A button is compared
    // with the last sample: going from 0 to 0x80 is recorded, and holding it at 0x80 is not.
    const bool changed = d.objects[i].kind == DevObject::kAxis ? values[i] != 0 : values[i] != d.previous[i];
    if (changed) {
      while (!d.queue.empty() && d.queue.size() >= d.buffer_size) d.queue.pop_front();
      // Room has been made by dropping the oldest records: with a buffer of 16, the seventeenth
      // pushes out the first.
      d.sequence++;
      d.queue.push_back({d.objects[i].offset, u32(values[i]), now, u32(d.sequence), 0});
    }
    d.previous[i] = values[i];
  }
  u32 n = u32(d.queue.size());
  if (records != 0) {
    // The count becomes the smaller of what was asked for and what is queued: 10 wanted with 3
    // queued gives 3.
    n = std::min(wanted, n);
    for (u32 i = 0; i < n; i++) {
      const DevRecord& r = d.queue[i];
      const u32 at = records + i * record_size;
      st(at, r.ofs);
      st(at + 4, r.data);
      st(at + 8, r.time);
      st(at + 12, r.sequence);
      // Callers using the 16-byte record have no room for this word, and writing it would
      // overwrite the start of their next record.
      if (record_size >= kObjectDataSize) st(at + 16, r.app_data);
    }
    // Bit 0 is the peek flag: the records are copied but stay queued for the next call.
    if (!(flags & 1)) d.queue.erase(d.queue.begin(), d.queue.begin() + n);
  }
  st(count_at, n);
  return DI_OK;
}

// IDirectInputDevice8A::EnumObjects(LPDIENUMDEVICEOBJECTSCALLBACKA, LPVOID pvRef, DWORD dwFlags)
u32 enum_objects(cpu::Thread& t, const Dev& d, u32 callback, u32 ref, u32 flags) {
  if (callback == 0) return E_INVALIDARG;
  const u32 block = hp_alloc_default(kObjectInstanceSize);
  if (block == 0) return E_OUTOFMEMORY;
  // False when the callback stopped the enumeration.
  auto offer = [&](const std::string& name, const Iid& guid, u32 ofs, u32 type) {
    // One block serves all objects and is rewritten for each, so the callback has to copy what it
    // wants to keep.
    std::memset(mem(block), 0, kObjectInstanceSize);
    st(block, kObjectInstanceSize);
    std::memcpy(mem(block + 4), guid.data(), 16);
    st(block + 20, ofs);
    st(block + 24, type);
    // At most 259 characters are copied into the 260-byte name; the cleared block supplies the
    // terminating zero.
    std::memcpy(mem(block + 32), name.data(), std::min<size_t>(name.size(), 259));
    const u32 args[] = {block, ref};
    return t.call_n(callback, args, 2).value != 0;
  };
  // Flags of 0 ask for everything; otherwise bit 0 selects axes and bits 2 and 3 select buttons.
  const bool all = flags == 0, axes = all || (flags & 1), buttons = all || (flags & 0xC);
  char name[32];
  if (d.is_mouse) {
    // The || chain stops at the first callback that returns 0, so later objects are not offered.
    if (axes && (!offer("X-axis", kGuidXAxis, 0, 0x001) || !offer("Y-axis", kGuidYAxis, 4, 0x101) ||
                 !offer("Wheel", kGuidZAxis, 8, 0x201)))
      return DI_OK;
    if (buttons)
      for (u32 i = 0; i < 8; i++) {
        std::snprintf(name, sizeof name, "Button %u", i);
        // Buttons follow the three 4-byte axes: button 3 is at offset 15 with type 0x30C, from
        // which set_data_format reads number 3 again.
        if (!offer(name, kGuidButton, 12 + i, (i << 8) | 0x0C)) return DI_OK;
      }
    return DI_OK;
  }
  if (buttons)
    for (u32 dik = 1; dik < 256; dik++) {
      // Only codes that poll can report are offered. Code 0x1E becomes offset 0x1E and type
      // 0x1E0C.
      if (dik_to_vk()[dik] == 0) continue;
      std::snprintf(name, sizeof name, "Key %02X", dik);
      if (!offer(name, kGuidKey, dik, (dik << 8) | 0x0C)) return DI_OK;
    }
  return DI_OK;
}

// A handler of a device method that needs the device's state: a released device answers
// DIERR_NOTINITIALIZED and writes nothing.
template <class F>
ComHandler with_dev(F f) {
  return [f](cpu::Thread& t, u32 self) -> u32 {
    // The shared pointer keeps the state alive until the handler returns, even if a guest callback
    // releases the device meanwhile.
    std::shared_ptr<Dev> d = dev_of(self);
    if (!d) return DIERR_NOTINITIALIZED;
    return f(t, *d, self);
  };
}

ComIface& device_iface() {
  // Built once, on the first call. The handlers reach this function again through dev_of, but only
  // when invoked, so the initialisation does not re-enter itself.
  static ComIface iface = [] {
    std::array<ComHandler, kDeviceSlots> h{};
    h[3] = with_dev([](cpu::Thread& t, Dev& d, u32) -> u32 {  // GetCapabilities
      const u32 caps = com_arg(t, 1);
      if (caps == 0 || !guest_range_fits(caps, kDevCapsSize) || ld(caps) < kDevCapsSize) return E_INVALIDARG;
      // Clearing starts after the size word, which stays as the guest set it.
      std::memset(mem(caps + 4), 0, kDevCapsSize - 4);
      st(caps + 4, 1);
      st(caps + 8, d.is_mouse ? 0x102 : 0x403);
      // These are the same 3 axes and 8 buttons that enum_objects offers for a mouse.
      st(caps + 12, d.is_mouse ? 3 : 0);
      st(caps + 16, d.is_mouse ? 8 : 128);
      return DI_OK;
    });
    h[4] = with_dev(
        [](cpu::Thread& t, Dev& d, u32) { return enum_objects(t, d, com_arg(t, 1), com_arg(t, 2), com_arg(t, 3)); });
    h[5] = with_dev([](cpu::Thread& t, Dev& d, u32) -> u32 {  // GetProperty
      const u32 prop = com_arg(t, 1), dw = com_arg(t, 2);
      // Predefined properties are small numbers passed in place of a GUID pointer, and 1 is the
      // buffer size. Its value follows a 16-byte header, hence the 20 bytes and offset 16.
      if (prop != 1) return E_NOTIMPL;
      if (dw == 0 || !guest_range_fits(dw, 20)) return E_INVALIDARG;
      std::lock_guard lock(d.mu);
      st(dw + 16, d.buffer_size);
      return DI_OK;
    });
    h[6] = with_dev([](cpu::Thread& t, Dev& d, u32) -> u32 {  // SetProperty
      const u32 prop = com_arg(t, 1), dw = com_arg(t, 2);
      if (prop != 1) return DI_OK;
      if (dw == 0 || !guest_range_fits(dw, 20)) return E_INVALIDARG;
      std::lock_guard lock(d.mu);
      // A size of 0 turns buffering off, and get_device_data then answers DIERR_NOTBUFFERED.
      d.buffer_size = ld(dw + 16);
      return DI_OK;
    });
    h[7] = with_dev([](cpu::Thread&, Dev& d, u32) {  // Acquire
      d.acquired = true;
      // Forgetting the position makes the next sample report no motion, so movement made while the
      // device was not acquired does not arrive as one jump.
      d.has_last = false;
      return DI_OK;
    });
    h[8] = with_dev([](cpu::Thread&, Dev& d, u32) {  // Unacquire
      d.acquired = false;
      return DI_OK;
    });
    h[9] = with_dev([](cpu::Thread& t, Dev& d, u32) { return get_device_state(d, com_arg(t, 1), com_arg(t, 2)); });
    h[10] = with_dev([](cpu::Thread& t, Dev& d, u32) {
      return get_device_data(d, com_arg(t, 1), com_arg(t, 2), com_arg(t, 3), com_arg(t, 4));
    });
    h[11] = with_dev([](cpu::Thread& t, Dev& d, u32) { return set_data_format(d, com_arg(t, 1)); });
    h[12] = with_dev([](cpu::Thread&, Dev&, u32) { return DI_OK; });  // SetEventNotification
    h[13] = with_dev([](cpu::Thread&, Dev&, u32) { return DI_OK; });  // SetCooperativeLevel
    h[15] = with_dev([](cpu::Thread& t, Dev& d, u32) -> u32 {         // GetDeviceInfo
      const u32 info = com_arg(t, 1);
      if (info == 0 || !guest_range_fits(info, kDeviceInstanceSize) || ld(info) < kDeviceInstanceSize)
        return E_INVALIDARG;
      // ld(info) is evaluated before the call clears the block, so the guest's size survives.
      fill_device_instance(info, d.is_mouse, ld(info));
      return DI_OK;
    });
    h[17] = with_dev([](cpu::Thread&, Dev&, u32) { return DI_OK; });                                     // Initialize
    // Takes no sample; the state is read when the guest asks for it.
    h[25] = with_dev([](cpu::Thread&, Dev& d, u32) { return d.acquired ? DI_OK : DIERR_NOTACQUIRED; });  // Poll
    return ComIface("IDirectInputDevice8A", device_methods(h),
                    {kIidIDirectInputDevice8A, kIidIDirectInputDevice8W, kIidIDirectInputDevice7A});
  }();
  return iface;
}

// IDirectInput8A::CreateDevice(REFGUID, LPDIRECTINPUTDEVICE8A*, LPUNKNOWN)
u32 create_device(u32 guid, u32 out, u32 outer) {
  // A non-null outer object is refused, as aggregation is not supported.
  if (guid == 0 || out == 0 || outer != 0 || !guest_range_fits(guid, 16) || !guest_range_fits(out, 4))
    return E_INVALIDARG;
  auto d = std::make_shared<Dev>();
  if (is(guid, kGuidSysMouse))
    d->is_mouse = true;
  else if (!is(guid, kGuidSysKeyboard))
    return REGDB_E_CLASSNOTREG;
  const u32 obj = com_new(device_iface(), d, {});
  if (obj == 0) return E_OUTOFMEMORY;
  st(out, obj);
  return DI_OK;
}

// IDirectInput8A::EnumDevices(DWORD dwDevType, LPDIENUMDEVICESCALLBACKA, LPVOID pvRef, DWORD dwFlags)
u32 enum_devices(cpu::Thread& t, u32 type, u32 callback, u32 ref) {
  if (callback == 0) return E_INVALIDARG;
  const u32 block = hp_alloc_default(kDeviceInstanceSize);
  if (block == 0) return E_OUTOFMEMORY;
  for (bool mouse : {false, true}) {
    // Type 0 passes both devices, 3 the keyboard alone and 2 the mouse alone; other types call
    // nothing and still return DI_OK.
    if (!(type == 0 || (type == 3 && !mouse) || (type == 2 && mouse))) continue;
    fill_device_instance(block, mouse, kDeviceInstanceSize);
    const u32 args[] = {block, ref};
    if (t.call_n(callback, args, 2).value == 0) break;
  }
  return DI_OK;
}

ComIface& dinput_iface() {
  static ComIface iface(
      "IDirectInput8A",
      {{"QueryInterface", 2, {}},
       {"AddRef", 0, {}},
       {"Release", 0, {}},
       {"CreateDevice", 3,
        [](cpu::Thread& t, u32) { return create_device(com_arg(t, 1), com_arg(t, 2), com_arg(t, 3)); }},
       {"EnumDevices", 4,
        [](cpu::Thread& t, u32) { return enum_devices(t, com_arg(t, 1), com_arg(t, 2), com_arg(t, 3)); }},
       {"GetDeviceStatus", 1, [](cpu::Thread&, u32) { return DI_OK; }},
       {"RunControlPanel", 2, {}},
       {"Initialize", 2, [](cpu::Thread&, u32) { return DI_OK; }},
       {"FindDevice", 3, {}},
       {"EnumDevicesBySemantics", 5, {}},
       {"ConfigureDevices", 4, {}}},
      {kIidIDirectInput8A, kIidIDirectInput8W});
  return iface;
}

// DirectInput8Create(HINSTANCE, DWORD dwVersion, REFIID, LPVOID* ppvOut, LPUNKNOWN punkOuter)
u32 direct_input8_create(cpu::Thread&, u32, u32, u32 riid, u32 out, u32 outer) {
  // A null riid passes this check but ends below in E_NOINTERFACE with the result pointer cleared.
  if (out == 0 || outer != 0 || !guest_range_fits(out, 4) || (riid != 0 && !guest_range_fits(riid, 16)))
    return E_INVALIDARG;
  ComIface& iface = dinput_iface();
  const u32 obj = com_new(iface, {}, {});
  if (obj == 0) return E_OUTOFMEMORY;
  if (riid == 0 || !iface.answers(mem(riid))) {
    st(out, 0);
    return E_NOINTERFACE;
  }
  st(out, obj);
  logf("[dinput8] DirectInput8Create -> %08x", obj);
  return DI_OK;
}

}  // namespace

void init_dinput() {
  init_xinput();
  def(kDll, "DirectInput8Create", direct_input8_create);
}

}  // namespace qelt::host
