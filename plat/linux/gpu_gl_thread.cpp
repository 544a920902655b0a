// The GPU thread: owns the GL context, serves CPU accesses at command-buffer boundaries and runs committed
// command buffers in order.
#include <algorithm>
#include <future>

#include "plat/linux/gpu_gl.h"
#include "plat/thread_name.h"
#include "plat/time.h"

namespace plat::gpu {

namespace gl {

namespace {

// make_context reads this once on the new thread, so a test must set it before start().
std::atomic<bool> g_force_no_gl45{false};
// True on the thread made by start(), so stop and serve_and_wait can tell when waiting would mean
// waiting for themselves.
thread_local bool t_on_gpu_thread = false;

// The sample counts both RGBA8 and DEPTH32F_STENCIL8 support as 2D multisample textures, and 1.
std::vector<uint64_t> sample_counts() {
  // The first query gives the length for the second; an unsupported format gives an empty list and
  // skips the second call.
  const auto counts = [](GLenum format) {
    GLint n = 0;
    glGetInternalformativ(GL_TEXTURE_2D_MULTISAMPLE, format, GL_NUM_SAMPLE_COUNTS, 1, &n);
    std::vector<GLint> c(std::max(n, 0));
    if (n > 0) glGetInternalformativ(GL_TEXTURE_2D_MULTISAMPLE, format, GL_SAMPLES, n, c.data());
    return c;
  };
  // 1 is put in by hand and the loop skips counts up to 1, so it appears once. RGBA8 {8, 4, 2}
  // with depth {8, 4} gives {1, 8, 4}.
  std::vector<uint64_t> both{1};
  const std::vector<GLint> depth = counts(GL_DEPTH32F_STENCIL8);
  for (GLint c : counts(GL_RGBA8))
    if (c > 1 && std::find(depth.begin(), depth.end(), c) != depth.end()) both.push_back(c);
  return both;
}

}  // namespace

std::unique_ptr<GpuThread> GpuThread::start(EGLDisplay display, bool x11) {
  std::unique_ptr<GpuThread> t(new GpuThread);
  t->display_ = display;
  t->x11_ = x11;
  std::promise<bool> made;
  // The thread keeps a raw pointer, so the object must outlive it.
  t->thread_ = std::thread([gt = t.get(), &made] {
    plat::set_thread_name("gpu");
    t_on_gpu_thread = true;
    // A GL context is current per thread, so it is made on the thread that will use it; start()
    // blocks on the promise for the result.
    const bool ok = gt->make_context();
    made.set_value(ok);
    if (ok) gt->run();
  });
  if (!made.get_future().get()) {
    t->thread_.join();
    return nullptr;
  }
  return t;
}

// Work already in cpu_work_ still runs before the thread ends, but command buffers not yet taken
// are left. A call from the GPU thread itself sets the flag and skips the join.
void GpuThread::stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable() && !t_on_gpu_thread) thread_.join();
}

bool GpuThread::make_context() {
  if (g_force_no_gl45.load() || !eglBindAPI(EGL_OPENGL_API)) return false;
  const EGLint attributes[] = {
      EGL_CONTEXT_MAJOR_VERSION,           4,       EGL_CONTEXT_MINOR_VERSION, 5, EGL_CONTEXT_OPENGL_PROFILE_MASK,
      EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
  context_ = eglCreateContext(display_, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
  if (context_ == EGL_NO_CONTEXT) return false;
  // epoxy_gl_version needs a current context, so the version can be checked only after the bind;
  // 45 stands for 4.5.
  if (!eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_) || epoxy_gl_version() < 45) {
    eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(display_, context_);
    context_ = EGL_NO_CONTEXT;
    return false;
  }
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &limits_.max_texture_size);
  glGetIntegerv(GL_MAX_3D_TEXTURE_SIZE, &limits_.max_3d_texture_size);
  glGetIntegerv(GL_MAX_CUBE_MAP_TEXTURE_SIZE, &limits_.max_cube_size);
  limits_.sample_counts = sample_counts();
  // Metal's conventions: memory row 0 is the top, depth 0 to 1, clockwise front faces, sRGB targets encode.
  glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
  glFrontFace(GL_CW);
  glEnable(GL_FRAMEBUFFER_SRGB);
  glEnable(GL_TEXTURE_CUBE_MAP_SEAMLESS);
  // With GL's default alignment of 4, a row of 5 one-byte texels would be taken as 8 bytes.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  return true;
}

