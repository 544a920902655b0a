// The mix of buffers in guest memory, with no output started: rates, interpolation, sample widths, gains,
// clamping and the formats that cannot be mixed.
#include <bit>
#include <cmath>
#include <vector>

#include "host/directx/dsound_mixer.h"
#include "tests/host/directx/mix_buf.h"
#include "tests/host/kernel32/k32_sync_fixture.h"

namespace mixer_test {
namespace {

using qelt::host::render;

class MixerRender : public k32_sync_test::SyncTest {
 protected:
  // render of n frames.
  static std::vector<float> mix(u32 n) {
    // The filler shows that render overwrites the output: a sample left alone or added to would
    // not come out as expected.
    std::vector<float> out(2 * n, 123.0f);
    render(out.data(), n);
    return out;
  }
};

TEST_F(MixerRender, MonoEightBitSilenceIsExactZeroOnBothChannels) {
  MixBuf b(8, 1, 64, 48000);
  // Eight-bit samples are unsigned with their midpoint at 128, so a zero-filled buffer would be
  // full negative scale and not silence.
  b.fill(128);
  b->playing = true;
  for (float v : mix(64)) EXPECT_EQ(v, 0.0f);
}

TEST_F(MixerRender, CursorAdvancesByFrequencyOverTheOutputRate) {
  struct Case {
    u32 frequency;
    u32 frames;
    double cursor;
  };
  // The step per output frame is the frequency over 48000: 22050 gives 0.459375 and 96000 gives 2,
  // so ten frames move the cursor by 20.
  for (const Case& c : {Case{22050, 64, 64 * 0.459375}, Case{48000, 100, 100.0}, Case{96000, 10, 20.0}}) {
    MixBuf b(16, 2, 1000, c.frequency);
    b->playing = b->looping = true;
    mix(c.frames);
    EXPECT_NEAR(b->cursor, c.cursor, 1e-9) << c.frequency;
    EXPECT_TRUE(b->playing);
  }
  // With a step of exactly 1, seven mixes of 13 must add up to 91 without rounding, so uneven
  // slices lose or repeat nothing.
  MixBuf exact(16, 2, 1000, 48000);
  exact->playing = true;
  for (int i = 0; i < 7; ++i) mix(13);
  EXPECT_EQ(exact->cursor, 91.0);
}

// At 24000 Hz the step is 0.5, so every second output frame falls halfway between two samples:
// 1000 and 2000 give 1500. Eight output frames use up all four buffer frames, which leaves the
// cursor at 0 both after a wrap and after a stop.
TEST_F(MixerRender, HalfRateRampInterpolatesAndItsLastFrameLeansOnFrameZeroOnlyWhenLooping) {
  for (bool looping : {true, false}) {
    MixBuf b(16, 1, 4, 24000);
    for (u32 f = 0; f < 4; ++f) b.put(f, 0, 1000 * (f + 1));
    b->playing = true;
    b->looping = looping;
    const std::vector<float> out = mix(8);
    const float last = looping ? 2500.0f : 4000.0f;  // halfway from 4000 to frame 0's 1000, or held
    const std::vector<float> want = {1000, 1500, 2000, 2500, 3000, 3500, 4000, last};
    for (u32 i = 0; i < 8; ++i) {
      EXPECT_FLOAT_EQ(out[2 * i], want[i] / 32768) << looping << " frame " << i;
      EXPECT_FLOAT_EQ(out[2 * i + 1], want[i] / 32768) << looping << " frame " << i;
    }
    EXPECT_EQ(b->playing, looping);
    EXPECT_EQ(b->cursor, 0.0);
  }
}

TEST_F(MixerRender, FullScaleSamplesOfEveryWidth) {
  struct Case {
    u32 bits;
    u32 tag;
    u32 high;  // stored on the left
    u32 low;   // stored on the right
    float left;
    float right;
  };
  // Integer full scale is lopsided: 0x8000 gives exactly -1, while 0x7FFF gives 32767 / 32768,
  // just below 1. The 24-bit value is expected as if shifted up by 8 bits and divided by 2 to the
  // 31st. Tag 3 holds floats, stored by their bit patterns.
  const Case cases[] = {
      {8, 1, 0xFF, 0x00, 127.0f / 128, -1.0f},
      {16, 1, 0x7FFF, 0x8000, 32767.0f / 32768, -1.0f},
      {24, 1, 0x7FFFFF, 0x800000, float(0x7FFFFF00) / 2147483648.0f, -1.0f},
      {32, 1, 0x7FFFFFFF, 0x80000000, float(0x7FFFFFFF) / 2147483648.0f, -1.0f},
      {32, 3, std::bit_cast<u32>(1.0f), std::bit_cast<u32>(-1.0f), 1.0f, -1.0f},
      {32, 3, std::bit_cast<u32>(0.25f), std::bit_cast<u32>(-0.75f), 0.25f, -0.75f},
  };
  for (const Case& c : cases) {
    MixBuf b(c.bits, 2, 8, 48000, c.tag);
    for (u32 f = 0; f < 8; ++f) {
      b.put(f, 0, c.high);
      b.put(f, 1, c.low);
    }
    b->playing = true;
    const std::vector<float> out = mix(4);
    // Indices 6 and 7 are the left and right samples of frame 3, the last one mixed.
    EXPECT_EQ(out[6], c.left) << c.bits << " bits, tag " << c.tag;
    EXPECT_EQ(out[7], c.right) << c.bits << " bits, tag " << c.tag;
  }
}

TEST_F(MixerRender, VolumePanAndMasterGain) {
  struct Case {
    i32 volume;
    i32 pan;
    float master;
    double left;  // gain
    double right;
  };
  // Volume and pan are in hundredths of a decibel, so a gain is 10 to the power of value / 2000,
  // and -2000 gives 0.1. Positive pan lowers the left channel and negative pan the right. With
  // volume -2000, pan 2000 and master 0.5, the left is 0.1 * 0.1 * 0.5 = 0.005 and the right 0.05.
  // At -10000 the gain is exactly zero, while -9999 still follows the formula.
  const Case cases[] = {
      {0, 0, 1.0f, 1.0, 1.0},
      {-10000, 0, 1.0f, 0.0, 0.0},
      {-9999, 0, 1.0f, std::pow(10.0, -9999 / 2000.0), std::pow(10.0, -9999 / 2000.0)},
      {-2000, 0, 1.0f, 0.1, 0.1},
      {0, 10000, 1.0f, 0.0, 1.0},
      {0, -10000, 1.0f, 1.0, 0.0},
      {0, -5000, 1.0f, 1.0, std::pow(10.0, -2.5)},
      {0, 5000, 1.0f, std::pow(10.0, -2.5), 1.0},
      {-2000, 2000, 0.5f, 0.005, 0.05},
      {0, 0, 0.0f, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    MixBuf b(16, 2, 8, 48000);
    b.fill(0x4000);  // 0.5
    b->playing = true;
    b->volume = c.volume;
    b->pan = c.pan;
    {
      std::lock_guard lock(qelt::host::mixer_mu());
      qelt::host::set_master_gain(c.master);
    }
    const std::vector<float> out = mix(2);
    {
      // The master gain belongs to the mixer and not to a buffer, so it is put back before the
      // checks; otherwise it would scale whatever is mixed later.
      std::lock_guard lock(qelt::host::mixer_mu());
      qelt::host::set_master_gain(1.0f);
    }
    EXPECT_NEAR(out[2], 0.5 * c.left, 1e-7) << c.volume << " " << c.pan << " " << c.master;
    EXPECT_NEAR(out[3], 0.5 * c.right, 1e-7) << c.volume << " " << c.pan << " " << c.master;
    // The tolerance above would let a tiny leftover pass, so a muted channel is also checked for
    // exact zero.
    if (c.left == 0.0) {
      EXPECT_EQ(out[2], 0.0f);
    }
    if (c.right == 0.0) {
      EXPECT_EQ(out[3], 0.0f);
    }
  }
}

TEST_F(MixerRender, TheSumIsClampedAfterMixing) {
  MixBuf a(16, 2, 8, 48000), b(16, 2, 8, 48000), quiet(16, 2, 8, 48000);
  for (MixBuf* m : {&a, &b}) {
    for (u32 f = 0; f < 8; ++f) {
      m->put(f, 0, 0x7FFF);
      m->put(f, 1, 0x8000);
    }
    (*m)->playing = true;
  }
  quiet.fill(u32(-24576));  // -0.75: clamping before it would leave 0.25 on the left
  const std::vector<float> loud = mix(4);
  EXPECT_EQ(loud[0], 1.0f);
  EXPECT_EQ(loud[1], -1.0f);
  // The left sum is now about 2 - 0.75 = 1.25 and the right -2.75, both still beyond the limits.
  // The loud buffers hold eight frames, so this second mix of four plays their last half.
  quiet->playing = true;
  const std::vector<float> out = mix(4);
  EXPECT_EQ(out[0], 1.0f);
  EXPECT_EQ(out[1], -1.0f);
}

TEST_F(MixerRender, UnmixableFormatsStopWithoutNotificationsAndOddWidthsMixSilence) {
  struct Case {
    const char* what;
    u32 block_align;
    u32 size;
    u32 bits;
  };
  // An alignment of 0 gives no frame size, 3 bytes hold no whole 4-byte frame, and 4 bits are less
  // than a byte per sample.
  for (const Case& c :
       {Case{"block align 0", 0, 400, 16}, Case{"below one frame", 4, 3, 16}, Case{"4 bits", 1, 400, 4}}) {
    MixBuf b(16, 2, 100, 48000);
    b.fill(0x4000);
    auto at_zero = std::make_shared<qelt::host::KObj>(), at_stop = std::make_shared<qelt::host::KObj>();
    b->notifs = {{0, at_zero}, {-1, at_stop}};
    // The fields are changed after the buffer was built and filled, so the guest memory behind it
    // stays real and loud; silence must come from the format.
    b->block_align = c.block_align;
    b->size = c.size;
    b->bits = c.bits;
    // Looping rules out an ordinary end of buffer as the reason for the stop. Neither event may
    // fire, although the cursor stands on frame 0 and the buffer does stop.
    b->playing = b->looping = true;
    for (float v : mix(16)) EXPECT_EQ(v, 0.0f) << c.what;
    EXPECT_FALSE(b->playing) << c.what;
    EXPECT_EQ(b->cursor, 0.0) << c.what;
    EXPECT_EQ(at_zero->signalled.load(), 0) << c.what;
    EXPECT_EQ(at_stop->signalled.load(), 0) << c.what;
  }
  MixBuf odd(16, 2, 100, 48000);
  odd.fill(0x4000);
  // A width of 12 bits is silent but not fatal: the buffer plays on and its cursor moves 16 frames
  // in 16.
  odd->bits = 12;
  odd->playing = true;
  for (float v : mix(16)) EXPECT_EQ(v, 0.0f);
  EXPECT_TRUE(odd->playing);
  EXPECT_EQ(odd->cursor, 16.0);
}

TEST_F(MixerRender, NoFramesMoveNothingAndFireNothing) {
  MixBuf b(16, 2, 100, 48000);
  // Half a frame from the end and right on a notification, so mixing even one frame would move the
  // cursor, fire and stop the buffer.
  b->cursor = 99.5;
  auto here = std::make_shared<qelt::host::KObj>(), at_stop = std::make_shared<qelt::host::KObj>();
  b->notifs = {{99.5, here}, {-1, at_stop}};
  b->playing = true;
  render(nullptr, 0);
  EXPECT_EQ(b->cursor, 99.5);
  EXPECT_TRUE(b->playing);
  EXPECT_EQ(here->signalled.load(), 0);
  EXPECT_EQ(at_stop->signalled.load(), 0);
}

TEST_F(MixerRender, StoppedAndPrimaryBuffersAreNotMixed) {
  MixBuf stopped(16, 2, 8, 48000), primary(16, 2, 8, 48000);
  stopped.fill(0x4000);
  primary.fill(0x4000);
  // This buffer is marked as playing, so its primary flag is what must keep it out of the mix. The
  // other is loud too, but was not started.
  primary->primary = primary->playing = true;
  for (float v : mix(4)) EXPECT_EQ(v, 0.0f);
  EXPECT_EQ(stopped->cursor, 0.0);
  EXPECT_EQ(primary->cursor, 0.0);
}

}  // namespace
}  // namespace mixer_test
