// The system default device on an EGL display (Mesa's surfaceless platform, or X11 after UseX11), and the
// buffers and textures it makes.
#include "plat/linux/gpu_gl.h"  // before Xlib, whose macros clash with the layer's enum names

#include <X11/Xlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace plat::gpu {

namespace gl {

namespace {

// Both the granule of buffer memory made here and the alignment asked of memory the caller
// supplies.
constexpr uint64_t kPage = 4096;

// Halves the largest dimension down to 1: 256 x 64 x 1 gives 9 levels, and 5 x 5 x 1 gives 3, for
// sizes 5, 2 and 1.
uint64_t full_chain(uint64_t w, uint64_t h, uint64_t d) {
  uint64_t levels = 1;
  for (uint64_t m = std::max({w, h, d}); m >= 2; m /= 2) levels++;
  return levels;
}

bool supports_sample_count(uint64_t count) {
  const std::vector<uint64_t>& counts = gpu().limits().sample_counts;
  return std::find(counts.begin(), counts.end(), count) != counts.end();
}

// What makes a texture descriptor unusable here, or null.
const char* descriptor_fault(const TextureDescriptor& d, const FormatInfo& f) {
  const Limits& lim = gpu().limits();
  // Zero counts as out of range too, so one test covers both ends.
  const auto past = [](uint64_t v, GLint limit) { return v == 0 || v > static_cast<uint64_t>(limit); };
  const bool multisample = d.textureType == TextureType::Type2DMultisample;
  switch (d.textureType) {
    case TextureType::Type2D:
    case TextureType::Type2DMultisample:
      if (past(d.width, lim.max_texture_size) || past(d.height, lim.max_texture_size) || d.depth != 1)
        return "size out of range";
      break;
    case TextureType::TypeCube:
      if (past(d.width, lim.max_cube_size) || d.height != d.width || d.depth != 1) return "size out of range";
      break;
    case TextureType::Type3D:
      if (past(d.width, lim.max_3d_texture_size) || past(d.height, lim.max_3d_texture_size) ||
          past(d.depth, lim.max_3d_texture_size))
        return "size out of range";
      if (f.compressed || f.depth) return "3D textures of this pixel format are not supported";
      break;
    default:
      return "unsupported texture type";
  }
  // The multisample type and a count above 1 must come together: a plain 2D texture with 4 samples
  // fails, and so does a multisample one with 1. The count must also be in the device's list.
  if (multisample != (d.sampleCount > 1) || !supports_sample_count(d.sampleCount)) return "unsupported sample count";
  // A 64 x 64 texture may have 1 to 7 levels, a multisample one exactly 1. The sizes were checked
  // above, so the chain is counted from valid dimensions.
  if (d.mipmapLevelCount == 0 || d.mipmapLevelCount > full_chain(d.width, d.height, d.depth) ||
      (multisample && d.mipmapLevelCount != 1))
    return "mipmap level count out of range";
  if (f.compressed && (d.usage & TextureUsageRenderTarget)) return "block-compressed render target";
  return nullptr;
}

// Holds no state of its own: command buffers from different queues all go to the one GPU thread at
// commit, so they share a single order.
class GlCommandQueue final : public CommandQueue {
 public:
  std::shared_ptr<CommandBuffer> commandBuffer() override { return std::make_shared<GlCommandBuffer>(); }
};

class GlDevice final : public Device {
 public:
  explicit GlDevice(std::string name) : name_(std::move(name)) {}
  std::string name() const override { return name_; }
  std::shared_ptr<CommandQueue> newCommandQueue() override { return std::make_shared<GlCommandQueue>(); }

  std::shared_ptr<Buffer> newBufferWithLength(uint64_t length, uint64_t) override {
    if (length == 0) {
      validation_error("newBufferWithLength: a length of 0");
      return nullptr;
    }
    // aligned_alloc wants a size that is a multiple of the alignment, so 5000 bytes become 8192.
    // The buffer still reports 5000, and copies are checked against that.
    const uint64_t rounded = (length + kPage - 1) / kPage * kPage;
    void* memory = std::aligned_alloc(kPage, rounded);
    if (!memory) return nullptr;
    // Clears the padding as well, so a new buffer reads as zeros.
    std::memset(memory, 0, rounded);
    return std::make_shared<GlBuffer>(memory, length, [](void* p, uint64_t) { std::free(p); });
  }

  std::shared_ptr<Buffer> newBufferWithBytesNoCopy(void* pointer, uint64_t length, uint64_t,
                                                   std::function<void(void*, uint64_t)> deallocator) override {
    // On refusal the deallocator is not called and the memory stays the caller's. On success the
    // buffer takes over the deallocator and calls it when it is destroyed.
    if (!pointer || length == 0 || reinterpret_cast<uintptr_t>(pointer) % kPage != 0 || length % kPage != 0) {
      validation_error("newBufferWithBytesNoCopy: pointer %p and length %llu must be 4096-byte aligned", pointer,
                       static_cast<unsigned long long>(length));
      return nullptr;
    }
    return std::make_shared<GlBuffer>(pointer, length, std::move(deallocator));
  }

