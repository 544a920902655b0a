// Libraries from MSL source: each entry point rewritten into GLSL and compiled into a shader object on the
// GPU thread.
#include "plat/linux/gpu_gl.h"
#include "plat/linux/msl_glsl.h"

#include <algorithm>
#include <cstring>

namespace plat::gpu::gl {

namespace {

// Turns one MSL source string into a set of compiled GL shader objects. new_library has RewriteMsl
// translate the source on the calling thread, compiles every resulting shader in one wait on the
// GPU thread, then pairs each shader with its GL name in a GlFunction held by a GlLibrary. The
// outcome is all or nothing: one failure deletes the shaders already compiled and gives null with
// an error. A GlFunction owns its GL name and hands the delete to the GPU thread when destroyed.
class GlFunction final : public Function {
 public:
  GlFunction(GlslShader shader, GLuint name) : shader_(std::move(shader)), name_(name) {}
  ~GlFunction() override {
    // Copied to a local so the lambda holds the value and not this, which may be gone by the time
    // the job runs.
    const GLuint name = name_;
    gpu().serve([name] { glDeleteShader(name); });
  }
  std::string name() const override { return shader_.name; }
  FunctionType functionType() const override { return shader_.reflection.stage; }
  const FunctionReflection& reflection() const override { return shader_.reflection; }
  const std::string& glsl() const override { return shader_.glsl; }
  uint32_t shader() const override { return name_; }

 private:
  GlslShader shader_;
  GLuint name_;
};

class GlLibrary final : public Library {
 public:
  explicit GlLibrary(std::vector<std::shared_ptr<Function>> functions) : functions_(std::move(functions)) {}
  std::shared_ptr<Function> newFunctionWithName(const std::string& name) override {
    for (const auto& f : functions_)
      if (f->name() == name) return f;
    return nullptr;
  }
  std::vector<std::string> functionNames() const override {
    std::vector<std::string> names;
    for (const auto& f : functions_) names.push_back(f->name());
    return names;
  }

 private:
  std::vector<std::shared_ptr<Function>> functions_;
};

// GPU thread: the compiled shader, or 0 with log set to the driver's info log.
GLuint compile(const GlslShader& s, std::string& log) {
  const GLuint name = glCreateShader(s.reflection.stage == FunctionType::Vertex ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER);
  const char* text = s.glsl.c_str();
  glShaderSource(name, 1, &text, nullptr);
  glCompileShader(name);
  GLint ok = 0, length = 0;
  glGetShaderiv(name, GL_COMPILE_STATUS, &ok);
  if (ok) return name;
  glGetShaderiv(name, GL_INFO_LOG_LENGTH, &length);
  // The reported length counts the terminating zero. At least one byte is kept for a length of 0,
  // and the resize below cuts the string at its first zero.
  log.assign(static_cast<size_t>(std::max(length, 1)), '\0');
  glGetShaderInfoLog(name, length, nullptr, log.data());
  log.resize(std::strlen(log.c_str()));
  glDeleteShader(name);
  return 0;
}

}  // namespace

std::shared_ptr<Library> new_library(const std::string& source, std::shared_ptr<Error>* error) {
  std::vector<GlslShader> shaders;
  std::string message;
  if (!RewriteMsl(source, shaders, message)) {
    if (error) *error = std::make_shared<Error>(message);
    return nullptr;
  }
  std::vector<GLuint> names(shaders.size(), 0);
  gpu().serve_and_wait([&] {
    // Stops at the first failure, because the message then holds at least the shader's name even
    // when the driver's log is empty.
    for (size_t i = 0; i < shaders.size() && message.empty(); ++i) {
      std::string log;
      names[i] = compile(shaders[i], log);
      if (!names[i]) message = shaders[i].name + ": " + log;
    }
    if (!message.empty())
      for (GLuint n : names)
        if (n) glDeleteShader(n);
  });
  // A failed compile sets a message, so a zero name without one means the job above never ran.
  if (message.empty() && std::find(names.begin(), names.end(), 0u) != names.end()) message = "no GL context";
  if (!message.empty()) {
    if (error) *error = std::make_shared<Error>(message);
    return nullptr;
  }
  std::vector<std::shared_ptr<Function>> functions;
  for (size_t i = 0; i < shaders.size(); ++i) functions.push_back(std::make_shared<GlFunction>(std::move(shaders[i]), names[i]));
  return std::make_shared<GlLibrary>(std::move(functions));
}

}  // namespace plat::gpu::gl
