#include "host/directx/dsound_mixer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>

#include "host/kernel32/k32_sync.h"
#include "plat/audio.h"
#include "plat/time.h"

namespace qelt::host {

namespace {

struct Mixer {
  std::mutex mu;
  std::vector<Buf*> bufs;  // creation order; not owned
  float master_gain = 1.0f;
  std::atomic<bool> started{false};
};

Mixer& mixer() {
  static Mixer* m = new Mixer;  // lives to the end of the process, also for the output's thread
  return *m;
}

SilentClock g_silent_clock = {plat::mono_ns, plat::sleep_until_ns};

constexpr u32 kMixRate = 48000;  // output frames per second
constexpr u32 kSilentFrames = 480;
constexpr u64 kSilentPeriodNs = 10'000'000;

// The stored samples of each width: `at` gives a sample as a float, which times `scale` (a power of two) is
// its value; the frame loop applies the scale with the gains, which gives the very same floats.
template <class T>
T load(const u8* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
struct Pcm8 {
  static constexpr float scale = 1.0f / 128;
  static float at(const u8* p) { return float(p[0]) - 128.0f; }
};
struct Pcm16 {
  static constexpr float scale = 1.0f / 32768;
  static float at(const u8* p) { return float(load<i16>(p)); }
};
struct Pcm24 {  // the three bytes as bits 8 to 31 of a 32-bit word
  static constexpr float scale = 1.0f / 2147483648.0f;
  static float at(const u8* p) { return float(i32(u32(p[0]) << 8 | u32(p[1]) << 16 | u32(p[2]) << 24)); }
};
struct Pcm32 {
  static constexpr float scale = 1.0f / 2147483648.0f;
  static float at(const u8* p) { return float(load<i32>(p)); }
};
struct Float32 {
  static constexpr float scale = 1.0f;
  static float at(const u8* p) { return load<float>(p); }
};
struct Unmixable {
  static constexpr float scale = 0.0f;
  static float at(const u8*) { return 0.0f; }
};

// Millibels to a linear gain; silence below -9999.
float gain_of(i32 millibels) { return millibels < -9999 ? 0.0f : float(std::pow(10.0, millibels / 2000.0)); }

// What the frame loop reads of a buffer.
struct Voice {
  const u8* mem;
  u32 align;
  u32 frames;
  u32 right;  // byte offset of the right sample in a frame
  bool looping;
  double step;
  float left_gain;
  float right_gain;
};

// Mixes output frames from i on into out until n or until the cursor reaches the buffer's end; returns the
// index after the last frame mixed. Kept apart from the calls of the notifications, so that its values stay
// in registers.
template <class Sample>
[[gnu::noinline]] u32 mix_frames(const Voice& v, float* out, u32 i, u32 n, double* cursor_io) {
  const u8* mem = v.mem;
  const u32 align = v.align, frames = v.frames, right = v.right;
  const bool looping = v.looping;
  const double end = frames, step = v.step;
  const float left_gain = v.left_gain * Sample::scale, right_gain = v.right_gain * Sample::scale;
  double cursor = *cursor_io;
  do {
    const u32 c = u32(cursor);
    const u8* at = mem + u64(align) * c;
    const u8* next_at = mem + u64(align) * (c + 1 < frames ? c + 1 : looping ? 0 : c);
    const float lc = Sample::at(at), rc = Sample::at(at + right);
    const float ln = Sample::at(next_at), rn = Sample::at(next_at + right);
    const float f = float(cursor - c);
    out[2 * i] += (lc + (ln - lc) * f) * left_gain;
    out[2 * i + 1] += (rc + (rn - rc) * f) * right_gain;
    cursor += step;
    ++i;
  } while (i < n && cursor < end);
  *cursor_io = cursor;
  return i;
}

// Mixes n frames of b into out from its cursor on, firing its notifications; ends early when a buffer that
// does not loop reaches its end.
template <class Sample>
void mix(Buf& b, float* out, u32 n, float left_gain, float right_gain) {
  const Voice v = {guest(b.data->addr),
                   b.block_align,
                   b.size / b.block_align,
                   b.channels >= 2 ? b.bits / 8 : 0,  // mono: the right sample is the left
                   b.looping,
                   b.frequency / double(kMixRate),
                   left_gain,
                   right_gain};
  double cursor = b.cursor;
  double start = cursor;
  u32 i = 0;
  while (i < n) {
    i = mix_frames<Sample>(v, out, i, n, &cursor);
    if (cursor < v.frames) break;
    fire(b.notifs, start, v.frames);
    if (!b.looping) {
      fire_stop(b.notifs);
      b.playing = false;
      b.cursor = 0;
      return;
    }
    cursor = std::fmod(cursor, double(v.frames));
    start = 0;
  }
  fire(b.notifs, start, cursor);
  b.cursor = cursor;
}

void mix_buffer(Buf& b, float* out, u32 n, float master) {
  if (b.block_align == 0 || b.size < b.block_align || b.bits < 8) {
    b.playing = false;
    return;
  }
  const float base = master * gain_of(b.volume);
  float left = base, right = base;
  if (b.pan > 0) left = b.pan >= 10000 ? 0.0f : base * gain_of(-b.pan);
  if (b.pan < 0) right = b.pan <= -10000 ? 0.0f : base * gain_of(b.pan);
  switch (b.bits) {
    case 8:
      return mix<Pcm8>(b, out, n, left, right);
    case 16:
      return mix<Pcm16>(b, out, n, left, right);
    case 24:
      return mix<Pcm24>(b, out, n, left, right);
    case 32:
      return b.tag == 3 ? mix<Float32>(b, out, n, left, right) : mix<Pcm32>(b, out, n, left, right);
    default:
      return mix<Unmixable>(b, out, n, left, right);
  }
}

void run_silent(SilentClock clock) {
  float out[2 * kSilentFrames] = {};  // mixed and dropped
  u64 deadline = clock.now_ns() + kSilentPeriodNs;
  for (;;) {
    render(out, kSilentFrames);
    clock.sleep_until_ns(deadline);
    deadline += kSilentPeriodNs;  // a missed deadline is caught up, not skipped
  }
}

}  // namespace

Data::~Data() {
  if (addr != 0) g_host->vfree(addr);
}

std::mutex& mixer_mu() { return mixer().mu; }

void mixer_enter(Buf* b) {
  std::lock_guard lock(mixer().mu);
  mixer().bufs.push_back(b);
}

void mixer_remove(const Buf* b) {
  std::lock_guard lock(mixer().mu);
  std::erase(mixer().bufs, b);
}

void set_master_gain(float gain) { mixer().master_gain = gain; }

void set_silent_clock(SilentClock clock) { g_silent_clock = clock; }

void fire(const std::vector<Notif>& notifs, double from, double to) {
  for (const Notif& x : notifs)
    if (x.pos >= from && x.pos < to) signal_event(*x.event);
}

void fire_stop(const std::vector<Notif>& notifs) {
  for (const Notif& x : notifs)
    if (x.pos < 0) signal_event(*x.event);
}

void render(float* out, u32 n) {
  std::fill(out, out + 2 * u64(n), 0.0f);
  Mixer& m = mixer();
  std::lock_guard lock(m.mu);
  for (Buf* b : m.bufs)
    if (b->playing && !b->primary) mix_buffer(*b, out, n, m.master_gain);
  for (u64 i = 0; i < 2 * u64(n); ++i) out[i] = std::clamp(out[i], -1.0f, 1.0f);
}

void ensure_started() {
  if (mixer().started.exchange(true)) return;
  std::string driver, error;
  if (plat::audio_start(render, &driver, &error)) {
    logf("[dsound] audio output started (%s)", driver.c_str());
    return;
  }
  logf("[dsound] audio output unavailable (%s); running silent", error.c_str());
  std::thread(run_silent, g_silent_clock).detach();
}

}  // namespace qelt::host
