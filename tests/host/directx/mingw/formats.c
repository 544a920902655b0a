/* What the game links of the SDK's DirectInput: the standard data formats, the sizes of the records the
   host fills and the identifiers it compares, exported by a data-only DLL. */
#define DIRECTINPUT_VERSION 0x0800
#include <windows.h>
#include <dinput.h>

__declspec(dllexport) const DIDATAFORMAT* const formats[3] = {&c_dfDIKeyboard, &c_dfDIMouse, &c_dfDIMouse2};

__declspec(dllexport) const DWORD sizes[6] = {
    sizeof(DIDEVCAPS),          sizeof(DIDEVICEINSTANCEA), sizeof(DIDEVICEOBJECTINSTANCEA),
    sizeof(DIDEVICEOBJECTDATA), sizeof(DIDATAFORMAT),      sizeof(DIOBJECTDATAFORMAT)};

/* In the order of the test's table. */
__declspec(dllexport) const GUID* const guids[13] = {
    &GUID_SysMouse,          &GUID_SysKeyboard,         &GUID_XAxis,
    &GUID_YAxis,             &GUID_ZAxis,               &GUID_Button,
    &GUID_Key,               &IID_IDirectInput8A,       &IID_IDirectInput8W,
    &IID_IDirectInputDevice8A, &IID_IDirectInputDevice8W, &IID_IDirectInputDevice7A,
    &GUID_Joystick};

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)instance;
  (void)reason;
  (void)reserved;
  return TRUE;
}
