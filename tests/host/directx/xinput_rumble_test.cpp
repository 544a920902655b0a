// XInputSetState on the virtual controllers' Rumble callbacks. SDL passes an unchanged request on only as
// a renewal and resends a running rumble every 2 s, so the checks are on values, not on call counts over
// time.
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "host/core.h"
#include "host/directx/xinput.h"
#include "host/win_error.h"
#include "tests/host/directx/xinput_fixture.h"

namespace xinput_test {
namespace {

using qelt::host::ERROR_SUCCESS;
using Sent = std::vector<std::pair<Uint16, Uint16>>;

class XInputRumble : public XInputTest {
 protected:
  // XInputSetState of user 0 with these speeds, which must succeed.
  void vibrate(u16 left, u16 right) {
    const u32 vibration = record();
    std::memcpy(qelt::host::g_host->base + u64(vibration), &left, 2);
    std::memcpy(qelt::host::g_host->base + u64(vibration) + 2, &right, 2);
    EXPECT_EQ(call("XInputSetState", {0, vibration}), ERROR_SUCCESS);
  }
  static std::pair<Uint16, Uint16> last(const VirtualPad& pad) {
    const Sent sent = pad.rumbles();
    return sent.empty() ? std::pair<Uint16, Uint16>{0xDEAD, 0xDEAD} : sent.back();
  }
};

TEST_F(XInputRumble, SpeedsReachTheControllerAndBothZeroStopsIt) {
  VirtualPad pad;
  vibrate(0x8000, 0xFFFF);
  EXPECT_EQ(last(pad), (std::pair<Uint16, Uint16>{0x8000, 0xFFFF}));
  EXPECT_EQ(rumble_record(0).speed, (std::array<u16, 2>{0x8000, 0xFFFF}));
  EXPECT_EQ(rumble_record(0).pad, pad.id());
  vibrate(0, 0x4000);
  EXPECT_EQ(last(pad), (std::pair<Uint16, Uint16>{0, 0x4000}));
  vibrate(0, 0);
  EXPECT_EQ(last(pad), (std::pair<Uint16, Uint16>{0, 0}));
  EXPECT_EQ(rumble_record(0).speed, (std::array<u16, 2>{0, 0}));
}

TEST_F(XInputRumble, BothZeroWithNothingRunningSendsNothing) {
  VirtualPad pad;
  vibrate(0, 0);
  vibrate(0, 0);
  EXPECT_EQ(pad.rumbles(), Sent{});
  EXPECT_EQ(rumble_record(0).pad, pad.id());
  EXPECT_EQ(rumble_record(0).speed, (std::array<u16, 2>{0, 0}));
}

TEST_F(XInputRumble, AControllerWithoutRumbleSucceedsAndIsLeftAlone) {
  VirtualPad pad({.rumble = false});
  vibrate(0x8000, 0x8000);
  EXPECT_EQ(rumble_record(0).pad, std::nullopt);
  EXPECT_EQ(rumble_record(0).speed, (std::array<u16, 2>{0, 0}));
}

// SDL drops a stop sent to a controller that never rumbled, so the record shows what was found.
TEST_F(XInputRumble, AReplacedControllerStartsWithItsMotorsOff) {
  std::optional<VirtualPad> old_pad(std::in_place);
  vibrate(0x8000, 0xFFFF);
  old_pad.reset();
  VirtualPad new_pad;
  vibrate(0, 0);
  EXPECT_EQ(rumble_record(0).pad, new_pad.id());
  EXPECT_EQ(rumble_record(0).speed, (std::array<u16, 2>{0, 0}));
  vibrate(0x1234, 0);
  EXPECT_EQ(last(new_pad), (std::pair<Uint16, Uint16>{0x1234, 0}));
}

TEST_F(XInputRumble, AnotherControllerAtTheUserStopsTheOldOneIfAttached) {
  VirtualPad first, second;
  EXPECT_EQ(qelt::host::pad(1), second.id());
  {
    std::lock_guard<std::mutex> lock(qelt::host::g_mu);
    qelt::host::set_motor(0, first.id(), 0x8000, 0xFFFF);
    qelt::host::set_motor(0, second.id(), 0x1000, 0);
  }
  EXPECT_EQ(last(first), (std::pair<Uint16, Uint16>{0, 0}));
  EXPECT_EQ(last(second), (std::pair<Uint16, Uint16>{0x1000, 0}));
  EXPECT_EQ(rumble_record(0).pad, second.id());
  EXPECT_EQ(rumble_record(0).speed, (std::array<u16, 2>{0x1000, 0}));
  // A controller that went cannot be stopped; the new one takes over all the same.
  second.detach();
  VirtualPad third;
  EXPECT_EQ(qelt::host::pad(1), third.id());
  {
    std::lock_guard<std::mutex> lock(qelt::host::g_mu);
    qelt::host::set_motor(0, third.id(), 0, 0x2000);
  }
  EXPECT_EQ(last(third), (std::pair<Uint16, Uint16>{0, 0x2000}));
  EXPECT_EQ(rumble_record(0).pad, third.id());
}

}  // namespace
}  // namespace xinput_test
