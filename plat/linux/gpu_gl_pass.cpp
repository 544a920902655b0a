// Render passes: a framebuffer of the pass's attachments, their load actions at the start and their
// multisample resolves at the end.
#include "plat/linux/gpu_gl.h"

namespace plat::gpu::gl {

namespace {

// Opens and closes a render pass around the draws recorded in it. check_pass validates the
// descriptor without touching GL state, begin_pass builds a framebuffer, clears what must be
// cleared and sets the viewport, and end_pass blits multisample colour into the resolve textures
// and deletes the framebuffer. Exec carries the framebuffer name and the pass size from begin_pass
// to end_pass, and a zero name makes end_pass do nothing. begin_pass and end_pass do not repeat
// the checks on sizes and resolve textures, so they rely on check_pass having accepted the same
// descriptor.
GlTexture& gl_texture(const std::shared_ptr<Texture>& t) { return static_cast<GlTexture&>(*t); }

// Halves the size once per level but never goes below 1: a width of 256 is 32 at level 3 and 1 at
// level 9.
uint64_t level_size(uint64_t size, uint64_t level) { return std::max<uint64_t>(1, size >> level); }

// Attaches level and layer (the cube face or 3D plane) of t.
void attach(GLuint framebuffer, GLenum point, const std::shared_ptr<Texture>& t, uint64_t level, uint64_t layer) {
  GlTexture& tex = gl_texture(t);
  // The plain call would attach all faces or planes of such a level as one layered attachment, so
  // a single one is picked by number.
  if (t->textureType() == TextureType::TypeCube || t->textureType() == TextureType::Type3D)
    glNamedFramebufferTextureLayer(framebuffer, point, tex.name(), static_cast<GLint>(level),
                                   static_cast<GLint>(layer));
  else
    glNamedFramebufferTexture(framebuffer, point, tex.name(), static_cast<GLint>(level));
}

bool resolves(StoreAction a) {
  return a == StoreAction::MultisampleResolve || a == StoreAction::StoreAndMultisampleResolve;
}

// Checks one attachment; size is the pass's, set by its first attachment.
bool check_attachment(const char* which, int index, const std::shared_ptr<Texture>& t, uint64_t level, uint64_t slice,
                      bool depth, uint64_t size[3]) {
  const char* fault = nullptr;
  const FormatInfo& f = gl_texture(t).info();
  const uint64_t w = level_size(t->width(), level), h = level_size(t->height(), level);
  // A 3D texture loses planes with each level, so one of depth 16 has only 4 valid planes at level
  // 2. An array keeps its length at every level.
  const uint64_t layers = t->textureType() == TextureType::Type3D ? level_size(t->depth(), level) : t->arrayLength();
  if (!(t->usage() & TextureUsageRenderTarget))
    fault = "texture without render-target usage";
  else if (f.depth != depth)
    fault = depth ? "not a depth/stencil format" : "a depth/stencil format";
  else if (level >= t->mipmapLevelCount() || slice >= layers)
    fault = "level or slice out of range";
  else if (size[0] && (size[0] != w || size[1] != h || size[2] != t->sampleCount()))
    fault = "size or sample count differs from the other attachments'";
  if (fault) {
    validation_error("render pass %s attachment %d: %s", which, index, fault);
    return false;
  }
  // level_size never gives 0, so a nonzero size[0] means an earlier attachment has set the size.
  // Later attachments have matched it by now and write the same values back.
  size[0] = w;
  size[1] = h;
  size[2] = t->sampleCount();
  return true;
}

}  // namespace

// Stops at the first fault, which has been reported through validation_error by then. Colour slots
// may have gaps; empty ones are skipped.
bool check_pass(const RenderPassDescriptor& pass) {
  uint64_t size[3] = {0, 0, 0};
  for (int i = 0; i < kMaxColorAttachments; i++) {
    const RenderPassColorAttachmentDescriptor& c = pass.colorAttachments[i];
    if (!c.texture) continue;
    const uint64_t layer = c.texture->textureType() == TextureType::Type3D ? c.depthPlane : c.slice;
    if (!check_attachment("colour", i, c.texture, c.level, layer, false, size)) return false;
    if (resolves(c.storeAction)) {
      const std::shared_ptr<Texture>& r = c.resolveTexture;
      const uint64_t resolve_layer =
          r && r->textureType() == TextureType::Type3D ? c.resolveDepthPlane : c.resolveSlice;
      // The resolve texture must match the colour size but hold one sample. A colour texture of
      // 800 by 600 with 4 samples leaves size at {800, 600, 4}, and its resolve texture is checked
      // against {800, 600, 1}.
      uint64_t resolve_size[3] = {size[0], size[1], 1};
      // The null test has to come first, since the format comparison and check_attachment both
      // dereference r.
      if (!r || c.texture->sampleCount() < 2 || r->pixelFormat() != c.texture->pixelFormat() ||
          !check_attachment("resolve", i, r, c.resolveLevel, resolve_layer, false, resolve_size)) {
        validation_error(
            "render pass colour attachment %d: resolve needs a multisample texture and a single-sample "
            "resolve texture of its format and size",
            i);
        return false;
      }
    }
  }
  // Checked after the colours, so both are compared with the size those have set, or set it
  // themselves in a depth-only pass.
  for (const auto& [which, texture, level, slice] :
       {std::tuple{"depth", pass.depthAttachment.texture, pass.depthAttachment.level, pass.depthAttachment.slice},
        std::tuple{"stencil", pass.stencilAttachment.texture, pass.stencilAttachment.level,
                   pass.stencilAttachment.slice}})
    if (texture && !check_attachment(which, 0, texture, level, slice, true, size)) return false;
  if (size[0] == 0) {
    validation_error("render pass without attachments");
    return false;
  }
  return true;
}

void begin_pass(Exec& exec, const RenderPassDescriptor& pass) {
  GLuint fb = 0;
  glCreateFramebuffers(1, &fb);
  GLenum draw[kMaxColorAttachments];
  for (int i = 0; i < kMaxColorAttachments; i++) {
    const RenderPassColorAttachmentDescriptor& c = pass.colorAttachments[i];
    // Draw buffer i stays tied to attachment i even with gaps. With textures in slots 0 and 2,
    // slot 1 becomes GL_NONE and fragment output 2 still lands in attachment 2.
    draw[i] = c.texture ? GL_COLOR_ATTACHMENT0 + i : GL_NONE;
    if (!c.texture) continue;
    attach(fb, GL_COLOR_ATTACHMENT0 + i, c.texture, c.level,
           c.texture->textureType() == TextureType::Type3D ? c.depthPlane : c.slice);
    const uint64_t w = level_size(c.texture->width(), c.level), h = level_size(c.texture->height(), c.level);
    exec.width = static_cast<GLsizei>(w);
    exec.height = static_cast<GLsizei>(h);
  }
  glNamedFramebufferDrawBuffers(fb, kMaxColorAttachments, draw);
  const RenderPassDepthAttachmentDescriptor& d = pass.depthAttachment;
  const RenderPassStencilAttachmentDescriptor& s = pass.stencilAttachment;
  // When both name the same image it is attached once at the combined point; otherwise each goes
  // to its own point.
  if (d.texture && d.texture == s.texture && d.level == s.level && d.slice == s.slice) {
    attach(fb, GL_DEPTH_STENCIL_ATTACHMENT, d.texture, d.level, d.slice);
  } else {
    if (d.texture) attach(fb, GL_DEPTH_ATTACHMENT, d.texture, d.level, d.slice);
    if (s.texture) attach(fb, GL_STENCIL_ATTACHMENT, s.texture, s.level, s.slice);
  }
  // Depth and stencil give the pass size only if no colour attachment did. This relies on
  // exec.width being 0 on entry, which end_pass and the failure path below restore.
  for (const std::shared_ptr<Texture>& t : {d.texture, s.texture})
    if (t && exec.width == 0) {
      exec.width = static_cast<GLsizei>(level_size(t->width(), t == d.texture ? d.level : s.level));
      exec.height = static_cast<GLsizei>(level_size(t->height(), t == d.texture ? d.level : s.level));
    }
  const GLenum status = glCheckNamedFramebufferStatus(fb, GL_DRAW_FRAMEBUFFER);
  if (status != GL_FRAMEBUFFER_COMPLETE) {
    // The new name is deleted here and never stored in exec, so it cannot leak or be used by
    // end_pass.
    validation_error("render pass: framebuffer incomplete (0x%x); the pass is dropped", status);
    glDeleteFramebuffers(1, &fb);
    exec.width = exec.height = 0;
    return;
  }
  exec.framebuffer = fb;
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fb);
  // Loads write every channel of the whole attachment.
  glDisable(GL_SCISSOR_TEST);
  // GL clears obey the write masks and the scissor. Without this reset, a colour mask left by
  // apply_blending, say red only, would leave the other channels uncleared. Pipeline and
  // depth-stencil state must therefore be applied after begin_pass.
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glDepthMask(GL_TRUE);
  glStencilMask(0xFF);
  for (int i = 0; i < kMaxColorAttachments; i++) {
    const RenderPassColorAttachmentDescriptor& c = pass.colorAttachments[i];
    if (!c.texture || c.loadAction != LoadAction::Clear) continue;
    const GLfloat colour[4] = {static_cast<GLfloat>(c.clearColor.red), static_cast<GLfloat>(c.clearColor.green),
                               static_cast<GLfloat>(c.clearColor.blue), static_cast<GLfloat>(c.clearColor.alpha)};
    glClearNamedFramebufferfv(fb, GL_COLOR, i, colour);
  }
  const bool clear_depth = d.texture && d.loadAction == LoadAction::Clear;
  const bool clear_stencil = s.texture && s.loadAction == LoadAction::Clear;
  const auto depth = static_cast<GLfloat>(d.clearDepth);
  const auto stencil = static_cast<GLint>(s.clearStencil & 0xFF);
  // The combined call writes both values, so it is used only when both are to be cleared. If just
  // one is, the other must keep its loaded contents.
  if (clear_depth && clear_stencil)
    glClearNamedFramebufferfi(fb, GL_DEPTH_STENCIL, 0, depth, stencil);
  else if (clear_depth)
    glClearNamedFramebufferfv(fb, GL_DEPTH, 0, &depth);
  else if (clear_stencil)
    glClearNamedFramebufferiv(fb, GL_STENCIL, 0, &stencil);
  glViewport(0, 0, exec.width, exec.height);
}

