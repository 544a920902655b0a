// One 10 ms period of the DirectSound mix (480 frames of 64 looping 16-bit stereo voices at rates from 11025
// to 48000 Hz, with volume and pan) against a plain summing loop over the same voices that neither resamples
// nor applies gains. "period_share" is the part of the 10 ms period one mix takes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <memory>
#include <vector>

#include "host/core.h"
#include "host/directx/dsound_mixer.h"
#include "tests/host/directx/mix_buf.h"

namespace {

using mixer_test::MixBuf;
using qelt::host::Buf;

constexpr u32 kVoices = 64;
constexpr u32 kPeriodFrames = 480;
constexpr double kPeriodSeconds = 0.010;
constexpr u32 kRates[] = {11025, 16000, 22050, 24000, 32000, 37800, 44100, 48000};

struct Voices {
  Voices() {
    qelt::host::g_host = new qelt::host::Host;
    for (u32 v = 0; v < kVoices; ++v) {
      const u32 rate = kRates[v % std::size(kRates)];
      auto b = std::make_unique<MixBuf>(16, 2, rate / 4, rate);  // a quarter of a second each
      for (u32 f = 0; f < rate / 4; ++f) {
        b->put(f, 0, u16(f * 37 + v));
        b->put(f, 1, u16(f * 91 - v));
      }
      Buf& d = **b;
      d.playing = d.looping = true;
      d.volume = -i32(v * 40);
      d.pan = i32(v * 300) - 9000;
      voices.push_back(std::move(b));
    }
  }
  std::vector<std::unique_ptr<MixBuf>> voices;
};

Voices& voices() {
  static Voices* v = new Voices;
  return *v;
}

// The part of the 10 ms period one iteration took, in wall time over the whole run.
class PeriodShare {
 public:
  explicit PeriodShare(benchmark::State& state) : state_(state), begin_(std::chrono::steady_clock::now()) {}
  ~PeriodShare() {
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - begin_;
    state_.counters["period_share"] = took.count() / double(state_.iterations()) / kPeriodSeconds;
  }

 private:
  benchmark::State& state_;
  std::chrono::steady_clock::time_point begin_;
};

void BM_MixPeriod(benchmark::State& state) {
  voices();
  float out[2 * kPeriodFrames];
  PeriodShare share(state);
  for (auto _ : state) {
    qelt::host::render(out, kPeriodFrames);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_MixPeriod);

void BM_PlainSumPeriod(benchmark::State& state) {
  Voices& vs = voices();
  std::vector<u32> cursor(kVoices, 0);
  float out[2 * kPeriodFrames];
  PeriodShare share(state);
  for (auto _ : state) {
    std::fill(std::begin(out), std::end(out), 0.0f);
    for (u32 v = 0; v < kVoices; ++v) {
      const Buf& b = **vs.voices[v];
      const i16* s = reinterpret_cast<const i16*>(qelt::host::guest(b.data->addr));
      const u32 frames = b.size / b.block_align;
      u32 c = cursor[v];
      for (u32 i = 0; i < kPeriodFrames; ++i) {
        out[2 * i] += s[2 * c] / 32768.0f;
        out[2 * i + 1] += s[2 * c + 1] / 32768.0f;
        if (++c == frames) c = 0;
      }
      cursor[v] = c;
    }
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_PlainSumPeriod);

}  // namespace

BENCHMARK_MAIN();
