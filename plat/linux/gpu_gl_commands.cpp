// Command buffers and their blit and render encoders: commands are recorded as closures that hold what they
// name and run on the GPU thread in commit order.
#include "plat/linux/gpu_gl.h"
#include "plat/time.h"

namespace plat::gpu::gl {

namespace {

double seconds_now() { return static_cast<double>(plat::mono_ns()) * 1e-9; }

GlTexture& gl_texture(const std::shared_ptr<Texture>& t) { return static_cast<GlTexture&>(*t); }

// Checks one buffer-side range of a copy: the bytes a region of size spans from offset.
bool check_buffer_range(const char* what, const GlTexture& t, const Buffer& b, uint64_t offset, Size size,
                        uint64_t bytesPerRow, uint64_t bytesPerImage) {
  const FormatInfo& f = t.info();
  // A row must hold whole blocks or pixels: a BC1 region 10 texels wide needs 3 blocks of 8 bytes,
  // so at least 24. The bytes per image count only when there is more than one slice in depth.
  if (bytesPerRow < row_bytes(f, size.width) || (!f.compressed && bytesPerRow % f.bytes) ||
      (size.depth > 1 && (bytesPerImage < bytesPerRow * row_count(f, size.height) || bytesPerImage % bytesPerRow))) {
    validation_error("%s: %llu bytes per row and %llu per image are too few or not whole pixels and rows", what,
                     static_cast<unsigned long long>(bytesPerRow), static_cast<unsigned long long>(bytesPerImage));
    return false;
  }
  const uint64_t span = t.span(size, bytesPerRow, bytesPerImage);
  // Testing the offset first keeps the subtraction from wrapping: with a length of 100 and an
  // offset of 120, 100 - 120 would become a huge unsigned number. Adding offset and span instead
  // could overflow.
  if (offset > b.length() || span > b.length() - offset) {
    validation_error("%s: %llu bytes at offset %llu pass the buffer's %llu", what,
                     static_cast<unsigned long long>(span), static_cast<unsigned long long>(offset),
                     static_cast<unsigned long long>(b.length()));
    return false;
  }
  return true;
}

// Copies are checked when they are called and done when the command buffer runs. One that fails a
// check is reported and left out, and the encoder stays usable.
class GlBlitEncoder final : public BlitCommandEncoder {
 public:
  explicit GlBlitEncoder(std::shared_ptr<GlCommandBuffer> buffer) : buffer_(std::move(buffer)) {}

  void copyFromBuffer(const std::shared_ptr<Buffer>& source, uint64_t sourceOffset, uint64_t bytesPerRow,
                      uint64_t bytesPerImage, Size size, const std::shared_ptr<Texture>& destination, uint64_t slice,
                      uint64_t level, Origin origin) override {
    const char* what = "copyFromBuffer";
    if (!source || !destination) {
      validation_error("%s: no buffer or texture", what);
      return;
    }
    GlTexture& t = gl_texture(destination);
    const Region region{origin, size};
    if (!t.check_region(what, region, level, slice) ||
        !check_buffer_range(what, t, *source, sourceOffset, size, bytesPerRow, bytesPerImage))
      return;
    if (t.sampleCount() > 1 || t.info().depth) {
      validation_error("%s: multisample or depth textures cannot be copied to", what);
      return;
    }
    // The closure shares ownership of the buffer and the texture, so the caller may drop both
    // after encoding. The bytes are read from the buffer when the command runs, so it must not be
    // rewritten before then.
    record([source, sourceOffset, bytesPerRow, bytesPerImage, region, tex = destination, slice, level](Exec&) {
      gl_texture(tex).write(region, level, slice, static_cast<const uint8_t*>(source->contents()) + sourceOffset,
                            bytesPerRow, bytesPerImage);
    });
  }

  void copyFromTexture(const std::shared_ptr<Texture>& source, uint64_t slice, uint64_t level, Origin origin, Size size,
                       const std::shared_ptr<Buffer>& destination, uint64_t destinationOffset, uint64_t bytesPerRow,
                       uint64_t bytesPerImage) override {
    const char* what = "copyFromTexture";
    if (!source || !destination) {
      validation_error("%s: no texture or buffer", what);
      return;
    }
    GlTexture& t = gl_texture(source);
    const Region region{origin, size};
    if (!t.check_region(what, region, level, slice) ||
        !check_buffer_range(what, t, *destination, destinationOffset, size, bytesPerRow, bytesPerImage))
      return;
    if (t.sampleCount() > 1 || t.info().depth) {
      validation_error("%s: multisample or depth textures cannot be copied from", what);
      return;
    }
    // The destination's bytes are written when the command runs, so the caller reads them only
    // after the command buffer has completed.
    record([tex = source, slice, level, region, destination, destinationOffset, bytesPerRow, bytesPerImage](Exec&) {
      gl_texture(tex).read(region, level, slice, static_cast<uint8_t*>(destination->contents()) + destinationOffset,
                           bytesPerRow, bytesPerImage);
    });
  }

