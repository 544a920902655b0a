// The scroll wheel as DirectInput takes it: SDL_MOUSEWHEEL events pushed with SDL_PushEvent, which runs the
// event watch on the pushing thread at once.
#include <atomic>
#include <thread>

#include "host/directx/xinput.h"
#include "tests/host/directx/xinput_fixture.h"

namespace xinput_test {
namespace {

using qelt::host::mouse_wheel_take;

class XInputWheel : public XInputTest {
 protected:
  void SetUp() override {
    XInputTest::SetUp();
    // The wheel total outlives a test, so whatever an earlier one left is taken and dropped here.
    mouse_wheel_take();
  }
  // A pushed event also enters SDL's queue, where it would otherwise stay for later tests.
  void TearDown() override { SDL_FlushEvent(SDL_MOUSEWHEEL); }

  static void scroll(float notches) {
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.preciseY = notches;
    ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
  }
};

TEST_F(XInputWheel, NotchesAddUpIn120ths) {
  // The amount is notches * 120, rounded: -1/240 of a notch makes -0.5, which must come out as -1,
  // not 0.
  const struct {
    float notches;
    i32 amount;
  } cases[] = {{1.0f, 120}, {-0.5f, -60}, {0.25f, 30}, {-1.0f / 240, -1}, {3.0f, 360}};
  for (const auto& c : cases) {
    scroll(c.notches);
    EXPECT_EQ(mouse_wheel_take(), c.amount) << c.notches;
    EXPECT_EQ(mouse_wheel_take(), 0);
  }
  // Scrolls between two takes are summed with their signs: 120 - 60 + 30 = 90.
  scroll(1.0f);
  scroll(-0.5f);
  scroll(0.25f);
  EXPECT_EQ(mouse_wheel_take(), 90);
  EXPECT_EQ(mouse_wheel_take(), 0);
}

TEST_F(XInputWheel, APushingAndATakingThreadLoseNothing) {
  constexpr int kEvents = 5000;
  std::atomic<bool> done{false};
  std::thread pusher([&] {
    for (int i = 0; i < kEvents; i++) scroll(1.0f);
    done = true;
  });
  i64 taken = 0;
  while (!done) taken += mouse_wheel_take();
  pusher.join();
  // The loop can end before it has taken the last scrolls, so one more take after the join
  // collects them.
  taken += mouse_wheel_take();
  EXPECT_EQ(taken, i64(kEvents) * 120);
}

}  // namespace
}  // namespace xinput_test
