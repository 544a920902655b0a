// The floor of the dsound.dll, dinput8.dll and xinput1_3.dll exports, registered before the device layers
// so that the game's imports bind whatever layers run: "no device" answers, a fake IDirectInput8A and an
// inert device.
#pragma once

namespace qelt::host {

void init_com_stubs();

}  // namespace qelt::host