  // Has to come before commit, which refuses a command buffer with an open encoder.
  void endEncoding() override {
    if (ended_) {
      validation_error("endEncoding: the encoder has ended");
      return;
    }
    ended_ = true;
    buffer_->encoder_ended();
  }

 private:
  void record(Command command) {
    if (ended_)
      validation_error("blit command after endEncoding");
    else
      buffer_->record(std::move(command));
  }

  std::shared_ptr<GlCommandBuffer> buffer_;
  bool ended_ = false;
};

}  // namespace

// Both kinds of encoder pass through here: a command buffer takes them one at a time, and none
// once it is committed.
bool GlCommandBuffer::can_encode(const char* what) {
  if (status_.load() != CommandBufferStatus::NotEnqueued) {
    validation_error("%s: the command buffer is committed", what);
    return false;
  }
  if (encoding_) {
    validation_error("%s: another encoder is open", what);
    return false;
  }
  return true;
}

// The command list has no lock. Refusing commands after commit is what keeps the caller from
// changing it while the GPU thread walks it in run.
bool GlCommandBuffer::record(Command command) {
  if (status_.load() != CommandBufferStatus::NotEnqueued) {
    validation_error("command recorded after commit");
    return false;
  }
  commands_.push_back(std::move(command));
  return true;
}

std::shared_ptr<RenderCommandEncoder> GlCommandBuffer::renderCommandEncoderWithDescriptor(
    const RenderPassDescriptor& descriptor) {
  // A refused pass returns before encoding_ is set, so the command buffer can still open another
  // encoder or be committed.
  if (!can_encode("renderCommandEncoder") || !check_pass(descriptor)) return nullptr;
  encoding_ = true;
  // The encoder gets its own copy of the descriptor, so the caller may change or reuse the
  // original.
  return new_render_encoder(shared_from_this(), std::make_shared<RenderPassDescriptor>(descriptor));
}

std::shared_ptr<BlitCommandEncoder> GlCommandBuffer::blitCommandEncoder() {
  if (!can_encode("blitCommandEncoder")) return nullptr;
  encoding_ = true;
  return std::make_shared<GlBlitEncoder>(shared_from_this());
}

void GlCommandBuffer::presentDrawable(const std::shared_ptr<MetalDrawable>& drawable) {
  if (!drawable) {
    validation_error("presentDrawable: no drawable");
    return;
  }
  if (status_.load() != CommandBufferStatus::NotEnqueued) {
    validation_error("presentDrawable: the command buffer is committed");
    return;
  }
  // Presents wait in their own list and run after all the commands, wherever among them this was
  // called. The reference also keeps the drawable's slot in its layer busy until run clears the
  // list.
  presents_.push_back(drawable);
}

void GlCommandBuffer::addCompletedHandler(Handler handler) {
  if (status_.load() != CommandBufferStatus::NotEnqueued) {
    validation_error("addCompletedHandler: the command buffer is committed");
    return;
  }
  handlers_.push_back(std::move(handler));
}

void GlCommandBuffer::commit() {
  if (status_.load() != CommandBufferStatus::NotEnqueued) {
    validation_error("commit: the command buffer is committed");
    return;
  }
  if (encoding_) {
    validation_error("commit: an encoder is still open");
    return;
  }
  // Set before the hand-over: the GPU thread may start at once, and a later store here could
  // overwrite its Scheduled or Completed.
  status_.store(CommandBufferStatus::Committed);
  gpu().submit(shared_from_this());
}

void GlCommandBuffer::waitUntilCompleted() {
  if (status_.load() == CommandBufferStatus::NotEnqueued) {
    validation_error("waitUntilCompleted: the command buffer is not committed");
    return;
  }
  std::unique_lock lock(mu_);
  // Waits for finished_, not for the Completed status, which is set before the handlers run. A
  // waiter therefore returns after the handlers, and a handler must not wait on its own command
  // buffer, as it would never wake.
  done_.wait(lock, [&] { return finished_; });
}

void GlCommandBuffer::run() {
  status_.store(CommandBufferStatus::Scheduled);
  start_time_ = seconds_now();
  // One Exec is passed through all the commands of this buffer and starts fresh for the next
  // buffer.
  Exec exec;
  for (Command& command : commands_) command(exec);
  for (const std::shared_ptr<MetalDrawable>& drawable : presents_) present(*drawable);
  // Blocks until the GPU has done the work, so the end time covers it and the handlers can read
  // its results.
  glFinish();
  end_time_ = seconds_now();
  status_.store(CommandBufferStatus::Completed);
  for (Handler& handler : handlers_) handler(*this);
  // What the commands held goes before waiters return.
  commands_.clear();
  presents_.clear();
  handlers_.clear();
  {
    // Changing the flag under the lock keeps a waiter from testing it, missing the notification
    // and sleeping on.
    std::lock_guard lock(mu_);
    finished_ = true;
  }
  done_.notify_all();
}

}  // namespace plat::gpu::gl
