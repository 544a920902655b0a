// Test hook: a pipeline's vertex outputs captured by transform feedback (the program relinked with them).
#include "plat/linux/gpu_gl.h"

namespace plat::gpu::gl {

namespace {

// Gives 0 for a type other than these four, integers and matrices included, and
// capture_vertex_outputs refuses an output on that 0.
GLint float_components(GLenum type) {
  switch (type) {
    case GL_FLOAT: return 1;
    case GL_FLOAT_VEC2: return 2;
    case GL_FLOAT_VEC3: return 3;
    case GL_FLOAT_VEC4: return 4;
    default: return 0;
  }
}

// GPU thread: links the pipeline's program again with these transform feedback outputs (none: as made).
bool relink(GlPipeline& p, const std::vector<std::string>& varyings, std::string& log) {
  std::vector<const char*> names;
  for (const std::string& v : varyings) names.push_back(v.c_str());
  const GLuint program = p.program();
  const GLuint shaders[2] = {p.descriptor().vertexFunction->shader(), p.descriptor().fragmentFunction->shader()};
  // GL takes up the list of varyings at the next link, so this call has to come before
  // glLinkProgram. Interleaved means each vertex's outputs lie side by side in one buffer, the
  // layout capture_draw unpacks.
  glTransformFeedbackVaryings(program, static_cast<GLsizei>(names.size()), names.data(), GL_INTERLEAVED_ATTRIBS);
  for (GLuint s : shaders) glAttachShader(program, s);
  glLinkProgram(program);
  // The linked program keeps its code without the shaders, which are attached only for the link.
  for (GLuint s : shaders) glDetachShader(program, s);
  GLint ok = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  if (!ok) log = "link failed: " + link_log(program);
  return ok;
}

}  // namespace

// The last reference can go on a thread without the GL context, so the GPU thread deletes the
// buffer. The closure holds a copy of the name, as this object may be gone when it runs.
VertexCapture::~VertexCapture() {
  const GLuint b = buffer;
  if (b) gpu().serve([b] { glDeleteBuffers(1, &b); });
}

void capture_draw(VertexCapture& c, GLenum mode, uint64_t vertices, const std::function<void()>& draw) {
  // Transform feedback writes strips out as separate lines or triangles, so it is begun with the
  // base primitive, not the draw's mode.
  const GLenum base = mode == GL_POINTS ? GL_POINTS : mode == GL_LINES || mode == GL_LINE_STRIP ? GL_LINES : GL_TRIANGLES;
  const uint64_t per_primitive = base == GL_POINTS ? 1 : base == GL_LINES ? 2 : 3;
  uint64_t floats = 0;
  for (GLint n : c.components) floats += static_cast<uint64_t>(n);
  // A draw of n vertices makes at most n primitives.
  const uint64_t bytes = vertices * per_primitive * floats * sizeof(float);
  // Sized for the worst case: a 4-vertex triangle strip with 6 floats per vertex reserves 4 * 3 *
  // 6 * 4 = 288 bytes, though its 2 triangles fill only 144.
  glNamedBufferData(c.buffer, static_cast<GLsizeiptr>(bytes), nullptr, GL_STREAM_READ);
  glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, c.buffer);
  GLuint query = 0;
  glGenQueries(1, &query);
  // Stops the pipeline after the vertex outputs are captured, so this draw leaves the render
  // targets alone.
  glEnable(GL_RASTERIZER_DISCARD);
  glBeginQuery(GL_TRANSFORM_FEEDBACK_PRIMITIVES_WRITTEN, query);
  glBeginTransformFeedback(base);
  draw();
  glEndTransformFeedback();
  glEndQuery(GL_TRANSFORM_FEEDBACK_PRIMITIVES_WRITTEN);
  glDisable(GL_RASTERIZER_DISCARD);
  GLuint64 primitives = 0;
  // Waits for the draw to finish. The count bounds the read below, because the buffer past the
  // written primitives holds nothing defined.
  glGetQueryObjectui64v(query, GL_QUERY_RESULT, &primitives);
  glDeleteQueries(1, &query);
  std::vector<float> data(primitives * per_primitive * floats);
  glGetNamedBufferSubData(c.buffer, 0, static_cast<GLsizeiptr>(data.size() * sizeof(float)), data.data());
  std::lock_guard lock(c.mu);
  // Deals each vertex's floats out to the lists by name, appending, so several draws add up. The
  // data is a whole number of vertices, so the walk ends exactly at its end; with no outputs it is
  // empty and the loop never starts.
  for (size_t at = 0; at < data.size();)
    for (size_t i = 0; i < c.names.size(); i++) {
      std::vector<float>& out = c.values[c.names[i]];
      out.insert(out.end(), data.begin() + static_cast<ptrdiff_t>(at),
                 data.begin() + static_cast<ptrdiff_t>(at + static_cast<size_t>(c.components[i])));
      at += static_cast<size_t>(c.components[i]);
    }
}

}  // namespace plat::gpu::gl

bool plat::gpu::test_hooks::capture_vertex_outputs(const std::shared_ptr<RenderPipelineState>& state,
                                                   const std::vector<std::string>& outputs, std::string* error) {
  auto& p = static_cast<gl::GlPipeline&>(*state);
  auto capture = std::make_shared<gl::VertexCapture>();
  capture->names = outputs;
  std::vector<std::string> varyings;
  for (const std::string& name : outputs) varyings.push_back(name == "position" ? "gl_Position" : name);
  std::string log;
  gl::gpu().serve_and_wait([&] {
    if (gl::relink(p, varyings, log)) {
      for (GLuint i = 0; i < varyings.size(); i++) {
        GLsizei size = 0;
        GLenum type = 0;
        char name[256];
        glGetTransformFeedbackVarying(p.program(), i, sizeof name, nullptr, &size, &type, name);
        // A size other than 1 is an array, which is refused like a type that is not a float
        // vector.
        const GLint n = size == 1 ? gl::float_components(type) : 0;
        if (!n) {
          log = "output '" + outputs[i] + "' is not a float vector";
          break;
        }
        capture->components.push_back(n);
      }
    }
    if (!log.empty()) {
      std::string ignored;
      // Puts the program back without captured outputs. The separate string keeps the first
      // failure's message for the caller.
      gl::relink(p, {}, ignored);
      return;
    }
    glCreateBuffers(1, &capture->buffer);
    p.capture = capture;
  });
  if (error) *error = log;
  return log.empty();
}

std::map<std::string, std::vector<float>> plat::gpu::test_hooks::captured_vertex_outputs(
    const std::shared_ptr<RenderPipelineState>& state) {
  std::shared_ptr<gl::VertexCapture> capture;
  // The GPU thread sets the capture, so it is also the one that reads it; the lock below then
  // covers only the values.
  gl::gpu().serve_and_wait([&] { capture = static_cast<gl::GlPipeline&>(*state).capture; });
  if (!capture) return {};
  std::lock_guard lock(capture->mu);
  return capture->values;
}
