// The render encoder: state setters and draws recorded as commands, checked and issued on the GPU thread
// against the pass and the pipeline; vertex, index and uniform data are copied from host memory at the draw.
#include <algorithm>
#include <cstring>

#include "plat/linux/gpu_gl.h"

namespace plat::gpu::gl {

using ull = unsigned long long;

// A buffer wins over copied bytes, and null comes back when neither is set. length() picks its
// source in the same order, so the two describe the same memory.
const uint8_t* RenderState::BufferBinding::data() const {
  return buffer ? static_cast<const uint8_t*>(buffer->contents()) : bytes ? bytes->data() : nullptr;
}

// Counts from the start of the storage, not from the binding's offset; callers subtract the offset
// themselves.
uint64_t RenderState::BufferBinding::length() const {
  return buffer ? buffer->length() : bytes ? bytes->size() : 0;
}

namespace {

// GL buffers the draws copy host memory into, and what each holds since the pass began (memory a command
// buffer reads does not change while it runs); GPU thread only.
struct Streams {
  // The key of one upload: where the bytes came from and how they were attached. Equality compares
  // the address, not the contents, so it holds only while host memory stays unchanged, which is
  // why forget() runs at each pass start.
  struct Held {
    const uint8_t* data = nullptr;
    uint64_t length = 0, stride = 0;
    // Attaching a vertex buffer is state of one vertex array, so the same bytes under another
    // pipeline's array must be attached again. Uniform entries leave this and the stride at 0.
    GLuint vertex_array = 0;
    bool operator==(const Held&) const = default;
  };
  GLuint vertex[16] = {};
  // One buffer per uniform binding point; bind_resources takes the block's binding modulo this
  // count as the slot.
  GLuint uniform[2 * (kMaxBufferIndex + 1)] = {};
  GLuint index = 0;
  Held vertex_held[16], uniform_held[2 * (kMaxBufferIndex + 1)];
  // Clears only the keys. The GL buffers stay and are refilled by the next draw that needs them.
  void forget() {
    for (Held& h : vertex_held) h = {};
    for (Held& h : uniform_held) h = {};
  }
};

// The GL names are made on the first call, so that call needs a current context. The index
// buffer's name doubles as the "already made" flag, since GL does not hand out 0 as a buffer name.
Streams& streams() {
  static Streams s;
  if (!s.index) {
    glCreateBuffers(16, s.vertex);
    glCreateBuffers(2 * (kMaxBufferIndex + 1), s.uniform);
    glCreateBuffers(1, &s.index);
  }
  return s;
}

// GL_POINTS is 0, so an unknown type is told by an enum that names no primitive.
constexpr GLenum kUnknownPrimitive = GL_INVALID_ENUM;

// Has no default case, so a value outside the enum falls through to kUnknownPrimitive. Both draw
// methods test for that before they record anything.
GLenum primitive_mode(PrimitiveType type) {
  switch (type) {
    case PrimitiveType::Point: return GL_POINTS;
    case PrimitiveType::Line: return GL_LINES;
    case PrimitiveType::LineStrip: return GL_LINE_STRIP;
    case PrimitiveType::Triangle: return GL_TRIANGLES;
    case PrimitiveType::TriangleStrip: return GL_TRIANGLE_STRIP;
  }
  return kUnknownPrimitive;
}

// GPU thread: Metal's default encoder state.
void reset_state(Exec& exec) {
  // Also drops the references the previous state held to its pipeline, buffers, textures and
  // samplers.
  exec.render = RenderState{};
  // Host memory may have been rewritten since the last pass at the same address and length; a key
  // left over from then would match and skip the needed upload.
  streams().forget();
  glUseProgram(0);
  glBindVertexArray(0);
  // GL writes no depth at all while the depth test is disabled. Enabled with GL_ALWAYS and a false
  // mask, it passes each fragment and writes nothing, and a later state has only to change the
  // function and the mask.
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_ALWAYS);
  glDepthMask(GL_FALSE);
  glDisable(GL_STENCIL_TEST);
  glStencilMask(0xFF);
  glDisable(GL_CULL_FACE);
  // Clockwise is Metal's default front face; GL starts out counter-clockwise.
  glFrontFace(GL_CW);
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  glDisable(GL_SCISSOR_TEST);
  glBlendColor(0, 0, 0, 0);
  glDepthRangef(0, 1);
  // Restarts a strip at 0xFFFF for 16-bit indices and 0xFFFFFFFF for 32-bit ones. The scan in
  // drawIndexedPrimitives skips the same two values, so the two must stay in step.
  glEnable(GL_PRIMITIVE_RESTART_FIXED_INDEX);
  glDisable(GL_PROGRAM_POINT_SIZE);
  for (GLuint i = 0; i < kMaxColorAttachments; i++) glDisablei(GL_BLEND, i);
}

// GPU thread: ends the open counting span.
void end_span(RenderState& r) {
  if (!r.query) return;
  glEndQuery(GL_SAMPLES_PASSED);
  r.spans.emplace_back(r.query, r.query_offset);
  r.query = 0;
}

// GPU thread: ends the spans and writes their counts into the visibility buffer.
void finish_spans(Exec& exec) {
  end_span(exec.render);
  // May be null, but then the list is empty too: setVisibilityResultMode records a span only when
  // the pass has a buffer with room at the offset.
  const std::shared_ptr<Buffer>& results = exec.pass->visibilityResultBuffer;
  for (const auto& [query, offset] : exec.render.spans) {
    GLuint64 count = 0;
    // GL_QUERY_RESULT blocks until the count is ready, so this waits for the draws inside the
    // span.
    glGetQueryObjectui64v(query, GL_QUERY_RESULT, &count);
    glDeleteQueries(1, &query);
    const uint64_t value = count;
    // Spans are written in the order they ended, so of two spans with the same offset the later
    // count replaces the earlier one.
    std::memcpy(static_cast<uint8_t*>(results->contents()) + offset, &value, sizeof value);
  }
  exec.render.spans.clear();
}

// An attachment the pass lacks must be Invalid in the pipeline as well. The sample count comes
// from the last colour texture present, then depth, then stencil. A pass with no textures has a
// count of 0 and matches no pipeline, because the pipeline's side is at least 1.
bool same_pass_formats(const Exec& exec, const RenderPipelineDescriptor& p) {
  const RenderPassDescriptor& pass = *exec.pass;
  uint64_t samples = 0;
  for (int i = 0; i < kMaxColorAttachments; i++) {
    const std::shared_ptr<Texture>& t = pass.colorAttachments[i].texture;
    if ((t ? t->pixelFormat() : PixelFormat::Invalid) != p.colorAttachments[i].pixelFormat) return false;
    if (t) samples = t->sampleCount();
  }
  const std::shared_ptr<Texture>& d = pass.depthAttachment.texture;
  const std::shared_ptr<Texture>& s = pass.stencilAttachment.texture;
  if ((d ? d->pixelFormat() : PixelFormat::Invalid) != p.depthAttachmentPixelFormat) return false;
  if ((s ? s->pixelFormat() : PixelFormat::Invalid) != p.stencilAttachmentPixelFormat) return false;
  if (!samples && d) samples = d->sampleCount();
  if (!samples && s) samples = s->sampleCount();
  return samples == std::max<uint64_t>(1, p.rasterSampleCount);
}

// GPU thread: binds the uniform blocks and textures a function reads; false with a message when one is unbound.
bool bind_resources(const FunctionReflection& f, const RenderState::Stage& stage, const char* which) {
  Streams& s = streams();
  for (const FunctionReflection::UniformBlock& block : f.uniformBlocks) {
    const RenderState::BufferBinding& b = stage.buffers[block.index];
    // Written as a subtraction so that a large offset cannot wrap. With a length of 300 and an
    // offset of 256, 44 bytes remain, and a block of 64 is refused.
    if (!b.bound() || b.offset > b.length() || b.length() - b.offset < block.size) {
      validation_error("draw: %s buffer %u: %u bytes the function reads are not bound", which, block.index,
                       block.size);
      return false;
    }
  }
  for (const FunctionReflection::TextureBinding& t : f.textures) {
    const std::shared_ptr<Texture>& texture = stage.textures[t.index];
    if (!texture || texture->textureType() != t.kind) {
      validation_error("draw: %s texture %u: %s", which, t.index,
                       texture ? "a texture kind other than the function's" : "no texture bound");
      return false;
    }
  }
  for (const FunctionReflection::UniformBlock& block : f.uniformBlocks) {
    const RenderState::BufferBinding& b = stage.buffers[block.index];
    const uint32_t slot = block.binding % (2 * (kMaxBufferIndex + 1));
    const Streams::Held held{b.data() + b.offset, block.size, 0, 0};
    // Skipping also leaves out glBindBufferBase, because the draw that filled the slot bound its
    // buffer too.
    if (s.uniform_held[slot] == held) continue;
    s.uniform_held[slot] = held;
    // Gives the buffer new storage, so earlier draws that still read the old contents are not
    // disturbed and the driver need not wait for them.
    glNamedBufferData(s.uniform[slot], block.size, held.data, GL_STREAM_DRAW);
    glBindBufferBase(GL_UNIFORM_BUFFER, block.binding, s.uniform[slot]);
  }
  for (const FunctionReflection::TextureBinding& t : f.textures) {
    glBindTextureUnit(t.unit, static_cast<GlTexture&>(*stage.textures[t.index]).name());
    // Textures may have indices above 15 but samplers may not, so the test keeps the lookup inside
    // the array. Sampler 0 makes GL use the texture object's own sampling parameters.
    const std::shared_ptr<SamplerState>& sampler = t.index < 16 ? stage.samplers[t.index] : nullptr;
    glBindSampler(t.unit, sampler ? static_cast<GlSampler&>(*sampler).name : 0);
  }
  return true;
}

// GPU thread: checks and binds everything a draw reading vertices first to last needs.
bool prepare_draw(Exec& exec, int64_t first, int64_t last) {
  RenderState& r = exec.render;
  // Without a framebuffer the draw is skipped silently, with no validation message.
  if (!exec.framebuffer) return false;
  if (!r.pipeline) {
    validation_error("draw without a render pipeline state; dropped");
    return false;
  }
  const RenderPipelineDescriptor& p = r.pipeline->descriptor();
  if (!same_pass_formats(exec, p)) {
    validation_error("draw: the pipeline's attachment formats or sample count differ from the pass's; dropped");
    return false;
  }
  if (!bind_resources(p.vertexFunction->reflection(), r.vertex, "vertex") ||
      !bind_resources(p.fragmentFunction->reflection(), r.fragment, "fragment"))
    return false;
  Streams& s = streams();
  const std::vector<GlPipeline::Layout>& layouts = r.pipeline->layouts();
  // i is the GL binding point in the vertex array, while l.index is the slot the caller bound with
  // setVertexBuffer or setVertexBytes.
  for (size_t i = 0; i < layouts.size(); i++) {
    const GlPipeline::Layout& l = layouts[i];
    const RenderState::BufferBinding& b = r.vertex.buffers[l.index];
    // Stride 0 makes each vertex read the same element. A dynamic layout takes the binding's
    // stride, which is itself BufferLayoutStrideDynamic when the caller gave none; the checks
    // below catch that.
    const uint64_t stride = l.constant ? 0 : l.stride == BufferLayoutStrideDynamic ? b.stride : l.stride;
    const char* fault = nullptr;
    // One past the last byte read: last * stride + extent + offset. With last 2, stride 16, extent
    // 12 and offset 32 that is 76, so a 76-byte buffer is just enough. The test for a negative
    // first must come before the cast of last to unsigned, and an overflow counts as past the end.
    uint64_t end = 0;
    if (!b.bound())
      fault = "no buffer bound";
    else if (stride == BufferLayoutStrideDynamic)
      fault = "a dynamic stride the binding does not give";
    else if (first < 0)
      fault = "a vertex before the buffer";
    else if (__builtin_mul_overflow(static_cast<uint64_t>(l.constant ? 0 : last), stride, &end) ||
             __builtin_add_overflow(end, l.extent + b.offset, &end) || end > b.length())
      fault = "vertices past the end of the buffer";
    if (fault) {
      validation_error("draw: vertex buffer %u: %s; dropped", l.index, fault);
      return false;
    }
    // The copy starts at the binding's offset, not at first, so vertex numbers need no shift and
    // GL's offset below is 0. It stops at the last byte the draw can read: 76 - 32 = 44 bytes in
    // the example above. A draw that reaches a different last vertex has another length and
    // uploads again.
    const Streams::Held held{b.data() + b.offset, end - b.offset, stride, r.pipeline->vertex_array()};
    if (s.vertex_held[i] == held) continue;
    s.vertex_held[i] = held;
    glNamedBufferData(s.vertex[i], static_cast<GLsizeiptr>(held.length), held.data, GL_STREAM_DRAW);
    glVertexArrayVertexBuffer(held.vertex_array, static_cast<GLuint>(i), s.vertex[i], 0, static_cast<GLsizei>(stride));
  }
  return true;
}

// GPU thread: issues a draw emitting at most vertices vertices, into the pipeline's vertex capture when a test
// set one.
template <class F>
void issue(Exec& exec, GLenum mode, uint64_t vertices, const F& draw) {
  if (VertexCapture* capture = exec.render.pipeline->capture.get()) return capture_draw(*capture, mode, vertices, draw);
  draw();
}

// Setters and draws run on the caller's thread, check what can be known there and record a
// closure; the closures later change Exec and GL in recorded order. Closures hold shared pointers,
// so bound objects outlive the caller's own references. Only what later calls on the caller's side
// need is kept in the encoder itself.
class GlRenderEncoder final : public RenderCommandEncoder {
 public:
  GlRenderEncoder(std::shared_ptr<GlCommandBuffer> buffer, std::shared_ptr<RenderPassDescriptor> pass)
      : buffer_(std::move(buffer)), pass_(std::move(pass)) {
    // Goes straight to the command buffer, so the start of the pass is not counted in recorded_.
    buffer_->record([pass = pass_](Exec& exec) {
      begin_pass(exec, *pass);
      // A bare pointer. The closure that endEncoding records holds its own reference to the pass
      // until it has set this back to null.
      exec.pass = pass.get();
      reset_state(exec);
    });
  }

