// The DirectSound mixer: the buffers' shared data model and the process-wide mixer that turns the playing
// buffers into one 48000 Hz stereo float stream for the audio output, or for a silent thread that keeps
// cursors and notifications going when no output opens.
#pragma once
#include <memory>
#include <mutex>
#include <vector>

#include "host/core.h"
#include "recomp/types.h"

namespace qelt::host {

// A buffer's sample memory in guest space, shared by the buffer and its duplicates; a nonzero address goes
// back to the guest address space when the last holder lets go.
struct Data {
  u32 addr = 0;

  explicit Data(u32 address) : addr(address) {}
  ~Data();
  Data(const Data&) = delete;
  Data& operator=(const Data&) = delete;
};

// A position notification: fires when the cursor passes `pos` (frames); a negative position fires on stop.
struct Notif {
  double pos = 0;
  std::shared_ptr<KObj> event;
};

// One DirectSound buffer. Every field is guarded by the mixer lock.
struct Buf : std::enable_shared_from_this<Buf> {
  bool primary = false;  // never mixed
  std::shared_ptr<Data> data;
  u32 size = 0;   // bytes
  u32 flags = 0;  // DSBCAPS flags as created
  u32 tag = 1;    // 1 integer PCM, 3 IEEE float
  u32 channels = 2;
  u32 rate = 44100;  // Hz
  u32 bits = 16;
  u32 block_align = 4;  // bytes per frame
  double cursor = 0;    // frames
  bool playing = false;
  bool looping = false;
  i32 volume = 0;  // hundredths of a decibel, -10000 to 0
  i32 pan = 0;     // -10000 left only to 10000 right only
  u32 frequency = 0;
  std::vector<Notif> notifs;
};

// The mixer lock: guards the buffer list, the master gain and every Buf field. Taken before wait_mu.
std::mutex& mixer_mu();

// Enters a buffer in the mixer's list (in creation order), or removes every entry of it; both take the lock.
// The list does not own its buffers: a buffer is removed before it is destroyed.
void mixer_enter(Buf* b);
void mixer_remove(const Buf* b);

// The gain applied to every buffer, 1.0 at first. The caller holds the mixer lock.
void set_master_gain(float gain);

// Starts the audio output once per process; the silent thread when no output opens. Later calls return at
// once. May be called with the mixer lock held.
void ensure_started();

// Fills out with n interleaved stereo frames of every playing buffer mixed, advancing their cursors and
// signalling their notifications. Takes the mixer lock; allocates nothing.
void render(float* out, u32 n);

// Signal the notifications whose position p satisfies from <= p < to (fire), or is negative (fire_stop).
// The caller holds the mixer lock.
void fire(const std::vector<Notif>& notifs, double from, double to);
void fire_stop(const std::vector<Notif>& notifs);

// The silent thread's monotonic clock and absolute sleep (plat::mono_ns and plat::sleep_until_ns); a test
// sets others before the mixer starts.
struct SilentClock {
  u64 (*now_ns)();
  void (*sleep_until_ns)(u64 deadline_ns);
};
void set_silent_clock(SilentClock clock);

}  // namespace qelt::host
