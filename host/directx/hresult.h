// COM status codes (HRESULT) the DirectX objects return to the game, named as the SDK spells them; sorted by
// value.
#pragma once
#include "recomp/types.h"

namespace qelt::host {

inline constexpr u32 S_OK = 0;
inline constexpr u32 DI_OK = 0;
inline constexpr u32 DS_OK = 0;
inline constexpr u32 E_NOTIMPL = 0x80004001;
inline constexpr u32 E_NOINTERFACE = 0x80004002;
inline constexpr u32 E_POINTER = 0x80004003;
inline constexpr u32 REGDB_E_CLASSNOTREG = 0x80040154;
inline constexpr u32 DIERR_NOTBUFFERED = 0x80040207;
inline constexpr u32 DIERR_NOTACQUIRED = 0x8007000C;
inline constexpr u32 E_OUTOFMEMORY = 0x8007000E;
inline constexpr u32 DIERR_NOTINITIALIZED = 0x80070015;
inline constexpr u32 E_INVALIDARG = 0x80070057;
inline constexpr u32 DSERR_INVALIDCALL = 0x88780032;
inline constexpr u32 DSERR_PRIOLEVELNEEDED = 0x88780046;
inline constexpr u32 DSERR_BADFORMAT = 0x88780064;
inline constexpr u32 DSERR_NODRIVER = 0x88780078;

}  // namespace qelt::host