  void setRenderPipelineState(const std::shared_ptr<RenderPipelineState>& state) override {
    if (!state) return validation_error("setRenderPipelineState: no state");
    // Vertex buffers are not attached here but in prepare_draw, so callers may bind buffers before
    // or after the pipeline.
    record([p = std::static_pointer_cast<GlPipeline>(state)](Exec& exec) {
      exec.render.pipeline = p;
      glUseProgram(p->program());
      glBindVertexArray(p->vertex_array());
      apply_blending(p->descriptor());
    });
  }
  void setDepthStencilState(const std::shared_ptr<DepthStencilState>& state) override {
    if (!state) return validation_error("setDepthStencilState: no state");
    depth_stencil_ = std::static_pointer_cast<GlDepthStencil>(state);
    // GL sets the stencil function and its reference value in one call, so the whole state is
    // applied with the reference known at this point. It is captured by value, and a later change
    // does not reach back to this command.
    record([d = depth_stencil_, ref = stencil_ref_](Exec&) { apply_depth_stencil(d->desc, ref); });
  }
  void setStencilReferenceValue(uint32_t value) override {
    stencil_ref_ = value;
    // With no state set yet the value is only remembered; the next setDepthStencilState picks it
    // up.
    if (depth_stencil_) record([d = depth_stencil_, value](Exec&) { apply_depth_stencil(d->desc, value); });
  }
  void setFrontFacingWinding(Winding winding) override {
    record([winding](Exec&) { glFrontFace(winding == Winding::Clockwise ? GL_CW : GL_CCW); });
  }
  void setCullMode(CullMode mode) override {
    record([mode](Exec&) {
      if (mode == CullMode::None) return glDisable(GL_CULL_FACE);
      glEnable(GL_CULL_FACE);
      glCullFace(mode == CullMode::Front ? GL_FRONT : GL_BACK);
    });
  }
  void setTriangleFillMode(TriangleFillMode mode) override {
    record([mode](Exec&) { glPolygonMode(GL_FRONT_AND_BACK, mode == TriangleFillMode::Lines ? GL_LINE : GL_FILL); });
  }
  void setScissorRect(ScissorRect rect) override {
    record([rect](Exec& exec) {
      // The target's size is known only when the command runs, so the check happens here. On a
      // target 100 wide, x 80 with width 30 is refused because only 20 remain. A refused rectangle
      // leaves the previous scissor in force.
      const uint64_t w = static_cast<uint64_t>(exec.width), h = static_cast<uint64_t>(exec.height);
      if (rect.x > w || rect.width > w - rect.x || rect.y > h || rect.height > h - rect.y)
        return validation_error("setScissorRect: the rectangle leaves the target");
      glEnable(GL_SCISSOR_TEST);
      glScissor(static_cast<GLint>(rect.x), static_cast<GLint>(rect.y), static_cast<GLsizei>(rect.width),
                static_cast<GLsizei>(rect.height));
    });
  }
  void setBlendColor(float red, float green, float blue, float alpha) override {
    record([=](Exec&) { glBlendColor(red, green, blue, alpha); });
  }
  void setViewport(Viewport v) override {
    record([v](Exec&) {
      // The indexed float form keeps fractional origins and sizes, which the integer glViewport
      // would lose.
      glViewportIndexedf(0, static_cast<GLfloat>(v.originX), static_cast<GLfloat>(v.originY),
                         static_cast<GLfloat>(v.width), static_cast<GLfloat>(v.height));
      glDepthRange(v.znear, v.zfar);
    });
  }
  void setVertexBuffer(const std::shared_ptr<Buffer>& buffer, uint64_t offset, uint64_t index) override {
    // The dynamic marker stands for "no stride given". It is harmless for a layout with a fixed
    // stride, but makes a draw through a dynamic layout fail in prepare_draw.
    bind_buffer(&RenderState::vertex, buffer, nullptr, offset, BufferLayoutStrideDynamic, index, "setVertexBuffer");
  }
  void setVertexBuffer(const std::shared_ptr<Buffer>& buffer, uint64_t offset, uint64_t attributeStride,
                       uint64_t index) override {
    bind_buffer(&RenderState::vertex, buffer, nullptr, offset, attributeStride, index, "setVertexBuffer");
  }
  void setVertexBytes(const void* bytes, uint64_t length, uint64_t index) override {
    bind_bytes(&RenderState::vertex, bytes, length, index, "setVertexBytes");
  }
  void setFragmentBuffer(const std::shared_ptr<Buffer>& buffer, uint64_t offset, uint64_t index) override {
    bind_buffer(&RenderState::fragment, buffer, nullptr, offset, BufferLayoutStrideDynamic, index,
                "setFragmentBuffer");
  }
  void setFragmentBytes(const void* bytes, uint64_t length, uint64_t index) override {
    bind_bytes(&RenderState::fragment, bytes, length, index, "setFragmentBytes");
  }
  void setVertexTexture(const std::shared_ptr<Texture>& texture, uint64_t index) override {
    bind_texture(&RenderState::vertex, texture, index, "setVertexTexture");
  }
  void setFragmentTexture(const std::shared_ptr<Texture>& texture, uint64_t index) override {
    bind_texture(&RenderState::fragment, texture, index, "setFragmentTexture");
  }
  void setVertexSamplerState(const std::shared_ptr<SamplerState>& sampler, uint64_t index) override {
    bind_sampler(&RenderState::vertex, sampler, index, "setVertexSamplerState");
  }
  void setFragmentSamplerState(const std::shared_ptr<SamplerState>& sampler, uint64_t index) override {
    bind_sampler(&RenderState::fragment, sampler, index, "setFragmentSamplerState");
  }
  void setVisibilityResultMode(VisibilityResultMode mode, uint64_t offset) override {
    const std::shared_ptr<Buffer>& results = pass_->visibilityResultBuffer;
    // Disabled ignores the offset. Otherwise it must be a multiple of 8 with 8 bytes left: a
    // 16-byte buffer takes 0 and 8 but not 16.
    if (mode != VisibilityResultMode::Disabled &&
        (!results || offset % 8 || offset > results->length() || results->length() - offset < 8))
      return validation_error("setVisibilityResultMode: offset %llu has no 8 bytes in the pass's visibility buffer",
                              ull(offset));
    record([mode, offset](Exec& exec) {
      if (!exec.framebuffer) return;
      // GL allows one GL_SAMPLES_PASSED query at a time, so the open span must end before the next
      // begins. Modes other than Disabled are treated alike and yield a full sample count.
      end_span(exec.render);
      if (mode == VisibilityResultMode::Disabled) return;
      glGenQueries(1, &exec.render.query);
      exec.render.query_offset = offset;
      glBeginQuery(GL_SAMPLES_PASSED, exec.render.query);
    });
  }
  void drawPrimitives(PrimitiveType type, uint64_t vertexStart, uint64_t vertexCount) override {
    const GLenum mode = primitive_mode(type);
    if (mode == kUnknownPrimitive) return validation_error("drawPrimitives: unknown primitive type");
    // Must return before the closure is built, since with no vertices last would fall below first.
    if (vertexCount == 0) return;
    // GL takes both numbers as signed 32-bit values.
    if (vertexStart > INT32_MAX || vertexCount > INT32_MAX)
      return validation_error("drawPrimitives: %llu vertices from %llu; dropped", ull(vertexCount), ull(vertexStart));
    record([=](Exec& exec) {
      // Inclusive range: start 4 and count 3 give vertices 4 to 6.
      const auto first = static_cast<int64_t>(vertexStart), last = first + static_cast<int64_t>(vertexCount) - 1;
      if (!prepare_draw(exec, first, last)) return;
      issue(exec, mode, vertexCount,
            [&] { glDrawArrays(mode, static_cast<GLint>(first), static_cast<GLsizei>(vertexCount)); });
    });
  }
  void drawIndexedPrimitives(PrimitiveType type, uint64_t indexCount, IndexType indexType,
                             const std::shared_ptr<Buffer>& indexBuffer, uint64_t indexBufferOffset,
                             uint64_t instanceCount, int64_t baseVertex, uint64_t baseInstance) override {
    const GLenum mode = primitive_mode(type);
    // An unknown index type also gets 2 here, which keeps the divisions below well defined until
    // the first check refuses it.
    const uint64_t size = indexType == IndexType::UInt32 ? 4 : 2;
    const char* fault = nullptr;
    // The null test must precede the length tests. A 20-byte buffer with 16-bit indices from
    // offset 4 holds (20 - 4) / 2 = 8 of them, so a count of 9 is refused.
    if (mode == kUnknownPrimitive || (indexType != IndexType::UInt16 && indexType != IndexType::UInt32))
      fault = "unknown primitive or index type";
    else if (!indexBuffer)
      fault = "no index buffer";
    else if (instanceCount != 1 || baseInstance != 0)
      fault = "one instance only";
    else if (indexBufferOffset % size || indexCount > INT32_MAX || indexBufferOffset > indexBuffer->length() ||
             (indexBuffer->length() - indexBufferOffset) / size < indexCount)
      fault = "indices past the end of the index buffer or misaligned";
    else if (baseVertex < INT32_MIN || baseVertex > INT32_MAX)
      fault = "base vertex out of range";
    if (fault) return validation_error("drawIndexedPrimitives: %s; dropped", fault);
    if (indexCount == 0) return;
    record([=](Exec& exec) {
      const uint8_t* indices = static_cast<const uint8_t*>(indexBuffer->contents()) + indexBufferOffset;
      // Finds the lowest and highest vertex used, so that prepare_draw can check the range and
      // copy no further than needed. Indices 5, 9, 0xFFFF, 7 with base vertex -2 give 5 and 9,
      // hence vertices 3 to 7.
      int64_t low = INT64_MAX, high = -1;
      for (uint64_t i = 0; i < indexCount; i++) {
        uint32_t v = 0;
        if (size == 4) {
          std::memcpy(&v, indices + 4 * i, 4);
          if (v == UINT32_MAX) continue;
        } else {
          uint16_t h = 0;
          std::memcpy(&h, indices + 2 * i, 2);
          if (h == UINT16_MAX) continue;
          v = h;
        }
        low = std::min<int64_t>(low, v);
        high = std::max<int64_t>(high, v);
      }
      if (high < 0) return;  // only restarts
      if (!prepare_draw(exec, low + baseVertex, high + baseVertex)) return;
      const GLuint index = streams().index;
      // Unlike vertex and uniform data, indices are uploaded for each draw, with no check for an
      // equal earlier copy.
      glNamedBufferData(index, static_cast<GLsizeiptr>(indexCount * size), indices, GL_STREAM_DRAW);
      // The element buffer is state of the vertex array, so it goes on the pipeline's own. The
      // copy already starts at the caller's offset, hence the null pointer in the draw call.
      glVertexArrayElementBuffer(exec.render.pipeline->vertex_array(), index);
      issue(exec, mode, indexCount, [&] {
        glDrawElementsBaseVertex(mode, static_cast<GLsizei>(indexCount),
                                 size == 4 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT, nullptr,
                                 static_cast<GLint>(baseVertex));
      });
    });
  }

