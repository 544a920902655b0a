// The DirectSound exports and objects through their vtables: sizes, formats, cursors, locks, playback
// state, notifications and lifetimes, with the mix moved only by the test.
#include <cstring>
#include <thread>
#include <vector>

#include "host/directx/hresult.h"
#include "host/kernel32/k32_sync.h"
#include "tests/fixtures/stderr_lines.h"
#include "tests/host/directx/dsound_fixture.h"
#include "tests/host/directx/sdk_headers.h"

namespace dsound_test {
namespace {

using namespace qelt::host;

// Drives the DirectSound exports through import stubs and the object methods through vtable slots,
// with guest addresses as arguments, then checks the returned code, the guest memory and often the
// host-side Buf behind the object. Results come back through guest blocks or the fixture's one
// shared guest word, which must be read before the next call that writes it. Playback advances
// only where a test calls mix or render, so cursors and events can be compared exactly. Closing
// releases double as checks that the reference count came down to 0.
class DsoundObjects : public DsoundTest {};

// Guest code calls a method by its slot number, so one missing or swapped entry would send a call
// to the wrong method.
TEST_F(DsoundObjects, MethodListsAgreeWithTheSdk) {
  com_test::expect_sdk_slots(dsound_device_iface(), com_test::sdk_methods("dsound.h", "IDirectSound8"));
  com_test::expect_sdk_slots(dsound_buffer_iface(), com_test::sdk_methods("dsound.h", "IDirectSoundBuffer8"));
  com_test::expect_sdk_slots(dsound_notify_iface(), com_test::sdk_methods("dsound.h", "IDirectSoundNotify"));
}

TEST_F(DsoundObjects, CreateAndEnumerateExports) {
  const u32 create = g_host->import_stub("dsound.dll", "DirectSoundCreate");
  // The second argument is the out pointer. The call that succeeds below differs only there, so
  // the null address alone causes the error.
  const u32 null_out[] = {0, 0, 0};
  EXPECT_EQ(guest_.thread().call_n(create, null_out, 3).value, E_INVALIDARG);
  const u32 args[] = {0, guest_.word_at(), 0};
  EXPECT_EQ(guest_.thread().call_n(create, args, 3).value, DS_OK);
  EXPECT_EQ(com_iface(guest_.word()), &dsound_device_iface());
  EXPECT_EQ(call(guest_.word(), slot::kRelease), 0u);

  const u32 enumerate = g_host->import_stub("dsound.dll", "DirectSoundEnumerateA");
  const u32 no_callback[] = {0, 7};
  EXPECT_EQ(guest_.thread().call_n(enumerate, no_callback, 2).value, E_INVALIDARG);
  com_test::GuestCallback callback(4, {0});
  const u32 with_callback[] = {callback.address(), 0x1234};
  EXPECT_EQ(guest_.thread().call_n(enumerate, with_callback, 2).value, DS_OK);
  ASSERT_EQ(callback.call_count(), 1u);
  // The arguments are the driver's GUID pointer, null for the primary driver, then its
  // description, its module name and the caller's context. The module name is an empty string
  // behind a non-null pointer.
  const std::vector<u32> got = callback.calls()[0];
  EXPECT_EQ(got[0], 0u);
  EXPECT_EQ(a2s(got[1]), "Primary Sound Driver");
  EXPECT_NE(got[2], 0u);
  EXPECT_EQ(a2s(got[2]), "");
  EXPECT_EQ(got[3], 0x1234u);
  // The call count is cumulative: still 1 here means the wide export returned DS_OK without
  // calling back.
  const u32 enumerate_w = g_host->import_stub("dsound.dll", "DirectSoundEnumerateW");
  EXPECT_EQ(guest_.thread().call_n(enumerate_w, with_callback, 2).value, DS_OK);
  EXPECT_EQ(callback.call_count(), 1u);
}

TEST_F(DsoundObjects, SizesRoundToWholeFramesWithinTheirLimits) {
  // A frame is 4 bytes, so 1001 bytes hold 250 whole frames and the size becomes 1000.
  const u32 b = secondary(1001);
  EXPECT_EQ(buf(b).size, 1000u);
  // Three bytes are less than one frame. 0x4000001 is one byte over the upper limit and is
  // refused, not rounded down to the 0x4000000 that is accepted next.
  EXPECT_EQ(create(0, 3, wfx({})).hr, E_INVALIDARG);
  EXPECT_EQ(create(0, 0x4000001, wfx({})).hr, E_INVALIDARG);
  const Created big = create(0, 0x4000000, wfx({}));
  ASSERT_EQ(big.hr, DS_OK);
  const u32 caps = block(20);
  EXPECT_EQ(call(big.obj, bslot::kGetCaps, {caps}), DS_OK);
  EXPECT_EQ(ld(caps), 20u);
  EXPECT_EQ(ld(caps + 8), 0x4000000u);
  EXPECT_EQ(call(big.obj, bslot::kRelease), 0u);
  EXPECT_EQ(call(b, bslot::kRelease), 0u);
}

TEST_F(DsoundObjects, ExtensibleFormatTakesItsTagFromSubFormat) {
  // Tag 0xFFFE marks the extensible layout, whose 22 extra bytes carry the sub-format. The buffer
  // reports a plain 18-byte record with tag 3, the float format, in its place.
  const u32 b = secondary(4096, {.tag = 0xFFFE, .channels = 2, .rate = 48000, .bits = 32, .block_align = 8,
                                 .cb_size = 22, .sub_format = 3});
  const u32 out = block(18);
  guest_.set_word(0);
  EXPECT_EQ(call(b, bslot::kGetFormat, {out, 18, guest_.word_at()}), DS_OK);
  EXPECT_EQ(guest_.word(), 18u);
  EXPECT_EQ(ld(out) & 0xFFFF, 3u);
  EXPECT_EQ(ld(out + 4), 48000u);
  EXPECT_EQ(ld(out + 8), 48000u * 8);
  EXPECT_EQ(call(b, bslot::kRelease), 0u);
}

TEST_F(DsoundObjects, LockHandsOutTheSampleMemoryAndWrapsToItsStart) {
  const u32 b = secondary(1000);
  const u32 p1 = block(4), l1 = block(4), p2 = block(4), l2 = block(4);
  // 900 + 300 runs 200 bytes past the end of 1000, so the first part is the last 100 bytes and the
  // second is 200 bytes from the start.
  EXPECT_EQ(call(b, bslot::kLock, {900, 300, p1, l1, p2, l2, 0}), DS_OK);
  const u32 mem = buf(b).data->addr;
  EXPECT_EQ(ld(p1), mem + 900);
  EXPECT_EQ(ld(l1), 100u);
  EXPECT_EQ(ld(p2), mem);
  EXPECT_EQ(ld(l2), 200u);
  EXPECT_EQ(call(b, bslot::kLock, {0, 0, p1, l1, p2, l2, 2}), DS_OK);  // the entire buffer
  EXPECT_EQ(ld(l1), 1000u);
  // One part covers everything, so the second pointer is overwritten with null; it still held the
  // start address from the wrapped lock.
  EXPECT_EQ(ld(p2), 0u);
  EXPECT_EQ(call(b, bslot::kUnlock, {ld(p1), 1000, 0, 0}), DS_OK);
  EXPECT_EQ(call(b, bslot::kRelease), 0u);
}

TEST_F(DsoundObjects, WriteCursorLeadsByTwentyMillisecondsOfTheFormatsRate) {
  const u32 b = secondary(44100 * 4);
  const u32 p1 = block(4), l1 = block(4);
  // Flag 1 locks from the write cursor and ignores the offset. With the play cursor at 0, 20 ms at
  // 44100 Hz is 882 frames, or 3528 bytes. Four bytes do not wrap, so the second pair of pointers
  // may be null.
  EXPECT_EQ(call(b, bslot::kLock, {0, 4, p1, l1, 0, 0, 1}), DS_OK);
  EXPECT_EQ(ld(p1), buf(b).data->addr + 882 * 4);
  EXPECT_EQ(call(b, bslot::kSetCurrentPosition, {401}), DS_OK);  // frame 100
  EXPECT_EQ(call(b, bslot::kGetCurrentPosition, {p1, l1}), DS_OK);
  EXPECT_EQ(ld(p1), 400u);
  EXPECT_EQ(ld(l1), 400u + 882 * 4);
  EXPECT_EQ(call(b, bslot::kRelease), 0u);
}

TEST_F(DsoundObjects, PlayStatusFrequencyAndMasterVolume) {
  const u32 b = secondary(4800 * 4, {.rate = 48000});
  // Every 16-bit sample becomes 0x4040, so the level rendered later does not depend on where the
  // cursor stands.
  std::memset(guest(buf(b).data->addr), 0x40, 4800 * 4);
  EXPECT_EQ(call(b, bslot::kPlay, {0, 0, 1}), DS_OK);
  EXPECT_EQ(call(b, bslot::kGetStatus, {guest_.word_at()}), DS_OK);
  // Status 5 is playing (1) plus looping (4).
  EXPECT_EQ(guest_.word(), 5u);
  EXPECT_EQ(call(b, bslot::kSetFrequency, {99}), E_INVALIDARG);
  EXPECT_EQ(call(b, bslot::kSetFrequency, {22050}), DS_OK);
  // Frequency 0 restores the rate the buffer was created with, here 48000, and not the 22050 set
  // just before.
  EXPECT_EQ(call(b, bslot::kSetFrequency, {0}), DS_OK);
  EXPECT_EQ(call(b, bslot::kGetFrequency, {guest_.word_at()}), DS_OK);
  EXPECT_EQ(guest_.word(), 48000u);

  // The primary buffer's volume scales the whole mix. At -10000 the output must be exactly 0 while
  // the secondary buffer goes on playing; at 0 the samples pass unscaled, 0x4040 / 32768.
  const u32 p = primary();
  std::vector<float> out(2 * 4);
  EXPECT_EQ(call(p, bslot::kSetVolume, {u32(-10000)}), DS_OK);
  render(out.data(), 4);
  for (float v : out) EXPECT_EQ(v, 0.0f);
  EXPECT_EQ(call(p, bslot::kSetVolume, {0}), DS_OK);
  render(out.data(), 4);
  EXPECT_FLOAT_EQ(out[0], float(0x4040) / 32768);
  EXPECT_EQ(call(b, bslot::kStop), DS_OK);
  EXPECT_EQ(call(b, bslot::kGetStatus, {guest_.word_at()}), DS_OK);
  EXPECT_EQ(guest_.word(), 0u);
  EXPECT_EQ(call(p, bslot::kRelease), 0u);
  EXPECT_EQ(call(b, bslot::kRelease), 0u);
}

TEST_F(DsoundObjects, NotificationsSitOnFramesAndStopFiresOnStopAndAtTheEnd) {
  const u32 b = secondary(400, {.rate = 48000});  // 100 frames
  const u32 n = notify_of(b);
  const u32 at4 = new_event(), stop = new_event();
  // Two records of 8 bytes, each a byte offset and an event handle. Byte 4 is stored as frame 1;
  // offset 0xFFFFFFFF means "on stop" and is stored as -1.
  const u32 list = block(16);
  st(list, 4);
  st(list + 4, at4);
  st(list + 8, 0xFFFFFFFF);
  st(list + 12, stop);
  EXPECT_EQ(call(n, kSetNotificationPositions, {2, list}), DS_OK);
  ASSERT_EQ(buf(b).notifs.size(), 2u);
  EXPECT_EQ(buf(b).notifs[0].pos, 1.0);
  EXPECT_EQ(buf(b).notifs[1].pos, -1.0);
  // Reads and clears the signal in one step, so each check sees only what fired since the last
  // one.
  auto took = [](u32 h) { return g_host->get(h)->signalled.exchange(0) != 0; };

  EXPECT_EQ(call(b, bslot::kPlay, {0, 0, 0}), DS_OK);
  mix(2);
  EXPECT_TRUE(took(at4));
  EXPECT_EQ(call(b, bslot::kStop), DS_OK);
  EXPECT_TRUE(took(stop));
  EXPECT_EQ(call(b, bslot::kStop), DS_OK);  // not playing: nothing fires
  EXPECT_FALSE(took(stop));
  EXPECT_EQ(call(b, bslot::kPlay, {0, 0, 0}), DS_OK);
  // Stop left the cursor at frame 2, so 98 more frames reach the end at 100. Without looping the
  // buffer then stops by itself, which fires the stop event too.
  mix(98);
  EXPECT_TRUE(took(stop));
  EXPECT_FALSE(buf(b).playing);

  // A live handle of the wrong type: the whole list is refused and the two earlier notifications
  // stay in place.
  const u32 mutex = g_host->new_handle([] {
    auto m = std::make_shared<KObj>();
    m->type = KObj::Type::Mutex;
    return m;
  }());
  st(list + 4, mutex);
  EXPECT_EQ(call(n, kSetNotificationPositions, {2, list}), E_INVALIDARG);
  EXPECT_EQ(buf(b).notifs.size(), 2u);
  EXPECT_EQ(call(n, kSetNotificationPositions, {0, 0}), DS_OK);
  EXPECT_TRUE(buf(b).notifs.empty());
  EXPECT_EQ(call(n, kSetNotificationPositions, {0x20000000, list}), E_INVALIDARG);  // past the guest window
  EXPECT_EQ(call(n, slot::kRelease), 0u);
  EXPECT_EQ(call(b, bslot::kRelease), 0u);
}

TEST_F(DsoundObjects, NotificationWakesAGuestThreadBlockedInAWait) {
  const u32 b = secondary(400, {.rate = 48000});
  const u32 n = notify_of(b);
  const u32 ev = new_event();
  const u32 list = block(8);
  st(list, 0);
  st(list + 4, ev);
  ASSERT_EQ(call(n, kSetNotificationPositions, {1, list}), DS_OK);
  // Starts at 1 so that the final 0, the wait's success code, can only come from the guest call.
  // It is read after the join, which orders the two threads.
  u32 result = 1;
  std::thread waiter([&] {
    qelt::cpu::Thread t(*g_host, 0x10000);
    const u32 args[] = {ev, kInfinite};
    result = t.call_n(g_host->import_stub("kernel32.dll", "WaitForSingleObject"), args, 2).value;
  });
  // Mixing starts only once the waiter is counted on the event; otherwise the signal could come
  // first and the wait would return without having blocked.
  const KObj& e = *g_host->get(ev);
  while (e.waiter_count.load() == 0) std::this_thread::yield();
  EXPECT_EQ(call(b, bslot::kPlay, {0, 0, 1}), DS_OK);
  mix(1);
  waiter.join();
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(call(b, bslot::kStop), DS_OK);
  EXPECT_EQ(call(n, slot::kRelease), 0u);
  EXPECT_EQ(call(b, bslot::kRelease), 0u);
}

TEST_F(DsoundObjects, QueryInterfaceGivesANewNotifyEachTimeAndTheBufferItself) {
  const u32 b = secondary(1000);
  const u32 n1 = notify_of(b), n2 = notify_of(b);
  EXPECT_NE(n1, n2);
  // The word at offset 4 is the reference count. The notify objects do not raise it, while asking
  // for the buffer's own interface does.
  EXPECT_EQ(ld(b + 4), 1u);
  EXPECT_EQ(com_iface(n1), &dsound_notify_iface());
  EXPECT_EQ(call(b, bslot::kQueryInterface, {iid(kIidIDirectSoundBuffer8), guest_.word_at()}), S_OK);
  EXPECT_EQ(guest_.word(), b);
  EXPECT_EQ(ld(b + 4), 2u);
  EXPECT_EQ(call(b, bslot::kQueryInterface, {iid(kIidIDirectSound8), guest_.word_at()}), E_NOINTERFACE);
  // A refused query clears the out word, which held the buffer's address until then.
  EXPECT_EQ(guest_.word(), 0u);
  EXPECT_EQ(call(b, bslot::kQueryInterface, {0, guest_.word_at()}), E_INVALIDARG);
  EXPECT_EQ(call(b, bslot::kRelease), 1u);
  EXPECT_EQ(call(n1, slot::kRelease), 0u);
  EXPECT_EQ(call(n2, slot::kRelease), 0u);
  EXPECT_EQ(call(b, bslot::kRelease), 0u);
}

// The sample range goes back with the last of the buffer, its duplicates and their notify objects.
TEST_F(DsoundObjects, SampleMemoryLivesWithItsLastHolder) {
  const u32 b = secondary(8192);
  const u32 mem = buf(b).data->addr;
  const u32 n = notify_of(b);
  guest_.set_word(0);
  ASSERT_EQ(call(device(), slot::kDuplicateSoundBuffer, {b, guest_.word_at()}), DS_OK);
  const u32 dup = guest_.word();
  EXPECT_EQ(buf(dup).data->addr, mem);
  u32 base = 0, size = 0;
  EXPECT_EQ(call(b, bslot::kRelease), 0u);
  EXPECT_TRUE(g_host->vregion(mem, &base, &size));
  EXPECT_EQ(call(dup, bslot::kRelease), 0u);
  EXPECT_TRUE(g_host->vregion(mem, &base, &size));  // the notify object still holds it
  EXPECT_EQ(call(n, slot::kRelease), 0u);
  EXPECT_FALSE(g_host->vregion(mem, &base, &size));
}

TEST_F(DsoundObjects, DuplicateIsAStoppedCopyAtZeroWithoutNotifications) {
  const u32 b = secondary(1000, {.rate = 22050});
  const u32 n = notify_of(b);
  const u32 list = block(8);
  st(list, 0);
  st(list + 4, new_event());
  ASSERT_EQ(call(n, kSetNotificationPositions, {1, list}), DS_OK);
  // The source is moved, started and given a notification first, so that the copy's zero cursor,
  // stopped state and empty list cannot simply be inherited values.
  EXPECT_EQ(call(b, bslot::kSetCurrentPosition, {400}), DS_OK);
  EXPECT_EQ(call(b, bslot::kPlay, {0, 0, 1}), DS_OK);
  ASSERT_EQ(call(device(), slot::kDuplicateSoundBuffer, {b, guest_.word_at()}), DS_OK);
  const Buf& copy = buf(guest_.word());
  EXPECT_FALSE(copy.playing);
  EXPECT_EQ(copy.cursor, 0.0);
  EXPECT_TRUE(copy.notifs.empty());
  EXPECT_EQ(copy.rate, 22050u);
  EXPECT_EQ(copy.size, 1000u);
  EXPECT_EQ(call(guest_.word(), bslot::kRelease), 0u);
  EXPECT_EQ(call(b, bslot::kStop), DS_OK);
  EXPECT_EQ(call(n, slot::kRelease), 0u);
  EXPECT_EQ(call(b, bslot::kRelease), 0u);
}

TEST_F(DsoundObjects, ExtraReleaseLeavesTheMixOnceAndLaterCallsAreInvalid) {
  const u32 b = secondary(1000, {.rate = 48000});
  EXPECT_EQ(call(b, bslot::kRelease), 0u);
  EXPECT_EQ(call(b, bslot::kRelease), 0xFFFFFFFFu);
  // The marker 77 must survive: a call on the released buffer fails without writing its out
  // parameter.
  guest_.set_word(77);
  EXPECT_EQ(call(b, bslot::kGetStatus, {guest_.word_at()}), DSERR_INVALIDCALL);
  EXPECT_EQ(call(b, bslot::kPlay, {0, 0, 1}), DSERR_INVALIDCALL);
  EXPECT_EQ(guest_.word(), 77u);
  mix(4);  // nothing of it is left in the mix
}

TEST_F(DsoundObjects, GuestSpaceRunsOutOfSixtyFourMegabyteBuffers) {
  std::vector<u32> made;
  Created c{};
  while ((c = create(0, 0x4000000, wfx({}))).hr == DS_OK) {
    made.push_back(c.obj);
    // 64 buffers of 64 MB would fill the entire 4 GB a 32-bit address can reach, so this bound
    // only ends a loop in which creation never fails.
    ASSERT_LT(made.size(), 64u);
  }
  EXPECT_EQ(c.hr, E_OUTOFMEMORY);
  EXPECT_EQ(c.obj, 0u);
  ASSERT_FALSE(made.empty());
  // Releasing one buffer must return its whole range, enough for another of the same size.
  EXPECT_EQ(call(made.back(), bslot::kRelease), 0u);
  made.pop_back();
  c = create(0, 0x4000000, wfx({}));
  EXPECT_EQ(c.hr, DS_OK);
  made.push_back(c.obj);
  for (u32 b : made) EXPECT_EQ(call(b, bslot::kRelease), 0u);
}

}  // namespace
}  // namespace dsound_test
