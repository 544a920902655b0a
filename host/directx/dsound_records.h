// The guest records dsound.dll reads and writes, in the 32-bit layouts of the DirectSound and multimedia
// headers. Guest memory is reached through their offsetof and sizeof only, field by field.
#pragma once
#include "host/directx/com.h"

namespace qelt::host {

#pragma pack(push, 1)
struct WaveFormatEx {  // WAVEFORMATEX
  u16 wFormatTag, nChannels;
  u32 nSamplesPerSec, nAvgBytesPerSec;
  u16 nBlockAlign, wBitsPerSample, cbSize;
};

struct WaveFormatExtensible {  // WAVEFORMATEXTENSIBLE
  WaveFormatEx Format;
  u16 wValidBitsPerSample;
  u32 dwChannelMask;
  Iid SubFormat;  // only its first 16 bits are read, as the format tag
};
#pragma pack(pop)

struct DsBufferDesc {  // DSBUFFERDESC
  u32 dwSize, dwFlags, dwBufferBytes, dwReserved;
  u32 lpwfxFormat;  // guest address of a WAVEFORMATEX
  Iid guid3DAlgorithm;
};

struct DsCaps {  // DSCAPS
  u32 dwSize, dwFlags, dwMinSecondarySampleRate, dwMaxSecondarySampleRate, dwPrimaryBuffers;
  u32 hardware[19];  // dwMaxHwMixingAllBuffers to dwReserved2: no hardware mixing, all 0
};

struct DsbCaps {  // DSBCAPS
  u32 dwSize, dwFlags, dwBufferBytes, dwUnlockTransferRate, dwPlayCpuOverhead;
};

struct DsbPositionNotify {  // DSBPOSITIONNOTIFY
  u32 dwOffset, hEventNotify;
};

}  // namespace qelt::host