  void endEncoding() override {
    if (ended_) {
      validation_error("endEncoding: the encoder has ended");
      return;
    }
    // From here record() refuses commands, which is why the closing command goes to buffer_
    // directly.
    ended_ = true;
    buffer_->record([pass = pass_](Exec& exec) {
      // Must come before the two resets below: it reads the open query and the spans from
      // exec.render and the results buffer from exec.pass.
      if (exec.framebuffer) finish_spans(exec);
      exec.render = RenderState{};
      exec.pass = nullptr;
      glBindVertexArray(0);
      glUseProgram(0);
      end_pass(exec, *pass);
    });
    buffer_->encoder_ended();
  }

  uint64_t recorded() const { return recorded_; }

 private:
  void record(Command command) {
    if (ended_) return validation_error("render command after endEncoding");
    // Counts only commands the buffer accepted, so refused ones and the start and end of the pass
    // stay out of the total.
    if (buffer_->record(std::move(command))) recorded_++;
  }
  // The limit is inclusive: 15 allows sixteen slots.
  bool check_index(uint64_t index, uint64_t limit, const char* what) {
    if (index <= limit) return true;
    validation_error("%s: index %llu past %llu", what, ull(index), ull(limit));
    return false;
  }
  // Serves both stages through a pointer to member. Buffer and bytes may both be null, which
  // empties the slot. An offset equal to the length passes here, and the draw then decides whether
  // enough bytes follow.
  void bind_buffer(RenderState::Stage RenderState::*stage, const std::shared_ptr<Buffer>& buffer,
                   std::shared_ptr<const std::vector<uint8_t>> bytes, uint64_t offset, uint64_t stride,
                   uint64_t index, const char* what) {
    if (!check_index(index, kMaxBufferIndex, what)) return;
    if (buffer && offset > buffer->length())
      return validation_error("%s: offset %llu past the buffer's %llu bytes", what, ull(offset), ull(buffer->length()));
    record([=, bytes = std::move(bytes)](Exec& exec) {
      (exec.render.*stage).buffers[index] = RenderState::BufferBinding{buffer, bytes, offset, stride};
    });
  }
  void bind_bytes(RenderState::Stage RenderState::*stage, const void* bytes, uint64_t length, uint64_t index,
                  const char* what) {
    if (!bytes || length == 0) return validation_error("%s: no bytes", what);
    // Copied during the call, so the caller may reuse its memory at once.
    auto copy = std::make_shared<const std::vector<uint8_t>>(static_cast<const uint8_t*>(bytes),
                                                             static_cast<const uint8_t*>(bytes) + length);
    bind_buffer(stage, nullptr, std::move(copy), 0, BufferLayoutStrideDynamic, index, what);
  }
  void bind_texture(RenderState::Stage RenderState::*stage, const std::shared_ptr<Texture>& texture, uint64_t index,
                    const char* what) {
    if (!check_index(index, kMaxBufferIndex, what)) return;
    // A null texture empties the slot; only a draw whose function reads that slot is then refused.
    record([=](Exec& exec) { (exec.render.*stage).textures[index] = texture; });
  }
  void bind_sampler(RenderState::Stage RenderState::*stage, const std::shared_ptr<SamplerState>& sampler,
                    uint64_t index, const char* what) {
    if (!check_index(index, 15, what)) return;
    record([=](Exec& exec) { (exec.render.*stage).samplers[index] = sampler; });
  }

