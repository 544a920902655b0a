// Internals of the OpenGL 4.5 GPU layer: the format table, the GPU thread and the GL-side objects.
#pragma once
#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plat/gpu.h"

struct _XDisplay;

namespace plat::gpu::gl {

// How a pixel format lives in GL.
struct FormatInfo {
  PixelFormat format;
  GLenum internal;  // sized internal format
  GLenum transfer;  // pixel transfer format (0 for block-compressed)
  GLenum type;      // pixel transfer type (0 for block-compressed)
  uint32_t bytes;   // per pixel, or per 4x4 block when compressed
  bool compressed;
  bool depth;
  bool bgra;       // stored as its RGBA twin and moved as GL_BGRA
  int view_class;  // formats of one class may view each other's storage
  // The channel each of red, green, blue, alpha reads before the texture's own swizzle (A8 is R8 behind one).
  GLenum natural[4];
};

// The format's record; null for PixelFormat::Invalid and formats the layer does not know.
const FormatInfo* format_info(PixelFormat format);
// Bytes of a row of width pixels and the number of rows of height pixels (block rows when compressed).
uint64_t row_bytes(const FormatInfo& f, uint64_t width);
uint64_t row_count(const FormatInfo& f, uint64_t height);

// Prints "[gpu] " and the message on standard error and counts it for the tests.
void validation_error(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Limits read once when the device is made.
struct Limits {
  GLint max_texture_size = 0, max_3d_texture_size = 0, max_cube_size = 0;
  std::vector<uint64_t> sample_counts;  // supported by both RGBA8 and DEPTH32F_STENCIL8, 1 included
};

class GlCommandBuffer;

// Memory a CPU write is copied into until the GPU thread has taken it; kept for reuse, so large writes do
// not fault in fresh pages every time.
struct Staging {
  std::unique_ptr<uint8_t[]> bytes;
  size_t capacity = 0;
};

// The thread that owns the GL context. It runs committed command buffers in order and, ahead of them at each
// command-buffer boundary, the CPU's accesses to GPU storage.
class GpuThread {
 public:
  // Starts the thread and makes the context on it; null when no GL 4.5 core context can be had.
  static std::unique_ptr<GpuThread> start(EGLDisplay display, bool x11);
  ~GpuThread() { stop(); }
  // Runs the CPU work already asked for, drops the context and ends the thread; later work is not run.
  void stop();

  EGLDisplay display() const { return display_; }
  EGLContext context() const { return context_; }
  bool x11() const { return x11_; }
  const Limits& limits() const { return limits_; }

  // Runs work on the GPU thread at the next command-buffer boundary; serve_and_wait returns after it ran.
  void serve(std::function<void()> work);
  void serve_and_wait(const std::function<void()>& work);
  void submit(std::shared_ptr<GlCommandBuffer> buffer);
  void hold(bool on);
  // Staging memory of at least size bytes, and its return once used.
  Staging take_staging(size_t size);
  void give_staging(Staging staging);

 private:
  GpuThread() = default;
  void run();
  bool make_context();

  EGLDisplay display_ = EGL_NO_DISPLAY;
  EGLContext context_ = EGL_NO_CONTEXT;
  bool x11_ = false;
  Limits limits_;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> cpu_work_;
  std::deque<std::shared_ptr<GlCommandBuffer>> committed_;
  bool held_ = false, stopping_ = false;
  std::mutex staging_mu_;
  std::vector<Staging> spare_staging_;
};

// The device's GPU thread (the device lives until the process ends).
GpuThread& gpu();
// The layer's own X connection after UseX11, else null.
_XDisplay* x_connection();

class GlBuffer final : public Buffer {
 public:
  GlBuffer(void* contents, uint64_t length, std::function<void(void*, uint64_t)> deallocator)
      : Buffer(contents, length), deallocator_(std::move(deallocator)) {}
  ~GlBuffer() override;

 private:
  std::function<void(void*, uint64_t)> deallocator_;
};

class GlTexture final : public Texture, public std::enable_shared_from_this<GlTexture> {
 public:
  GlTexture(const TextureDescriptor& desc, const FormatInfo& info) : Texture(desc), info_(info) {}
  ~GlTexture() override;

  void replaceRegion(Region region, uint64_t level, uint64_t slice, const void* bytes, uint64_t bytesPerRow,
                     uint64_t bytesPerImage) override;
  void getBytes(void* bytes, uint64_t bytesPerRow, uint64_t bytesPerImage, Region region, uint64_t level,
                uint64_t slice) override;
  std::shared_ptr<Texture> newTextureViewWithPixelFormat(PixelFormat format) override;
  std::shared_ptr<Texture> newTextureViewWithPixelFormat(PixelFormat format, TextureType type, Range levels,
                                                         Range slices) override;

  const FormatInfo& info() const { return info_; }
  // GPU thread: the GL texture, made on first use (a view makes its parent's first).
  GLuint name();
  // Checks that region lies inside the level and slice, block-aligned for compressed formats; what names the
  // operation in the message.
  bool check_region(const char* what, Region region, uint64_t level, uint64_t slice) const;
  // GPU thread: moves one region between memory and the texture, rows bytesPerRow and images bytesPerImage
  // apart.
  void write(Region region, uint64_t level, uint64_t slice, const uint8_t* bytes, uint64_t bytesPerRow,
             uint64_t bytesPerImage);
  void read(Region region, uint64_t level, uint64_t slice, uint8_t* bytes, uint64_t bytesPerRow,
            uint64_t bytesPerImage);
  // Bytes a region of this format spans in memory with these pitches.
  uint64_t span(Size size, uint64_t bytesPerRow, uint64_t bytesPerImage) const;
  GLenum target() const;

 private:
  const FormatInfo& info_;
  std::shared_ptr<GlTexture> parent_;  // a view's texture
  Range view_levels_, view_slices_;
  GLuint name_ = 0;
};

// Test hook: a pipeline's vertex outputs taken by transform feedback in place of rasterization.
struct VertexCapture {
  ~VertexCapture();
  std::vector<std::string> names;  // as the test gave them
  std::vector<GLint> components;   // of each output
  GLuint buffer = 0;
  std::mutex mu;
  std::map<std::string, std::vector<float>> values;
};
// GPU thread: runs draw, which emits at most vertices vertices of mode, into the capture.
void capture_draw(VertexCapture& capture, GLenum mode, uint64_t vertices, const std::function<void()>& draw);

class GlPipeline;

// What the render commands of the open pass have set.
struct RenderState {
  struct BufferBinding {
    std::shared_ptr<Buffer> buffer;
    std::shared_ptr<const std::vector<uint8_t>> bytes;  // setBytes data, when no buffer
    uint64_t offset = 0;
    uint64_t stride = BufferLayoutStrideDynamic;  // the bind-time attribute stride, when given
    bool bound() const { return buffer || bytes; }
    const uint8_t* data() const;
    uint64_t length() const;
  };
  struct Stage {
    BufferBinding buffers[kMaxBufferIndex + 1];
    std::shared_ptr<Texture> textures[kMaxBufferIndex + 1];
    std::shared_ptr<SamplerState> samplers[16];
  };
  std::shared_ptr<GlPipeline> pipeline;
  Stage vertex, fragment;
  // The open counting span's query and offset, and the spans ended in this pass.
  GLuint query = 0;
  uint64_t query_offset = 0;
  std::vector<std::pair<GLuint, uint64_t>> spans;
};

// What a command finds on the GPU thread while its command buffer runs.
struct Exec {
  GLuint framebuffer = 0;  // the open render pass's, 0 outside passes
  GLsizei width = 0, height = 0;
  const RenderPassDescriptor* pass = nullptr;
  RenderState render;
};
using Command = std::function<void(Exec&)>;

class GlCommandBuffer final : public CommandBuffer, public std::enable_shared_from_this<GlCommandBuffer> {
 public:
  std::shared_ptr<RenderCommandEncoder> renderCommandEncoderWithDescriptor(
      const RenderPassDescriptor& descriptor) override;
  std::shared_ptr<BlitCommandEncoder> blitCommandEncoder() override;
  void presentDrawable(const std::shared_ptr<MetalDrawable>& drawable) override;
  void addCompletedHandler(Handler handler) override;
  void commit() override;
  void waitUntilCompleted() override;
  CommandBufferStatus status() const override { return status_.load(); }
  double GPUStartTime() const override { return start_time_; }
  double GPUEndTime() const override { return end_time_; }

  // Encoders: records a command; false (and nothing recorded) when the buffer no longer takes commands.
  bool record(Command command);
  void encoder_ended() { encoding_ = false; }
  // GPU thread: runs the commands, then the completion handlers, then drops what the commands held.
  void run();

 private:
  bool can_encode(const char* what);

  std::vector<Command> commands_;
  std::vector<Handler> handlers_;
  std::vector<std::shared_ptr<MetalDrawable>> presents_;
  bool encoding_ = false, finished_ = false;
  std::atomic<CommandBufferStatus> status_{CommandBufferStatus::NotEnqueued};
  double start_time_ = 0, end_time_ = 0;
  std::mutex mu_;
  std::condition_variable done_;
};

// GPU thread: the pass of a descriptor, begun and ended.
void begin_pass(Exec& exec, const RenderPassDescriptor& pass);
void end_pass(Exec& exec, const RenderPassDescriptor& pass);
// Checks a pass descriptor as the render encoder is made.
bool check_pass(const RenderPassDescriptor& pass);

// The render encoder of a pass.
std::shared_ptr<RenderCommandEncoder> new_render_encoder(std::shared_ptr<GlCommandBuffer> buffer,
                                                         std::shared_ptr<RenderPassDescriptor> pass);

// A linked program and its vertex array.
class GlPipeline final : public RenderPipelineState {
 public:
  struct Layout {
    uint32_t index;         // the Metal buffer index
    uint64_t stride;        // the descriptor's
    bool constant;          // one element for every vertex
    uint64_t extent;        // bytes of one element the attributes read
  };
  GlPipeline(RenderPipelineDescriptor desc, GLuint program, GLuint vertex_array, std::vector<Layout> layouts)
      : desc_(std::move(desc)), program_(program), vertex_array_(vertex_array), layouts_(std::move(layouts)) {}
  ~GlPipeline() override;
  const RenderPipelineDescriptor& descriptor() const { return desc_; }
  GLuint program() const { return program_; }
  GLuint vertex_array() const { return vertex_array_; }
  // The descriptor's layouts the vertex function reads, in buffer order: layout i is vertex array binding i.
  const std::vector<Layout>& layouts() const { return layouts_; }
  // GPU thread: set by the test hook, then every draw goes into it.
  std::shared_ptr<VertexCapture> capture;

 private:
  RenderPipelineDescriptor desc_;
  GLuint program_, vertex_array_;
  std::vector<Layout> layouts_;
};

class GlDepthStencil final : public DepthStencilState {
 public:
  explicit GlDepthStencil(const DepthStencilDescriptor& desc) : desc(desc) {}
  const DepthStencilDescriptor desc;
};

class GlSampler final : public SamplerState {
 public:
  explicit GlSampler(GLuint name) : name(name) {}
  ~GlSampler() override;
  const GLuint name;
};

// GPU thread: the program's info log.
std::string link_log(GLuint program);
std::shared_ptr<RenderPipelineState> new_pipeline(const RenderPipelineDescriptor& desc, std::shared_ptr<Error>* error);
std::shared_ptr<SamplerState> new_sampler(const SamplerDescriptor& desc);
// Bytes of one vertex of a format; 0 for formats the layer does not know.
uint64_t vertex_format_size(VertexFormat format);
// GPU thread: the GL state of a depth-stencil state with a stencil reference, and of a pipeline's blending.
void apply_depth_stencil(const DepthStencilDescriptor& desc, uint32_t reference);
void apply_blending(const RenderPipelineDescriptor& desc);

// A library of every entry point of an MSL source; nil with *error set on the first failure.
std::shared_ptr<Library> new_library(const std::string& source, std::shared_ptr<Error>* error);

// GPU thread: presents a drawable of its layer.
void present(MetalDrawable& drawable);

}  // namespace plat::gpu::gl
