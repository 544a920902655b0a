/*
 * Keeps one silent DirectSound device for the process and builds the guest structures that tests
 * hand to its methods. Setup freezes the clock before starting the sound layer and waits until the
 * silent thread is parked, so later mixing comes from the tests. A format block goes into a
 * description, and create passes that to the device. Results come back through the caller's single
 * guest word, so each must be read before the next call reuses it. Blocks are recorded as they are
 * allocated and freed in TearDown.
 */
#include "tests/host/directx/dsound_fixture.h"

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "host/kernel32/k32_mem.h"
#include "host/kernel32/k32_sync.h"

namespace dsound_test {

using qelt::host::g_host;

u32 DsoundTest::device_ = 0;

namespace {

// The silent thread's clock: time stands at 0 and its first sleep never ends.
struct Frozen {
  std::mutex mu;
  std::condition_variable cv;
  bool asleep = false;
};
Frozen& frozen() {
  static Frozen* f = new Frozen;  // the silent thread sleeps on it to the end of the process
  return *f;
}
u64 frozen_now() { return 0; }
// Announces under the mutex that the thread has arrived, then waits on a condition that stays
// false, so a spurious wakeup goes back to waiting.
void frozen_sleep(u64) {
  std::unique_lock lock(frozen().mu);
  frozen().asleep = true;
  frozen().cv.notify_all();
  frozen().cv.wait(lock, [] { return false; });
}

}  // namespace

void DsoundTest::SetUpTestSuite() {
  static std::once_flag once;
  std::call_once(once, [] {
    com_test::ensure_host();
    qelt::host::init_k32_sync();
    // SDL cannot open an output with a driver name it does not know. This must be set before
    // init_dsound.
    setenv("SDL_AUDIODRIVER", "nosuch", 1);
    qelt::host::set_silent_clock({frozen_now, frozen_sleep});
    qelt::host::init_dsound();
    GuestCaller guest;
    const u32 stub = g_host->import_stub("dsound.dll", "DirectSoundCreate8");
    const u32 args[] = {0, guest.word_at(), 0};
    if (guest.thread().call_n(stub, args, 3).value != 0) throw std::runtime_error("no DirectSound device");
    device_ = guest.word();
    // If the thread is already parked the predicate holds at once, so an earlier notification is
    // not missed.
    std::unique_lock lock(frozen().mu);
    frozen().cv.wait(lock, [] { return frozen().asleep; });  // past its one mix of nothing
  });
}

void DsoundTest::TearDown() {
  for (u32 b : blocks_) qelt::host::hp_free_default(b);
}

u32 DsoundTest::block(u32 size) {
  const u32 b = qelt::host::hp_alloc_default(size);
  std::memset(qelt::host::guest(b), 0, size);
  blocks_.push_back(b);
  return b;
}

u32 DsoundTest::iid(const qelt::host::Iid& id) {
  const u32 b = block(16);
  std::memcpy(qelt::host::guest(b), id.data(), 16);
  return b;
}

// The block has room for the extensible form whatever the tag. Bytes per second are derived: 44100
// * 4 = 176400. The 16-bit fields need st16, since a 32-bit store would spill into the next field.
u32 DsoundTest::wfx(const Wfx& f) {
  const u32 b = block(40);
  auto st16 = [](u32 a, u32 v) {
    const u16 h = u16(v);
    std::memcpy(qelt::host::guest(a), &h, 2);
  };
  st16(b, f.tag);
  st16(b + 2, f.channels);
  st(b + 4, f.rate);
  st(b + 8, f.rate * f.block_align);
  st16(b + 12, f.block_align);
  st16(b + 14, f.bits);
  st16(b + 16, f.cb_size);
  st16(b + 24, f.sub_format);
  return b;
}

u32 DsoundTest::desc(u32 flags, u32 bytes, u32 format) {
  const u32 d = block(36);
  st(d, 36);
  st(d + 4, flags);
  st(d + 8, bytes);
  st(d + 16, format);
  return d;
}

DsoundTest::Created DsoundTest::create(u32 flags, u32 bytes, u32 format) {
  guest_.set_word(0);
  const u32 hr = call(device_, slot::kCreateSoundBuffer, {desc(flags, bytes, format), guest_.word_at(), 0});
  return {hr, guest_.word()};
}

u32 DsoundTest::secondary(u32 bytes, const Wfx& f) {
  const Created c = create(0, bytes, wfx(f));
  EXPECT_EQ(c.hr, 0u);
  return c.obj;
}

// Flag 1 marks a primary buffer, which is described with zero bytes and a null format.
u32 DsoundTest::primary() {
  const Created c = create(1, 0, 0);
  EXPECT_EQ(c.hr, 0u);
  return c.obj;
}

// The reference is good only while the guest object lives.
qelt::host::Buf& DsoundTest::buf(u32 obj) {
  auto b = qelt::host::com_state_of<qelt::host::Buf>(obj, qelt::host::dsound_buffer_iface());
  if (!b) throw std::runtime_error("not a live buffer");
  return *b;
}

u32 DsoundTest::notify_of(u32 buffer) {
  guest_.set_word(0);
  EXPECT_EQ(call(buffer, bslot::kQueryInterface, {iid(qelt::host::kIidIDirectSoundNotify), guest_.word_at()}), 0u);
  return guest_.word();
}

u32 DsoundTest::new_event() { return g_host->new_handle(std::make_shared<qelt::host::KObj>()); }

void DsoundTest::mix(u32 frames) {
  std::vector<float> out(2 * frames);
  qelt::host::render(out.data(), frames);
}

}  // namespace dsound_test