  std::shared_ptr<GlCommandBuffer> buffer_;
  std::shared_ptr<RenderPassDescriptor> pass_;
  std::shared_ptr<GlDepthStencil> depth_stencil_;
  uint32_t stencil_ref_ = 0;
  uint64_t recorded_ = 0;
  bool ended_ = false;
};

}  // namespace

std::shared_ptr<RenderCommandEncoder> new_render_encoder(std::shared_ptr<GlCommandBuffer> buffer,
                                                         std::shared_ptr<RenderPassDescriptor> pass) {
  return std::make_shared<GlRenderEncoder>(std::move(buffer), std::move(pass));
}

}  // namespace plat::gpu::gl

uint64_t plat::gpu::test_hooks::recorded_commands(RenderCommandEncoder& encoder) {
  // Unchecked cast: the encoder must be one made by new_render_encoder.
  return static_cast<gl::GlRenderEncoder&>(encoder).recorded();
}

std::vector<float> plat::gpu::test_hooks::read_depth(const std::shared_ptr<Texture>& texture) {
  std::vector<float> depth(texture->width() * texture->height());
  // Capturing by reference works because the call returns only after the closure has run. Level 0
  // is read, one float per pixel.
  gl::gpu().serve_and_wait([&] {
    glGetTextureImage(static_cast<gl::GlTexture&>(*texture).name(), 0, GL_DEPTH_COMPONENT, GL_FLOAT,
                      static_cast<GLsizei>(depth.size() * sizeof(float)), depth.data());
  });
  return depth;
}
