// The presenting layer: three drawables, the overlay, and presents into a kept image (headless) or an X11
// window through an EGL window surface.
#include "plat/linux/gpu_gl.h"  // before Xlib, whose macros clash with the layer's enum names

#include <X11/Xlib.h>

#include <chrono>
#include <cstring>

namespace plat::gpu {

namespace gl {

namespace {

// Atomic because a test may set it while another thread is asking for a drawable.
std::atomic<uint32_t> g_drawable_timeout_ms{1000};

constexpr int kDrawables = 3;

// Makes the corners from the vertex number without a vertex buffer: 0 to 3 give (0,0), (1,0),
// (0,1) and (1,1), in strip order. The rect holds the corner for uv (0,0) in xy and the opposite
// one in zw.
const char* const kOverlayVS = R"(#version 450 core
uniform vec4 rect;
out vec2 uv;
void main() {
  vec2 p = vec2(gl_VertexID & 1, gl_VertexID >> 1);
  uv = p;
  gl_Position = vec4(mix(rect.xy, rect.zw, p), 0.0, 1.0);
}
)";
const char* const kOverlayFS = R"(#version 450 core
layout(binding = 0) uniform sampler2D overlay;
in vec2 uv;
out vec4 colour;
void main() { colour = texture(overlay, uv); }
)";

// The compile status is not read here: a shader that failed makes the link fail, and
// OverlayProgram reports that.
GLuint compile(GLenum stage, const char* source) {
  const GLuint shader = glCreateShader(stage);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  return shader;
}

// The program that draws the overlay, made once on the GPU thread.
struct OverlayProgram {
  GLuint program = 0, vertex_array = 0;
  GLint rect = -1;
  OverlayProgram() {
    const GLuint vs = compile(GL_VERTEX_SHADER, kOverlayVS), fs = compile(GL_FRAGMENT_SHADER, kOverlayFS);
    program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    // Only marks the shaders for deletion; GL keeps them as long as they are attached to the
    // program.
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (!linked) {
      char log[512] = {};
      glGetProgramInfoLog(program, sizeof log, nullptr, log);
      validation_error("overlay program: %s", log);
    }
    rect = glGetUniformLocation(program, "rect");
    // The core profile refuses to draw without a bound vertex array, even when the shader reads no
    // attributes.
    glCreateVertexArrays(1, &vertex_array);
  }
};

class GlLayer;

// A drawable is a claim on one of the layer's slots, and destroying it gives the slot back. It
// holds the layer by a shared reference, so the layer outlives its drawables.
class GlDrawable final : public MetalDrawable {
 public:
  GlDrawable(std::shared_ptr<GlLayer> layer, int slot, std::shared_ptr<Texture> texture)
      : layer_(std::move(layer)), slot_(slot), texture_(std::move(texture)) {}
  ~GlDrawable() override;
  std::shared_ptr<Texture> texture() const override { return texture_; }
  GlLayer& layer() const { return *layer_; }

 private:
  std::shared_ptr<GlLayer> layer_;
  int slot_;
  std::shared_ptr<Texture> texture_;
};

// State is in two groups. Settings, slots and overlay pixels are guarded by mu_ and may be touched
// from different threads; the surface, kept image and overlay texture belong to the GPU thread.
// Methods must not hold mu_ while waiting for the GPU thread, since presenting takes it too.
class GlLayer final : public MetalLayer, public std::enable_shared_from_this<GlLayer> {
  template <class F>
  auto locked(F f) const {
    std::lock_guard lock(mu_);
    return f();
  }

 public:
  ~GlLayer() override {
    // A layer that never presented or attached may be destroyed before there is a device, when
    // gpu() has no thread to return. The test skips the call in that case.
    if (kept_ != 0 || overlay_texture_ != 0 || surface_ != EGL_NO_SURFACE) {
      // Copied because the closure may run after this object is gone.
      const GLuint kept = kept_, overlay = overlay_texture_;
      const EGLSurface surface = surface_;
      gpu().serve([kept, overlay, surface] {
        glDeleteTextures(1, &kept);
        glDeleteTextures(1, &overlay);
        if (surface != EGL_NO_SURFACE) eglDestroySurface(gpu().display(), surface);
      });
    }
  }

