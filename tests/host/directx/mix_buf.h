// A mixer buffer over sample memory of its own in guest space, entered in the mixer for its life.
#pragma once
#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "host/core.h"
#include "host/directx/dsound_mixer.h"

namespace mixer_test {

using qelt::host::Buf;

class MixBuf {
 public:
  // Integer PCM (tag 1) or float (tag 3) frames of `channels` samples of `bits` each, playing at frequency.
  MixBuf(u32 bits, u32 channels, u32 frames, u32 frequency, u32 tag = 1) : buf_(std::make_shared<Buf>()) {
    Buf& b = *buf_;
    b.tag = tag;
    b.bits = bits;
    b.channels = channels;
    b.block_align = channels * bits / 8;
    b.size = frames * b.block_align;
    b.rate = frequency;
    b.frequency = frequency;
    const u32 addr = qelt::host::g_host->valloc(0, std::max<u32>(b.size, 4096), false, 4096);
    if (addr == 0) throw std::runtime_error("no guest memory for the samples");
    b.data = std::make_shared<qelt::host::Data>(addr);
    qelt::host::mixer_enter(buf_.get());
  }
  ~MixBuf() { qelt::host::mixer_remove(buf_.get()); }
  MixBuf(const MixBuf&) = delete;
  MixBuf& operator=(const MixBuf&) = delete;

  Buf* operator->() const { return buf_.get(); }
  Buf& operator*() const { return *buf_; }

  // Stores the low bits/8 bytes of `stored` (little-endian) as sample `channel` of frame `frame`.
  void put(u32 frame, u32 channel, u32 stored) const {
    std::memcpy(qelt::host::guest(buf_->data->addr + frame * buf_->block_align + channel * buf_->bits / 8), &stored,
                buf_->bits / 8);
  }
  // Every sample of every frame.
  void fill(u32 stored) const {
    for (u32 f = 0; f < buf_->size / buf_->block_align; ++f)
      for (u32 c = 0; c < buf_->channels; ++c) put(f, c, stored);
  }

 private:
  std::shared_ptr<Buf> buf_;
};

}  // namespace mixer_test
