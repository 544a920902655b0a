// dsound.dll: the device, buffer and notify objects of DirectSound 8 over the mixer's buffers, whose sample
// memory lives in guest space so that Lock hands the game the very memory the mixer reads.
#pragma once
#include "host/directx/com.h"

namespace qelt::host {

inline constexpr Iid kIidIDirectSound = make_iid(0x279AFA83, 0x4981, 0x11CE, {0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60});
inline constexpr Iid kIidIDirectSound8 = make_iid(0xC50A7E93, 0xF395, 0x4834, {0x9E, 0xF6, 0x7F, 0xA9, 0x9D, 0xE5, 0x09, 0x66});
inline constexpr Iid kIidIDirectSoundBuffer = make_iid(0x279AFA85, 0x4981, 0x11CE, {0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60});
inline constexpr Iid kIidIDirectSoundBuffer8 = make_iid(0x6825A449, 0x7524, 0x4D82, {0x92, 0x0F, 0x50, 0xE3, 0x6A, 0xB3, 0xAB, 0x1E});
inline constexpr Iid kIidIDirectSoundNotify = make_iid(0xB0210783, 0x89CD, 0x11D0, {0xAF, 0x08, 0x00, 0xA0, 0xC9, 0x25, 0xCD, 0x16});

// The three interfaces, built on first use.
ComIface& dsound_device_iface();
ComIface& dsound_buffer_iface();
ComIface& dsound_notify_iface();

// Registers DirectSoundCreate8, DirectSoundCreate, DirectSoundEnumerateA and DirectSoundEnumerateW.
void init_dsound();

}  // namespace qelt::host