  void setDevice(std::shared_ptr<Device> device) override {
    locked([&] { device_ = std::move(device); });
  }
  std::shared_ptr<Device> device() const override {
    return locked([&] { return device_; });
  }
  void setPixelFormat(PixelFormat format) override {
    if (format != PixelFormat::BGRA8Unorm && format != PixelFormat::BGRA8Unorm_sRGB &&
        format != PixelFormat::RGBA16Float) {
      validation_error("layer pixel format %llu unsupported", static_cast<unsigned long long>(format));
      return;
    }
    // Takes effect at the next nextDrawable, which replaces a slot's texture if its format
    // differs.
    locked([&] { format_ = format; });
  }
  PixelFormat pixelFormat() const override {
    return locked([&] { return format_; });
  }
  void setFramebufferOnly(bool on) override {
    locked([&] { framebuffer_only_ = on; });
  }
  bool framebufferOnly() const override {
    return locked([&] { return framebuffer_only_; });
  }
  void setOpaque(bool on) override {
    locked([&] { opaque_ = on; });
  }
  bool opaque() const override {
    return locked([&] { return opaque_; });
  }
  void setDisplaySyncEnabled(bool on) override {
    locked([&] { display_sync_ = on; });
  }
  bool displaySyncEnabled() const override {
    return locked([&] { return display_sync_; });
  }
  void setDrawableSize(double width, double height) override {
    locked([&] {
      width_ = width;
      height_ = height;
    });
  }
  void drawableSize(double* width, double* height) const override {
    locked([&] {
      *width = width_;
      *height = height_;
    });
  }

  std::shared_ptr<MetalDrawable> nextDrawable() override {
    std::unique_lock lock(mu_);
    // Fractions are cut off: 99.7 becomes 99, and a size below 1 counts as none. The size is read
    // before the wait, so a change during the wait applies to the next drawable.
    const auto w = static_cast<uint64_t>(width_), h = static_cast<uint64_t>(height_);
    if (!device_ || w == 0 || h == 0) {
      validation_error("nextDrawable: the layer has no device or no drawable size");
      return nullptr;
    }
    int slot = -1;
    const auto free_slot = [&] {
      for (int i = 0; i < kDrawables; i++)
        if (!busy_[i]) slot = i;
      return slot >= 0;
    };
    // Waiting releases mu_, so a drawable destroyed on another thread can free its slot. With all
    // three out this lasts up to the timeout, 1000 ms by default, then gives null without a
    // validation error, so callers must expect null.
    if (!returned_.wait_for(lock, std::chrono::milliseconds(g_drawable_timeout_ms.load()), free_slot)) return nullptr;
    std::shared_ptr<Texture>& t = textures_[slot];
    // A slot's texture is reused until the size or format changes, which saves an allocation per
    // frame. It still holds the pixels of its last use.
    if (!t || t->width() != w || t->height() != h || t->pixelFormat() != format_) {
      TextureDescriptor d;
      d.pixelFormat = format_;
      d.width = w;
      d.height = h;
      d.usage = TextureUsageRenderTarget | TextureUsageShaderRead;
      d.storageMode = StorageMode::Private;
      t = device_->newTextureWithDescriptor(d);
      if (!t) return nullptr;
    }
    // Claimed only once the texture exists, so a failed allocation leaves the slot free.
    busy_[slot] = true;
    return std::make_shared<GlDrawable>(shared_from_this(), slot, t);
  }

  void setOverlay(const void* bgra, uint32_t width, uint32_t height, uint64_t bytesPerRow, int32_t left,
                  int32_t top) override {
    // The 64-bit factor keeps width * 4 from wrapping for very large widths.
    if (!bgra || width == 0 || height == 0 || bytesPerRow < width * 4ull) {
      validation_error("setOverlay: no pixels or too few bytes per row");
      return;
    }
    std::vector<uint8_t> pixels(width * 4ull * height);
    // Packs the rows tightly, dropping the caller's padding, as the upload expects. The copy is
    // made outside the lock and lets the caller reuse its memory at once.
    for (uint32_t y = 0; y < height; y++)
      std::memcpy(&pixels[y * width * 4ull], static_cast<const uint8_t*>(bgra) + y * bytesPerRow, width * 4ull);
    locked([&] {
      overlay_ = std::move(pixels);
      overlay_width_ = width;
      overlay_height_ = height;
      overlay_left_ = left;
      overlay_top_ = top;
      // Tells the GPU thread that its texture is out of date. Both versions start at 0, so nothing
      // is uploaded before the first overlay.
      overlay_version_++;
    });
  }
  void setOverlayHidden(bool hidden) override {
    locked([&] { overlay_hidden_ = hidden; });
  }