void end_pass(Exec& exec, const RenderPassDescriptor& pass) {
  if (exec.framebuffer == 0) return;
  // Draws in the pass may have left a scissor on, and a blit obeys it, which would resolve only
  // part of the image.
  glDisable(GL_SCISSOR_TEST);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  for (int i = 0; i < kMaxColorAttachments; i++) {
    const RenderPassColorAttachmentDescriptor& c = pass.colorAttachments[i];
    if (!c.texture || !resolves(c.storeAction)) continue;
    GLuint target = 0;
    glCreateFramebuffers(1, &target);
    attach(target, GL_COLOR_ATTACHMENT0, c.resolveTexture, c.resolveLevel,
           c.resolveTexture->textureType() == TextureType::Type3D ? c.resolveDepthPlane : c.resolveSlice);
    glNamedFramebufferDrawBuffer(target, GL_COLOR_ATTACHMENT0);
    glNamedFramebufferReadBuffer(exec.framebuffer, GL_COLOR_ATTACHMENT0 + i);
    // Blitting from a multisample to a single-sample framebuffer is what performs the resolve. GL
    // wants equal rectangles for that, which holds because check_pass compared the sizes.
    glBlitNamedFramebuffer(exec.framebuffer, target, 0, 0, exec.width, exec.height, 0, 0, exec.width, exec.height,
                           GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glDeleteFramebuffers(1, &target);
  }
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &exec.framebuffer);
  exec.framebuffer = 0;
  // begin_pass reads a width of 0 as "no size yet", so a stale width would be kept by a following
  // depth-only pass.
  exec.width = exec.height = 0;
}

}  // namespace plat::gpu::gl