void GpuThread::run() {
  for (;;) {
    std::function<void()> work;
    std::shared_ptr<GlCommandBuffer> buffer;
    {
      std::unique_lock lock(mu_);
      // A hold stops committed buffers alone; CPU work and stopping still wake the thread.
      cv_.wait(lock, [&] { return stopping_ || !cpu_work_.empty() || (!held_ && !committed_.empty()); });
      if (!cpu_work_.empty()) {
        work = std::move(cpu_work_.front());
        cpu_work_.pop_front();
      } else if (stopping_) {
        break;
      } else {
        buffer = std::move(committed_.front());
        committed_.pop_front();
      }
    }
    // Runs with mu_ free, so other threads can queue meanwhile and the work itself may call submit
    // or serve.
    if (work)
      work();
    else
      buffer->run();
  }
  eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  eglDestroyContext(display_, context_);
}

// Returns before the work has run, so whatever it captures must stay alive until then.
void GpuThread::serve(std::function<void()> work) {
  {
    std::lock_guard lock(mu_);
    cpu_work_.push_back(std::move(work));
  }
  cv_.notify_all();
}

void GpuThread::serve_and_wait(const std::function<void()>& work) {
  if (t_on_gpu_thread) {  // a completion handler's own access
    work();
    return;
  }
  std::promise<void> done;
  {
    std::lock_guard lock(mu_);
    // Tested under the same lock as the push: work queued before stopping is still drained by
    // run(), so the wait below ends. After stopping, work is not run.
    if (stopping_) return;  // the process is exiting
    cpu_work_.push_back([&] {
      work();
      done.set_value();
    });
  }
  cv_.notify_all();
  done.get_future().get();
}

void GpuThread::submit(std::shared_ptr<GlCommandBuffer> buffer) {
  {
    std::lock_guard lock(mu_);
    committed_.push_back(std::move(buffer));
  }
  cv_.notify_all();
}

// Takes the first spare that is large enough, not the closest fit, so capacity may exceed size and
// old bytes remain.
Staging GpuThread::take_staging(size_t size) {
  {
    std::lock_guard lock(staging_mu_);
    for (size_t i = 0; i < spare_staging_.size(); i++)
      if (spare_staging_[i].capacity >= size) {
        Staging s = std::move(spare_staging_[i]);
        spare_staging_.erase(spare_staging_.begin() + static_cast<ptrdiff_t>(i));
        return s;
      }
  }
  return {std::make_unique_for_overwrite<uint8_t[]>(size), size};
}

// Keeps at most four buffers of up to 64 MiB each, so 256 MiB in all; a larger one is freed here.
void GpuThread::give_staging(Staging staging) {
  constexpr size_t kSpares = 4, kSpareBytes = 64 << 20;
  if (staging.capacity > kSpareBytes) return;
  std::lock_guard lock(staging_mu_);
  if (spare_staging_.size() == kSpares) spare_staging_.erase(spare_staging_.begin());  // the oldest goes
  spare_staging_.push_back(std::move(staging));
}

void GpuThread::hold(bool on) {
  {
    std::lock_guard lock(mu_);
    held_ = on;
  }
  cv_.notify_all();
}

}  // namespace gl

void test_hooks::hold_gpu_thread(bool hold) { gl::gpu().hold(hold); }
void test_hooks::force_no_gl45(bool on) { gl::g_force_no_gl45.store(on); }

}  // namespace plat::gpu