  void attachWindow(unsigned long window) override {
    // The device is tested first because gpu() needs the thread that comes with it.
    if (!device() || !gpu().x11() || !x_connection()) {
      validation_error("attachWindow: no device or no X11 platform (UseX11 comes before the first device)");
      return;
    }
    gpu().serve_and_wait([&] { make_surface(window); });
  }

  void detachWindow() override {
    if (!device()) return;  // nothing was attached
    // Waits, so the caller may destroy the window once this returns. Later presents are dropped;
    // the layer does not go back to the kept image.
    gpu().serve_and_wait([&] {
      if (surface_ != EGL_NO_SURFACE) eglDestroySurface(gpu().display(), surface_);
      surface_ = EGL_NO_SURFACE;
      mode_ = Mode::Detached;
    });
  }

  PresentedImage presentedImage() override {
    PresentedImage image;
    if (!device()) return image;
    gpu().serve_and_wait([&] {
      // Nothing has been presented headless yet, so the image stays empty. Window presents do not
      // update the kept image either.
      if (kept_ == 0) return;
      image.width = static_cast<uint32_t>(kept_width_);
      image.height = static_cast<uint32_t>(kept_height_);
      image.bgra.resize(image.width * 4ull * image.height);
      glGetTextureImage(kept_, 0, GL_BGRA, GL_UNSIGNED_BYTE, static_cast<GLsizei>(image.bgra.size()),
                        image.bgra.data());
    });
    return image;
  }

  // A drawable given back: presented, or dropped unpresented.
  void returned(int slot) {
    locked([&] { busy_[slot] = false; });
    returned_.notify_all();
  }

  // GPU thread.
  void present(const std::shared_ptr<Texture>& texture);

 private:
  // Headless lasts until the first attachWindow that reaches make_surface. From then on the layer
  // is either Window or, after a failed attach or a detach, Detached.
  enum class Mode { Headless, Window, Detached };

  void make_surface(unsigned long window);
  void update_overlay_texture();
  void draw_overlay(GLuint framebuffer, GLsizei width, GLsizei height, bool bottom_up);

  mutable std::mutex mu_;
  std::condition_variable returned_;
  std::shared_ptr<Device> device_;
  PixelFormat format_ = PixelFormat::BGRA8Unorm;
  bool framebuffer_only_ = true, opaque_ = true, display_sync_ = true;
  double width_ = 0, height_ = 0;
  std::shared_ptr<Texture> textures_[kDrawables];
  // A slot is busy from nextDrawable until its drawable is destroyed, not merely until it is
  // presented.
  bool busy_[kDrawables] = {};
  std::vector<uint8_t> overlay_;
  uint32_t overlay_width_ = 0, overlay_height_ = 0;
  int32_t overlay_left_ = 0, overlay_top_ = 0;
  bool overlay_hidden_ = false;
  uint64_t overlay_version_ = 0;

  // GPU thread only.
  Mode mode_ = Mode::Headless;
  EGLSurface surface_ = EGL_NO_SURFACE;
  // -1 means no interval has been set for the current surface, so the next present sets one.
  int swap_interval_ = -1;
  GLuint kept_ = 0, overlay_texture_ = 0;
  GLsizei kept_width_ = 0, kept_height_ = 0;
  uint64_t overlay_texture_version_ = 0;
};

GlDrawable::~GlDrawable() { layer_->returned(slot_); }

void GlLayer::make_surface(unsigned long window) {
  EGLDisplay display = gpu().display();
  // EGL allows a window only one surface at a time, so the old one goes first in case the same
  // window is attached again.
  if (surface_ != EGL_NO_SURFACE) eglDestroySurface(display, surface_);
  surface_ = EGL_NO_SURFACE;
  // Holds for the failure returns below; only a working surface changes it to Window.
  mode_ = Mode::Detached;
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(x_connection(), window, &attributes)) {
    validation_error("attachWindow: no X window 0x%lx", window);
    return;
  }
  const EGLint wanted[] = {EGL_SURFACE_TYPE,
                           EGL_WINDOW_BIT,
                           EGL_RENDERABLE_TYPE,
                           EGL_OPENGL_BIT,
                           EGL_RED_SIZE,
                           8,
                           EGL_GREEN_SIZE,
                           8,
                           EGL_BLUE_SIZE,
                           8,
                           EGL_NONE};
  EGLint count = 0;
  // The first call only counts the matching configs, so that the second has room for them all.
  eglChooseConfig(display, wanted, nullptr, 0, &count);
  std::vector<EGLConfig> configs(count);
  eglChooseConfig(display, wanted, configs.data(), count, &count);
  const VisualID visual = XVisualIDFromVisual(attributes.visual);
  for (EGLConfig config : configs) {
    EGLint id = 0;
    eglGetConfigAttrib(display, config, EGL_NATIVE_VISUAL_ID, &id);
    // The surface's config has to have the window's own visual. If none does, surface_ stays empty
    // and the error below reports it.
    if (static_cast<VisualID>(id) != visual) continue;
    Window native = window;
    // The platform variant of this call takes a pointer to the X window, not the window itself.
    surface_ = eglCreatePlatformWindowSurfaceEXT(display, config, &native, nullptr);
    break;
  }
  if (surface_ == EGL_NO_SURFACE) {
    validation_error("attachWindow: no EGL window surface for window 0x%lx (error 0x%x)", window, eglGetError());
    return;
  }
  mode_ = Mode::Window;
  swap_interval_ = -1;
}

