/*
 * Provides fallback answers for sound, input and gamepad exports: creating a sound device and both
 * XInput calls fail with an error code, while DirectInput8Create succeeds with a fake object. That
 * object's CreateDevice hands out an inert device that accepts its setup calls and reports zeroed
 * state and no buffered data. Both interfaces are function-local statics built on first use, and
 * the guest objects made from them carry no host state or destroy action.
 */
#include "host/directx/com_stubs.h"

#include <cstring>

#include "host/core.h"
#include "host/def.h"
#include "host/directx/com.h"
#include "host/directx/dinput.h"
#include "host/directx/hresult.h"
#include "host/win_error.h"
#include "recomp/guest_mem.h"

namespace qelt::host {

namespace {

ComIface& inert_device_iface() {
  static ComIface iface = [] {
    std::array<ComHandler, kDeviceSlots> h{};
    const ComHandler ok = [](cpu::Thread&, u32) { return DI_OK; };
    // Matching by name keeps these entries independent of slot order; a name absent from
    // kDeviceMethods would leave its slot empty without any error.
    for (const char* name :
         {"Acquire", "Unacquire", "SetDataFormat", "SetEventNotification", "SetCooperativeLevel", "Poll"})
      for (u32 i = 0; i < kDeviceSlots; i++)
        if (std::strcmp(kDeviceMethods[i].name, name) == 0) h[i] = ok;
    h[9] = [](cpu::Thread& t, u32) -> u32 {  // GetDeviceState(size, buffer)
      const u32 size = com_arg(t, 1), data = com_arg(t, 2);
      if (data == 0) return DI_OK;
      // The size comes from the game and memset writes straight into guest memory, so the range is
      // checked first.
      if (!guest_range_fits(data, size)) return E_INVALIDARG;
      std::memset(g_host->base + u64(data), 0, size);
      return DI_OK;
    };
    h[10] = [](cpu::Thread& t, u32) -> u32 {  // GetDeviceData(record size, records, in-out count, flags)
      const u32 count = com_arg(t, 3);
      // A game that asked for 16 records reads back 0, so the record buffer can stay untouched.
      if (count != 0 && guest_range_fits(count, 4)) recomp::st32(t.ctx, count, 0);
      return DI_OK;
    };
    return ComIface("IDirectInputDevice8A", device_methods(h), {});
  }();
  return iface;
}

ComIface& fake_dinput_iface() {
  static ComIface iface("IDirectInput8A",
                        {{"QueryInterface", 2, {}},
                         {"AddRef", 0, {}},
                         {"Release", 0, {}},
                         {"CreateDevice", 3,
                          [](cpu::Thread& t, u32) {
                            logf("[dinput8-stub] CreateDevice -> inert device");
                            const u32 out = com_arg(t, 2);
                            if (out != 0) recomp::st32(t.ctx, out, com_new(inert_device_iface(), {}, {}));
                            return DI_OK;
                          }},
                         {"EnumDevices", 4, [](cpu::Thread&, u32) { return DI_OK; }},
                         {"GetDeviceStatus", 1, {}},
                         {"RunControlPanel", 2, {}},
                         {"Initialize", 2, [](cpu::Thread&, u32) { return DI_OK; }},
                         {"FindDevice", 3, {}},
                         {"EnumDevicesBySemantics", 5, [](cpu::Thread&, u32) { return DI_OK; }},
                         {"ConfigureDevices", 4, {}}},
                        {});
  return iface;
}

}  // namespace

void init_com_stubs() {
  def("dsound.dll", "DirectSoundCreate8", [](cpu::Thread& t, u32, u32 out, u32) {
    logf("[dsound] DirectSoundCreate8 -> DSERR_NODRIVER");
    // Cleared so that a game ignoring the error does not go on with a stale pointer.
    if (out != 0) recomp::st32(t.ctx, out, 0);
    return DSERR_NODRIVER;
  });
  // Succeeds without calling the callback, so the game sees an empty device list.
  def("dsound.dll", "DirectSoundEnumerateA", [](cpu::Thread&, u32, u32) { return S_OK; });
  def("dinput8.dll", "DirectInput8Create", [](cpu::Thread& t, u32, u32, u32, u32 out, u32) {
    logf("[dinput8-stub] DirectInput8Create -> fake IDirectInput8 (no devices)");
    if (out != 0) recomp::st32(t.ctx, out, com_new(fake_dinput_iface(), {}, {}));
    return DI_OK;
  });
  def("xinput1_3.dll", "XInputGetState", [](cpu::Thread&, u32, u32) { return ERROR_DEVICE_NOT_CONNECTED; });
  def("xinput1_3.dll", "XInputSetState", [](cpu::Thread&, u32, u32) { return ERROR_DEVICE_NOT_CONNECTED; });
}

}  // namespace qelt::host
