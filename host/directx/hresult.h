// COM status codes (HRESULT) the DirectX objects return to the game, named as the SDK spells them; sorted by
// value.
#pragma once
#include "recomp/types.h"

namespace qelt::host {

inline constexpr u32 S_OK = 0;
inline constexpr u32 E_NOTIMPL = 0x80004001;
inline constexpr u32 E_NOINTERFACE = 0x80004002;
inline constexpr u32 E_POINTER = 0x80004003;

}  // namespace qelt::host
