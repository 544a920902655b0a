// The mix on a real audio output: SDL's disk driver writes what the output pulls to a file. Its own
// process, as the mixer starts once per process.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/directx/dsound_mixer.h"
#include "tests/fixtures/stderr_lines.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/host/directx/mix_buf.h"
#include "tests/host/kernel32/k32_mem_fixture.h"

namespace mixer_test {
namespace {

constexpr u32 kFrames = 300;  // the buffer's length, no divisor of the output's 512-frame slices

struct Frame {
  float left, right;
};

// The first `count` frames of the output file, once it holds them (the driver keeps appending); fails after
// a bound.
std::vector<Frame> frames_at_least(const std::string& path, size_t count) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    std::error_code ec;
    const size_t held = std::filesystem::file_size(path, ec) / sizeof(Frame);
    if (!ec && held >= count) {
      std::vector<Frame> frames(count);
      std::ifstream in(path, std::ios::binary);
      in.read(reinterpret_cast<char*>(frames.data()), std::streamsize(count * sizeof(Frame)));
      if (in) return frames;
    }
    if (std::chrono::steady_clock::now() > give_up) {
      ADD_FAILURE() << "the output file holds " << held << " frames, not " << count;
      return {};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// The frames the output file holds now.
size_t frames_held(const std::string& path) { return std::filesystem::file_size(path) / sizeof(Frame); }

TEST(MixerOutput, DiskDriverReceivesTheMixAsFloatStereoFrames) {
  TempDir dir;
  const std::string file = dir / "out.raw";
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
  setenv("SDL_DISKAUDIODELAY", "1", 1);
  qelt::host::ensure_test_host();

  MixBuf b(16, 2, kFrames, 48000);
  auto sample = [](u32 frame) { return i16(100 * (frame + 1)); };  // never 0, so the start shows
  for (u32 f = 0; f < kFrames; ++f) {
    b.put(f, 0, u16(sample(f)));
    b.put(f, 1, u16(-sample(f)));
  }
  {
    std::lock_guard lock(qelt::host::mixer_mu());
    b->playing = b->looping = true;
  }
  std::vector<std::string> lines;  // ours, beside SDL's own warnings about the disk driver
  for (const std::string& line : stderr_lines([] { qelt::host::ensure_started(); }))
    if (line.starts_with("[dsound]")) lines.push_back(line);
  ASSERT_EQ(lines, std::vector<std::string>{"[dsound] audio output started (disk)"});

  // Silence until the output was unpaused, then the buffer from frame 0, repeating with its length.
  std::vector<Frame> out = frames_at_least(file, 1);
  size_t first = 0;
  for (;; ++first) {
    if (first == out.size()) out = frames_at_least(file, std::max(frames_held(file), first + 1));
    ASSERT_GT(out.size(), first);
    if (out[first].left != 0.0f) break;
    ASSERT_EQ(out[first].right, 0.0f) << first;
  }
  out = frames_at_least(file, first + 4 * kFrames);
  for (size_t j = first; j < first + 4 * kFrames; ++j) {
    const u32 f = u32((j - first) % kFrames);
    ASSERT_EQ(out[j].left, sample(f) / 32768.0f) << j;
    ASSERT_EQ(out[j].right, -sample(f) / 32768.0f) << j;
  }

  // Panned hard right: the left falls silent once the output has pulled the change (a few slices later).
  {
    std::lock_guard lock(qelt::host::mixer_mu());
    b->pan = 10000;
  }
  const size_t changed = frames_held(file);
  const size_t from = changed + 8 * 512;
  out = frames_at_least(file, from + 4 * kFrames);
  for (size_t j = from; j < from + 4 * kFrames; ++j) {
    const u32 f = u32((j - first) % kFrames);
    ASSERT_EQ(out[j].left, 0.0f) << j;
    ASSERT_EQ(out[j].right, -sample(f) / 32768.0f) << j;
  }
  std::lock_guard lock(qelt::host::mixer_mu());
  b->playing = false;
}

}  // namespace
}  // namespace mixer_test