  std::shared_ptr<Texture> newTextureWithDescriptor(const TextureDescriptor& d) override {
    // Looked up first because the checks on the descriptor depend on the format, such as whether
    // it is compressed or depth.
    const FormatInfo* f = format_info(d.pixelFormat);
    if (!f) {
      validation_error("newTexture: unsupported pixel format %llu", static_cast<unsigned long long>(d.pixelFormat));
      return nullptr;
    }
    const char* fault = descriptor_fault(d, *f);
    if (fault) {
      validation_error("newTexture: %s (format %llu, type %llu, %llux%llux%llu, %llu levels, %llu samples)", fault,
                       static_cast<unsigned long long>(d.pixelFormat), static_cast<unsigned long long>(d.textureType),
                       static_cast<unsigned long long>(d.width), static_cast<unsigned long long>(d.height),
                       static_cast<unsigned long long>(d.depth), static_cast<unsigned long long>(d.mipmapLevelCount),
                       static_cast<unsigned long long>(d.sampleCount));
      return nullptr;
    }
    return std::make_shared<GlTexture>(d, *f);
  }

  bool supportsTextureSampleCount(uint64_t count) const override { return supports_sample_count(count); }

  std::shared_ptr<Library> newLibraryWithSource(const std::string& source, const CompileOptions&,
                                                std::shared_ptr<Error>* error) override {
    return new_library(source, error);
  }
  std::shared_ptr<RenderPipelineState> newRenderPipelineStateWithDescriptor(const RenderPipelineDescriptor& descriptor,
                                                                            std::shared_ptr<Error>* error) override {
    return new_pipeline(descriptor, error);
  }
  std::shared_ptr<DepthStencilState> newDepthStencilStateWithDescriptor(
      const DepthStencilDescriptor& descriptor) override {
    return std::make_shared<GlDepthStencil>(descriptor);
  }
  std::shared_ptr<SamplerState> newSamplerStateWithDescriptor(const SamplerDescriptor& descriptor) override {
    return new_sampler(descriptor);
  }

 private:
  std::string name_;
};

// What the process keeps of its one display and device.
struct Process {
  std::mutex mu;
  ::Display* x = nullptr;
  EGLDisplay display = EGL_NO_DISPLAY;
  std::shared_ptr<Device> device;
  GpuThread* gpu = nullptr;
};

Process& process() {
  static Process* p = new Process;  // lives until exit, as the GPU thread does
  return *p;
}

}  // namespace

// Usable only after CreateSystemDefaultDevice has started the thread; before that the pointer is
// null. Code that may run without a device has to check for one first.
GpuThread& gpu() { return *process().gpu; }

// Null unless UseX11 opened a connection and EGL accepted it.
_XDisplay* x_connection() { return process().x; }

// Runs on whichever thread drops the last reference, so a deallocator must not count on a certain
// one.
GlBuffer::~GlBuffer() {
  if (deallocator_) deallocator_(contents_, length_);
}

}  // namespace gl

// Later calls return the same device. A failure returns null and stores no device, so the next
// call tries again, reusing the display if that much had worked.
std::shared_ptr<Device> CreateSystemDefaultDevice() {
  gl::Process& p = gl::process();
  std::lock_guard lock(p.mu);
  if (p.device) return p.device;
  if (p.display == EGL_NO_DISPLAY) {
    const auto initialised = [](EGLDisplay d) { return d != EGL_NO_DISPLAY && eglInitialize(d, nullptr, nullptr); };
    EGLDisplay display = EGL_NO_DISPLAY;
    // X11 is tried only if UseX11 opened a connection. When EGL rejects it, the connection is
    // closed and cleared, which sends control on to the surfaceless display below and makes the
    // thread start without X11.
    if (p.x && !initialised(display = eglGetPlatformDisplayEXT(EGL_PLATFORM_X11_KHR, p.x, nullptr))) {
      fprintf(stderr, "[gpu] no EGL display on X11 (error 0x%x): staying headless\n", eglGetError());
      XCloseDisplay(p.x);
      p.x = nullptr;
    }
    if (!p.x &&
        !initialised(display = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr))) {
      fprintf(stderr, "[gpu] no EGL display (error 0x%x)\n", eglGetError());
      return nullptr;
    }
    p.display = display;  // stays initialised for the rest of the process
  }
  std::unique_ptr<gl::GpuThread> thread = gl::GpuThread::start(p.display, p.x != nullptr);
  if (!thread) {
    fprintf(stderr, "[gpu] no OpenGL 4.5 core context\n");
    return nullptr;
  }
  // Ownership is given up on purpose: the thread object must still exist for the exit handler and
  // for late calls to gpu().
  p.gpu = thread.release();
  // The thread ends before the GL and EGL libraries are torn down at exit.
  std::atexit([] { gl::process().gpu->stop(); });
  std::string name;
  // The renderer's name can be read only where the context is current, so the GPU thread fetches
  // it. Waiting keeps the captured string alive and filled before the device is made.
  p.gpu->serve_and_wait([&] { name = reinterpret_cast<const char*>(glGetString(GL_RENDERER)); });
  p.device = std::make_shared<gl::GlDevice>(name);
  return p.device;
}

bool UseX11() {
  gl::Process& p = gl::process();
  std::lock_guard lock(p.mu);
  // A display already chosen cannot be exchanged, so a late call fails even if the device was
  // first made headless.
  if (p.display != EGL_NO_DISPLAY) {
    fprintf(stderr, "[gpu] UseX11 after the first device: staying headless\n");
    return false;
  }
  // A repeated call keeps the open connection instead of making a second one.
  if (p.x) return true;
  p.x = XOpenDisplay(nullptr);
  if (!p.x) {
    fprintf(stderr, "[gpu] no X server at \"%s\": staying headless\n", getenv("DISPLAY") ? getenv("DISPLAY") : "");
    return false;
  }
  return true;
}

}  // namespace plat::gpu
