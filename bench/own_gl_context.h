// A GL 4.5 core context of the benchmark's own on the GPU layer's surfaceless display, current on this
// thread while it lives: the baseline that the GPU layer's work is measured against.
#pragma once
#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <utility>

#include "plat/gpu.h"

class OwnGlContext {
 public:
  OwnGlContext() {
    plat::gpu::CreateSystemDefaultDevice();  // the same display, initialised
    display_ = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    eglInitialize(display_, nullptr, nullptr);
    eglBindAPI(EGL_OPENGL_API);
    const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION,       4, EGL_CONTEXT_MINOR_VERSION, 5,
                                 EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                 EGL_NONE};
    context_ = eglCreateContext(display_, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
    eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_);
  }
  ~OwnGlContext() {
    eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(display_, context_);
  }
  OwnGlContext(const OwnGlContext&) = delete;
  OwnGlContext& operator=(const OwnGlContext&) = delete;

 private:
  EGLDisplay display_;
  EGLContext context_;
};

// A program of a vertex and a fragment stage from GLSL sources, compiled and linked on the current context.
inline GLuint LinkedProgram(const char* vertex, const char* fragment) {
  const GLuint program = glCreateProgram();
  for (const auto& [kind, text] : {std::pair{GL_VERTEX_SHADER, vertex}, std::pair{GL_FRAGMENT_SHADER, fragment}}) {
    const GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    glAttachShader(program, shader);
  }
  glLinkProgram(program);
  return program;
}
