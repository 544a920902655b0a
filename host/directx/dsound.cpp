/*
 * Implements the DirectSound device, buffer and notify objects on top of a shared software mixer.
 * Creating a buffer validates the game's format, allocates sample memory in guest space and enters
 * a Buf in the mix; the guest object made for it removes the Buf again on release. The game writes
 * samples straight into that memory through Lock, while the other buffer methods only change or
 * report Buf fields such as the cursor, volume and frequency. Those methods take the mixer lock,
 * and the cursor is kept in frames while the game's offsets are in bytes.
 */
#include "host/directx/dsound.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <optional>

#include "host/core.h"
#include "host/def.h"
#include "host/directx/dsound_mixer.h"
#include "host/directx/dsound_records.h"
#include "host/directx/hresult.h"
#include "host/kernel32/k32_mem.h"

namespace qelt::host {

namespace {

constexpr const char* kDll = "dsound.dll";

constexpr u32 kPrimaryBuffer = 1;         // DSBCAPS_PRIMARYBUFFER
constexpr u32 kPlayLooping = 1;           // DSBPLAY_LOOPING
constexpr u32 kLockFromWriteCursor = 1;   // DSBLOCK_FROMWRITECURSOR
constexpr u32 kLockEntireBuffer = 2;      // DSBLOCK_ENTIREBUFFER
constexpr u32 kOffsetStop = 0xFFFFFFFF;   // DSBPN_OFFSETSTOP
constexpr u32 kFormatExtensible = 0xFFFE; // WAVE_FORMAT_EXTENSIBLE
// Sizes in bytes for a secondary buffer, 4 to 64 MiB; a primary buffer's size is not checked.
constexpr u32 kMinBufferBytes = 4, kMaxBufferBytes = 0x4000000;
// These limits are reported in the device caps and enforced by SetFrequency; read_format accepts a
// wider range of native rates.
constexpr u32 kMinFrequency = 100, kMaxFrequency = 200000;
constexpr u32 kDsCapsSize = sizeof(DsCaps), kDsbCapsSize = sizeof(DsbCaps);
constexpr u32 kFormatSize = sizeof(WaveFormatEx), kNotifySize = sizeof(DsbPositionNotify);
// The cbSize that leaves room for the extensible part.
constexpr u32 kExtensibleExtra = sizeof(WaveFormatExtensible) - sizeof(WaveFormatEx);

// Guest words, read and written in place.
template <class T>
T ld(u32 a) {
  T v;
  // Copying the bytes works for any alignment of the guest address, where dereferencing a cast
  // pointer would need an aligned one. Null is not checked here, so callers test the pointer first
  // or go through put.
  std::memcpy(&v, guest(a), sizeof v);
  return v;
}
template <class T>
void st(u32 a, T v) {
  std::memcpy(guest(a), &v, sizeof v);
}
u32 ld32(u32 a) { return ld<u32>(a); }
u32 ld16(u32 a) { return ld<u16>(a); }
void st32(u32 a, u32 v) { st<u32>(a, v); }
void st16(u32 a, u32 v) { st<u16>(a, u16(v)); }
// Writes v through an out pointer the game may leave null.
void put(u32 out, u32 v) {
  if (out != 0) st32(out, v);
}

// The fields of a guest format that passed read_format, with an extensible tag already resolved to
// the plain one.
struct Format {
  u32 tag, channels, rate, bits, block_align;
};

// The WAVEFORMATEX at addr when it is one the mixer plays; an extensible format takes its tag from SubFormat.
std::optional<Format> read_format(u32 addr) {
  Format f{ld16(addr + offsetof(WaveFormatEx, wFormatTag)), ld16(addr + offsetof(WaveFormatEx, nChannels)),
           ld32(addr + offsetof(WaveFormatEx, nSamplesPerSec)), ld16(addr + offsetof(WaveFormatEx, wBitsPerSample)),
           ld16(addr + offsetof(WaveFormatEx, nBlockAlign))};
  if (f.tag == kFormatExtensible) {
    // SubFormat lies behind the basic record, so it is read only when cbSize says the game
    // supplied that part.
    if (ld16(addr + offsetof(WaveFormatEx, cbSize)) < kExtensibleExtra) return std::nullopt;
    // The first 16 bits of the SubFormat GUID carry the ordinary format tag.
    f.tag = ld16(addr + offsetof(WaveFormatExtensible, SubFormat));
  }
  // Tag 1 is integer PCM and 3 is float. The block_align test asks for room for one sample per
  // channel, so 16-bit stereo needs at least 2 * 16 / 8 = 4 bytes. It also rules out zero, which
  // lets later code divide by block_align for secondary buffers.
  const bool valid = (f.tag == 1 || f.tag == 3) && f.channels >= 1 && f.channels <= 8 && f.rate >= 100 &&
                     f.rate <= 400000 && (f.bits == 8 || f.bits == 16 || f.bits == 24 || f.bits == 32) &&
                     f.block_align >= f.channels * f.bits / 8;
  if (!valid) return std::nullopt;
  return f;
}

void set_format(Buf& b, const Format& f) {
  b.tag = f.tag;
  b.channels = f.channels;
  b.rate = f.rate;
  b.bits = f.bits;
  b.block_align = f.block_align;
  // Taking a format also resets the playback frequency, so SetFormat on a primary buffer discards
  // an earlier SetFrequency.
  b.frequency = f.rate;
}

// The play and write cursors in bytes; the caller holds the mixer lock.
struct Cursors {
  u32 play, write;
};
Cursors cursors(const Buf& b) {
  // A primary buffer has no sample memory, and a zero size would make the modulo below divide by
  // zero.
  if (b.primary || b.size == 0) return {0, 0};
  const u64 frame = u64(std::floor(b.cursor));
  // The write cursor leads the play cursor by a fiftieth of a second. At 44100 Hz with 4-byte
  // frames that is 882 frames, so a cursor at frame 1000 gives play 4000 and write 7528, wrapped
  // at the buffer size.
  const u64 lead = std::max<u32>(1, b.rate / 50);
  return {u32(b.block_align * frame), u32(b.block_align * (frame + lead) % b.size)};
}

std::shared_ptr<Buf> buffer_of(u32 self) { return com_state_of<Buf>(self, dsound_buffer_iface()); }

// A buffer method on the object's Buf under the mixer lock; a released object gives DSERR_INVALIDCALL.
template <class F>
ComHandler locked(F body) {
  return [body](cpu::Thread& t, u32 self) -> u32 {
    // The shared_ptr keeps the Buf alive for the whole call even if another thread releases the
    // object meanwhile. It is declared before the lock guard, so the mutex is unlocked before this
    // reference is dropped.
    const std::shared_ptr<Buf> b = buffer_of(self);
    if (!b) return DSERR_INVALIDCALL;
    std::lock_guard lock(mixer_mu());
    return body(t, *b);
  };
}

// Serves calls that need no work here. Unlock is one of them because Lock hands out the sample
// memory itself, leaving nothing to copy back.
ComHandler returns_ok() {
  return [](cpu::Thread&, u32) { return DS_OK; };
}

// Enters b in the mix and makes its guest object, whose release takes it out again.
u32 new_buffer_object(std::shared_ptr<Buf> b, u32 out) {
  // The mixer gets a raw pointer, so something else must own the Buf while it is entered. The
  // release callback holds that reference and drops it only after mixer_remove; the reverse order
  // could leave the mixer with a dangling pointer.
  mixer_enter(b.get());
  const u32 obj = com_new(dsound_buffer_iface(), b, [b]() mutable {
    mixer_remove(b.get());
    b.reset();
  });
  if (obj == 0) {
    mixer_remove(b.get());
    return E_OUTOFMEMORY;
  }
  st32(out, obj);
  return DS_OK;
}

// (DSBUFFERDESC, out, outer unknown)
u32 create_sound_buffer(cpu::Thread& t, u32) {
  const u32 desc = com_arg(t, 1), out = com_arg(t, 2), outer = com_arg(t, 3);
  if (desc == 0 || out == 0 || outer != 0) return E_INVALIDARG;
  auto b = std::make_shared<Buf>();
  b->flags = ld32(desc + offsetof(DsBufferDesc, dwFlags));
  b->size = ld32(desc + offsetof(DsBufferDesc, dwBufferBytes));
  b->primary = (b->flags & kPrimaryBuffer) != 0;
  // A primary buffer needs no format or sample memory. It starts at 44100 Hz until SetFormat or
  // SetFrequency changes that, and Lock refuses it because data stays empty.
  if (b->primary) {
    b->frequency = 44100;
    return new_buffer_object(std::move(b), out);
  }
  const u32 wfx = ld32(desc + offsetof(DsBufferDesc, lpwfxFormat));
  if (wfx == 0) return E_INVALIDARG;
  const std::optional<Format> f = read_format(wfx);
  if (!f || b->size < kMinBufferBytes || b->size > kMaxBufferBytes) return E_INVALIDARG;
  set_format(*b, *f);
  // Rounds down to whole frames, so 1002 bytes with 4-byte frames become 1000. A buffer smaller
  // than one frame ends up with size 0, which is why the allocation below asks for at least one
  // byte.
  b->size -= b->size % f->block_align;
  const u32 addr = g_host->valloc(0, std::max<u32>(b->size, 1), false, 4096);
  if (addr == 0) return E_OUTOFMEMORY;
  b->data = std::make_shared<Data>(addr);
  return new_buffer_object(std::move(b), out);
}

// (source buffer, out): a stopped copy at cursor 0 without notifications, sharing the sample memory.
u32 duplicate_sound_buffer(cpu::Thread& t, u32) {
  const std::shared_ptr<Buf> src = buffer_of(com_arg(t, 1));
  const u32 out = com_arg(t, 2);
  if (!src || out == 0) return E_INVALIDARG;
  auto copy = std::make_shared<Buf>();
  {
    // The fields are copied under the lock because buffer methods on other threads can change
    // them. Volume, pan and frequency carry over, and the copied data pointer keeps the sample
    // memory shared: what is written through one buffer is heard in both.
    std::lock_guard lock(mixer_mu());
    if (src->primary) return E_INVALIDARG;
    *copy = *src;
  }
  copy->playing = false;
  copy->cursor = 0;
  copy->notifs.clear();
  return new_buffer_object(std::move(copy), out);
}

u32 device_caps(cpu::Thread& t, u32) {
  const u32 caps = com_arg(t, 1);
  // The caller states its record size in the first word; a smaller record is refused before
  // anything is written past its end.
  if (caps == 0 || ld32(caps) < kDsCapsSize) return E_INVALIDARG;
  st32(caps + offsetof(DsCaps, dwFlags), 0xFF);
  st32(caps + offsetof(DsCaps, dwMinSecondarySampleRate), kMinFrequency);
  st32(caps + offsetof(DsCaps, dwMaxSecondarySampleRate), kMaxFrequency);
  st32(caps + offsetof(DsCaps, dwPrimaryBuffers), 1);
  // Zeroed hardware fields tell the game that no hardware mixing buffers or memory exist.
  std::memset(guest(caps + offsetof(DsCaps, hardware)), 0, sizeof(DsCaps::hardware));
  return DS_OK;
}

// (IID, out): the notify interface gives a new notify object on the same Buf each time, the buffer's count
// unchanged.
u32 buffer_query_interface(cpu::Thread& t, u32 self) {
  const u32 riid = com_arg(t, 1), out = com_arg(t, 2);
  if (riid == 0 || out == 0) return E_INVALIDARG;
  Iid iid;
  std::memcpy(iid.data(), guest(riid), iid.size());
  // The notify interface is a separate guest object with its own reference count. Holding the same
  // Buf, it can set positions that the mixer sees, and it keeps the Buf's memory alive after the
  // buffer object is gone.
  if (iid == kIidIDirectSoundNotify) {
    std::shared_ptr<Buf> b = buffer_of(self);
    if (!b) return DSERR_INVALIDCALL;
    const u32 notify = com_new(dsound_notify_iface(), std::move(b), {});
    if (notify == 0) return E_OUTOFMEMORY;
    st32(out, notify);
    return S_OK;
  }
  if (!dsound_buffer_iface().answers(iid.data())) {
    st32(out, 0);
    return E_NOINTERFACE;
  }
  // The guest object keeps its reference count in the word at offset 4. The increment is atomic
  // because several guest threads may take references at once.
  std::atomic_ref<u32>(*reinterpret_cast<u32*>(guest(self + 4))).fetch_add(1);
  st32(out, self);
  return S_OK;
}

// (format, allocated size, size written)
u32 get_format(const Buf& b, u32 wfx, u32 cap, u32 written) {
  // The needed size is reported even without a destination, so a game can ask for the size first
  // and fetch the format in a second call.
  put(written, kFormatSize);
  if (wfx == 0 || cap < offsetof(WaveFormatEx, cbSize)) return DS_OK;
  // Clearing at most cap bytes respects a caller whose record ends before cbSize; with a full
  // record this also leaves cbSize at 0. A format created as extensible is reported with its
  // resolved plain tag.
  std::memset(guest(wfx), 0, std::min(cap, kFormatSize));
  st16(wfx + offsetof(WaveFormatEx, wFormatTag), b.tag);
  st16(wfx + offsetof(WaveFormatEx, nChannels), b.channels);
  st32(wfx + offsetof(WaveFormatEx, nSamplesPerSec), b.rate);
  st32(wfx + offsetof(WaveFormatEx, nAvgBytesPerSec), b.rate * b.block_align);
  st16(wfx + offsetof(WaveFormatEx, nBlockAlign), b.block_align);
  st16(wfx + offsetof(WaveFormatEx, wBitsPerSample), b.bits);
  return DS_OK;
}

// (offset, bytes, first pointer, first length, second pointer, second length, flags)
u32 lock(cpu::Thread& t, Buf& b) {
  u32 offset = com_arg(t, 1), bytes = com_arg(t, 2);
  const u32 ptr1 = com_arg(t, 3), len1 = com_arg(t, 4), ptr2 = com_arg(t, 5), len2 = com_arg(t, 6);
  const u32 flags = com_arg(t, 7);
  if (b.primary || !b.data) return DSERR_PRIOLEVELNEEDED;
  // With this flag the game's offset is ignored. The write cursor is already wrapped to the
  // buffer, so only an explicit offset needs the range check.
  if (flags & kLockFromWriteCursor)
    offset = cursors(b).write;
  else if (offset >= b.size)
    return E_INVALIDARG;
  if (flags & kLockEntireBuffer) bytes = b.size;
  if (ptr1 == 0 || len1 == 0 || bytes > b.size) return E_INVALIDARG;
  // The region may wrap past the end and is then given in two parts. With size 1000, offset 900
  // and 300 bytes, the first part is 100 bytes at 900 and the second is 200 bytes at the start.
  // Without a wrap the second pointer and length are 0.
  const u32 first = std::min(b.size - offset, bytes);
  st32(ptr1, b.data->addr + offset);
  st32(len1, first);
  put(ptr2, bytes > first ? b.data->addr : 0);
  put(len2, bytes - first);
  return DS_OK;
}

// Playback continues from the current cursor; nothing is rewound. Calling it on a playing buffer
// just updates the looping flag.
u32 play(Buf& b, u32 flags) {
  if (b.primary) return DS_OK;
  b.looping = (flags & kPlayLooping) != 0;
  b.playing = true;
  ensure_started();
  return DS_OK;
}

// A primary buffer takes a valid format and plays it at the format's rate.
u32 set_buffer_format(Buf& b, u32 wfx) {
  // A secondary buffer's format is fixed at creation, since its size and cursor are counted in
  // that format's frames.
  if (!b.primary) return DSERR_INVALIDCALL;
  if (wfx == 0) return E_INVALIDARG;
  const std::optional<Format> f = read_format(wfx);
  if (!f) return DSERR_BADFORMAT;
  set_format(b, *f);
  return DS_OK;
}

u32 set_volume(Buf& b, i32 volume) {
  b.volume = std::clamp(volume, -10000, 0);
  // Volume is in hundredths of a decibel, so -2000 gives 10^-1 = 0.1 and 0 gives full gain. The
  // lowest setting, -10000, is made exact silence instead of the small gain the formula would
  // leave. On a primary buffer this sets the gain of the whole mix; a secondary one just stores
  // the value.
  if (b.primary) set_master_gain(volume < -9999 ? 0.0f : float(std::pow(10.0, b.volume / 2000.0)));
  return DS_OK;
}

u32 set_frequency(Buf& b, u32 hz) {
  // Zero restores the format's own rate, which skips the range check below.
  if (hz == 0) {
    b.frequency = b.rate;
    return DS_OK;
  }
  if (hz < kMinFrequency || hz > kMaxFrequency) return E_INVALIDARG;
  b.frequency = hz;
  return DS_OK;
}

// (count, DSBPOSITIONNOTIFY array): event handles only; a failing call keeps the old list.
u32 set_notification_positions(cpu::Thread& t, u32 self) {
  const u32 count = com_arg(t, 1), array = com_arg(t, 2);
  const std::shared_ptr<Buf> b = com_state_of<Buf>(self, dsound_notify_iface());
  if (!b) return DSERR_INVALIDCALL;
  // The byte count is computed in 64 bits, so a huge count cannot wrap around and pass the window
  // test.
  if (count > 0 && (array == 0 || !in_guest_window(array, u64(count) * kNotifySize))) return E_INVALIDARG;
  // Every handle is resolved before the old list is touched, which is what lets a bad entry fail
  // without side effects. The stored shared_ptrs keep the event objects alive for as long as the
  // list holds them.
  std::vector<std::pair<u32, std::shared_ptr<KObj>>> entries;
  for (u32 i = 0; i < count; ++i) {
    const u32 entry = array + kNotifySize * i;
    std::shared_ptr<KObj> event = g_host->get(ld32(entry + offsetof(DsbPositionNotify, hEventNotify)));
    if (!event || event->type != KObj::Type::Event) return E_INVALIDARG;
    entries.emplace_back(ld32(entry + offsetof(DsbPositionNotify, dwOffset)), std::move(event));
  }
  std::lock_guard lock(mixer_mu());
  // A primary buffer without a format may have no frame size, so at least 1 is used as divisor.
  const u32 frame_bytes = std::max<u32>(b->block_align, 1);
  b->notifs.clear();
  // Byte offsets become whole frames to match the cursor: offset 10 with 4-byte frames is frame 2.
  // The stop marker becomes -1, a position no cursor reaches.
  for (auto& [offset, event] : entries)
    b->notifs.push_back({offset == kOffsetStop ? -1.0 : double(offset / frame_bytes), std::move(event)});
  return DS_OK;
}

// (device GUID, out, outer unknown)
u32 create_device(cpu::Thread&, u32, u32 out, u32) {
  if (out == 0) return E_INVALIDARG;
  ensure_started();
  // The device object carries no state of its own; buffers made through any device enter the same
  // mix.
  const u32 obj = com_new(dsound_device_iface(), nullptr, {});
  if (obj == 0) return E_OUTOFMEMORY;
  st32(out, obj);
  logf("[dsound] DirectSoundCreate -> %08x", obj);
  return DS_OK;
}

// (callback, context): the one driver, through the game's callback.
u32 enumerate_a(cpu::Thread& t, u32 callback, u32 context) {
  if (callback == 0) return E_INVALIDARG;
  // The null first argument is the GUID by which DirectSound names the default device. The
  // callback's answer is ignored because there is no further driver to continue to.
  const u32 args[] = {0, guest_strdup("Primary Sound Driver"), guest_strdup(""), context};
  t.call_n(callback, args, 4);
  return DS_OK;
}

}  // namespace

ComIface& dsound_device_iface() {
  static ComIface iface("IDirectSound8",
                        {{"QueryInterface", 2, {}},
                         {"AddRef", 0, {}},
                         {"Release", 0, {}},
                         {"CreateSoundBuffer", 3, create_sound_buffer},
                         {"GetCaps", 1, device_caps},
                         {"DuplicateSoundBuffer", 2, duplicate_sound_buffer},
                         {"SetCooperativeLevel", 2, returns_ok()},
                         {"Compact", 0, returns_ok()},
                         {"GetSpeakerConfig", 1,
                          [](cpu::Thread& t, u32) {
                            put(com_arg(t, 1), 4);  // stereo
                            return DS_OK;
                          }},
                         {"SetSpeakerConfig", 1, returns_ok()},
                         {"Initialize", 1, returns_ok()},
                         {"VerifyCertification", 1,
                          [](cpu::Thread& t, u32) {
                            put(com_arg(t, 1), 0);  // certified
                            return DS_OK;
                          }}},
                        {kIidIDirectSound, kIidIDirectSound8});
  return iface;
}

// The table follows the COM slot order, and the argument counts leave out the object pointer.
// Handlers reach this function again through buffer_of, but only when they run; calling it while
// the table is being built would re-enter the static's initialization.
ComIface& dsound_buffer_iface() {
  static ComIface iface(
      "IDirectSoundBuffer8",
      {{"QueryInterface", 2, buffer_query_interface},
       {"AddRef", 0, {}},
       {"Release", 0, {}},
       {"GetCaps", 1, locked([](cpu::Thread& t, Buf& b) {
          const u32 caps = com_arg(t, 1);
          if (caps == 0) return E_INVALIDARG;
          const DsbCaps record{kDsbCapsSize, b.flags, b.size, 0, 0};
          std::memcpy(guest(caps), &record, sizeof record);
          return DS_OK;
        })},
       {"GetCurrentPosition", 2, locked([](cpu::Thread& t, Buf& b) {
          const Cursors c = cursors(b);
          put(com_arg(t, 1), c.play);
          put(com_arg(t, 2), c.write);
          return DS_OK;
        })},
       {"GetFormat", 3,
        locked([](cpu::Thread& t, Buf& b) { return get_format(b, com_arg(t, 1), com_arg(t, 2), com_arg(t, 3)); })},
       {"GetVolume", 1, locked([](cpu::Thread& t, Buf& b) {
          put(com_arg(t, 1), u32(b.volume));
          return DS_OK;
        })},
       {"GetPan", 1, locked([](cpu::Thread& t, Buf& b) {
          put(com_arg(t, 1), u32(b.pan));
          return DS_OK;
        })},
       {"GetFrequency", 1, locked([](cpu::Thread& t, Buf& b) {
          put(com_arg(t, 1), b.frequency);
          return DS_OK;
        })},
       {"GetStatus", 1, locked([](cpu::Thread& t, Buf& b) {
          // Bit 1 means playing and bit 4 looping, so a looping buffer reports 5. A stopped buffer
          // reports 0 even if its last Play asked for looping.
          put(com_arg(t, 1), b.playing ? 1u | (b.looping ? 4u : 0u) : 0u);
          return DS_OK;
        })},
       {"Initialize", 2, returns_ok()},
       {"Lock", 7, locked(lock)},
       {"Play", 3, locked([](cpu::Thread& t, Buf& b) { return play(b, com_arg(t, 3)); })},
       {"SetCurrentPosition", 1, locked([](cpu::Thread& t, Buf& b) {
          const u32 offset = com_arg(t, 1);
          // The offset is rounded down to a whole frame, so 10 with 4-byte frames moves to frame
          // 2. An offset outside the buffer leaves the cursor where it is.
          if (b.size != 0 && offset < b.size) b.cursor = b.block_align == 0 ? 0 : offset / b.block_align;
          return DS_OK;
        })},
       {"SetFormat", 1, locked([](cpu::Thread& t, Buf& b) { return set_buffer_format(b, com_arg(t, 1)); })},
       {"SetVolume", 1, locked([](cpu::Thread& t, Buf& b) { return set_volume(b, i32(com_arg(t, 1))); })},
       {"SetPan", 1, locked([](cpu::Thread& t, Buf& b) {
          b.pan = std::clamp(i32(com_arg(t, 1)), -10000, 10000);
          return DS_OK;
        })},
       {"SetFrequency", 1, locked([](cpu::Thread& t, Buf& b) { return set_frequency(b, com_arg(t, 1)); })},
       {"Stop", 0, locked([](cpu::Thread&, Buf& b) {
          // Stop events fire only on the change from playing to stopped, so a second Stop signals
          // nothing. The cursor stays, and a later Play resumes there.
          if (b.playing) fire_stop(b.notifs);
          b.playing = false;
          return DS_OK;
        })},
       {"Unlock", 4, returns_ok()},
       {"Restore", 0, returns_ok()},
       {"SetFX", 3, [](cpu::Thread& t, u32) { return com_arg(t, 1) != 0 ? E_INVALIDARG : DS_OK; }},
       {"AcquireResources", 3, returns_ok()},
       {"GetObjectInPath", 4, {}}},
      {kIidIDirectSoundBuffer, kIidIDirectSoundBuffer8});
  return iface;
}

ComIface& dsound_notify_iface() {
  static ComIface iface("IDirectSoundNotify",
                        {{"QueryInterface", 2, {}},
                         {"AddRef", 0, {}},
                         {"Release", 0, {}},
                         {"SetNotificationPositions", 2, set_notification_positions}},
                        {kIidIDirectSoundNotify});
  return iface;
}

void init_dsound() {
  // Both creation functions share one handler because the device object answers the IIDs of both
  // interface versions.
  def(kDll, "DirectSoundCreate8", create_device);
  def(kDll, "DirectSoundCreate", create_device);
  def(kDll, "DirectSoundEnumerateA", enumerate_a);
  def(kDll, "DirectSoundEnumerateW", [](cpu::Thread&, u32, u32) { return DS_OK; });
}

}  // namespace qelt::host