// Copies the pixels under the lock and uploads them after releasing it, so setOverlay is not held
// up by GL. An unchanged version returns early, which makes this cheap to call for each present.
void GlLayer::update_overlay_texture() {
  std::vector<uint8_t> pixels;
  uint32_t w = 0, h = 0;
  {
    std::lock_guard lock(mu_);
    if (overlay_version_ == overlay_texture_version_) return;
    overlay_texture_version_ = overlay_version_;
    pixels = overlay_;
    w = overlay_width_;
    h = overlay_height_;
  }
  // The storage cannot be resized, so each new overlay gets a new texture. Deleting the initial 0
  // does nothing.
  glDeleteTextures(1, &overlay_texture_);
  glCreateTextures(GL_TEXTURE_2D, 1, &overlay_texture_);
  glTextureStorage2D(overlay_texture_, 1, GL_RGBA8, static_cast<GLsizei>(w), static_cast<GLsizei>(h));
  glTextureSubImage2D(overlay_texture_, 0, 0, 0, static_cast<GLsizei>(w), static_cast<GLsizei>(h), GL_BGRA,
                      GL_UNSIGNED_BYTE, pixels.data());
  // The overlay is drawn at one texel per pixel, so nearest keeps it sharp.
  glTextureParameteri(overlay_texture_, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTextureParameteri(overlay_texture_, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTextureParameteri(overlay_texture_, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTextureParameteri(overlay_texture_, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

// Draws the overlay source-over into framebuffer; bottom_up for a window's default framebuffer, whose row 0
// is the window's bottom.
void GlLayer::draw_overlay(GLuint framebuffer, GLsizei width, GLsizei height, bool bottom_up) {
  update_overlay_texture();
  int32_t left, top;
  uint32_t w, h;
  {
    std::lock_guard lock(mu_);
    if (overlay_hidden_ || overlay_.empty()) return;
    left = overlay_left_;
    top = overlay_top_;
    w = overlay_width_;
    h = overlay_height_;
  }
  // Made at the first visible overlay, when the GL context is current, and shared by all layers.
  static OverlayProgram* program = new OverlayProgram;
  // Pixels to clip space: on a 200 x 100 target, an overlay of 100 x 20 at left 50, top 10 spans x
  // from -0.5 to 0.5 and y from 0.8 to 0.4. With bottom_up, y runs from -0.8 to -0.4.
  const float x0 = 2.0f * left / width - 1, x1 = 2.0f * (left + static_cast<float>(w)) / width - 1;
  float y0 = 1 - 2.0f * top / height, y1 = 1 - 2.0f * (top + static_cast<float>(h)) / height;
  if (bottom_up) {
    y0 = -y0;
    y1 = -y1;
  }
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
  glViewport(0, 0, width, height);
  // Earlier commands may have left other state behind, so whatever could clip, reject or mask the
  // quad is set here.
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_STENCIL_TEST);
  glDisable(GL_CULL_FACE);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glEnable(GL_BLEND);
  glBlendEquation(GL_FUNC_ADD);
  // The source factor of one means the overlay's colours must already be multiplied by their
  // alpha: half-opaque white is 128 in all four bytes.
  glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  glUseProgram(program->program);
  glProgramUniform4f(program->program, program->rect, x0, y0, x1, y1);
  glBindTextureUnit(0, overlay_texture_);
  glBindVertexArray(program->vertex_array);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  glBindVertexArray(0);
  glBindTextureUnit(0, 0);
  glUseProgram(0);
  glDisable(GL_BLEND);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
}

void GlLayer::present(const std::shared_ptr<Texture>& texture) {
  GlTexture& source = static_cast<GlTexture&>(*texture);
  const auto w = static_cast<GLsizei>(texture->width()), h = static_cast<GLsizei>(texture->height());
  // After a detach or a failed attach there is nowhere to show the image. The command buffer still
  // completes, and its drawable is released as usual.
  if (mode_ == Mode::Detached) return;
  GLuint read = 0;
  glCreateFramebuffers(1, &read);
  glNamedFramebufferTexture(read, GL_COLOR_ATTACHMENT0, source.name(), 0);
  glNamedFramebufferReadBuffer(read, GL_COLOR_ATTACHMENT0);
  // A scissor left on by an earlier pass would clip the copy.
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_FRAMEBUFFER_SRGB);  // presents copy the bytes as they are
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  if (mode_ == Mode::Headless) {
    // The kept image follows the drawable's size. It is 8-bit RGBA whatever the source, so
    // RGBA16Float values are clamped to 0 to 1.
    if (kept_ == 0 || kept_width_ != w || kept_height_ != h) {
      glDeleteTextures(1, &kept_);
      glCreateTextures(GL_TEXTURE_2D, 1, &kept_);
      glTextureStorage2D(kept_, 1, GL_RGBA8, w, h);
      kept_width_ = w;
      kept_height_ = h;
    }
    GLuint draw = 0;
    glCreateFramebuffers(1, &draw);
    glNamedFramebufferTexture(draw, GL_COLOR_ATTACHMENT0, kept_, 0);
    glNamedFramebufferDrawBuffer(draw, GL_COLOR_ATTACHMENT0);
    glBlitNamedFramebuffer(read, draw, 0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    // Drawn into the kept image, not the drawable's texture, so the overlay shows in
    // presentedImage while the source stays as rendered.
    draw_overlay(draw, w, h, false);
    glDeleteFramebuffers(1, &draw);
  } else {
    EGLDisplay display = gpu().display();
    // The surface is current only for this present. The default framebuffer, named 0 below, is the
    // window's back buffer during that time.
    eglMakeCurrent(display, surface_, surface_, gpu().context());
    // The default framebuffer of a context first made current without a surface reads and draws nothing.
    glNamedFramebufferDrawBuffer(0, GL_BACK);
    glNamedFramebufferReadBuffer(0, GL_BACK);
    EGLint ww = 0, wh = 0;
    // Asked at each present, so a resized window is filled by scaling even before the drawable
    // size follows.
    eglQuerySurface(display, surface_, EGL_WIDTH, &ww);
    eglQuerySurface(display, surface_, EGL_HEIGHT, &wh);
    // The destination's y runs from wh to 0 to turn the image over: the drawable's row 0 is its
    // top, but the window's row 0 is its bottom.
    glBlitNamedFramebuffer(read, 0, 0, 0, w, h, 0, wh, ww, 0, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    draw_overlay(0, ww, wh, true);
    const int interval = displaySyncEnabled() ? 1 : 0;
    // The interval applies to the surface that is current, so it is set after eglMakeCurrent, and
    // only when it has changed.
    if (interval != swap_interval_) {
      eglSwapInterval(display, interval);
      swap_interval_ = interval;
    }
    eglSwapBuffers(display, surface_);
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, gpu().context());
  }
  glDeleteFramebuffers(1, &read);
  // Undoes the switch above, so later passes encode to sRGB targets again. The overlay was blended
  // while it was off, so on stored bytes.
  glEnable(GL_FRAMEBUFFER_SRGB);
}

}  // namespace

// Called from GlCommandBuffer::run on the GPU thread, after the buffer's commands, so the texture
// holds the finished frame.
void present(MetalDrawable& drawable) {
  auto& d = static_cast<GlDrawable&>(drawable);
  d.layer().present(d.texture());
}

}  // namespace gl

// Layers must be owned by a shared_ptr, because nextDrawable calls shared_from_this.
std::shared_ptr<MetalLayer> MetalLayer::layer() { return std::make_shared<gl::GlLayer>(); }

// Applies to waits that begin afterwards; one already under way keeps its old limit.
void test_hooks::set_drawable_timeout_ms(uint32_t ms) { gl::g_drawable_timeout_ms.store(ms); }

}  // namespace plat::gpu
