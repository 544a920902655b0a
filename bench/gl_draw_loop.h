// The baseline of the draw benchmarks: a glDrawArrays loop of one small triangle into a size x size RGBA8
// target on a GL context of the benchmark's own, finished with glFinish each iteration.
#pragma once
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <cstdint>

#include "bench/own_gl_context.h"

// triangle: three (x, y) clip-space positions; warmUp draws it once (and finishes) before the timed loop, so
// that the driver's shader compilation is not timed.
inline void GlDrawArraysLoop(benchmark::State& state, int draws, uint64_t size, const float (&triangle)[6],
                             bool warmUp) {
  OwnGlContext own;
  const GLuint program = LinkedProgram(
      "#version 450 core\nlayout(location = 0) in vec2 p;\n"
      "void main() { gl_Position = vec4(p, 0.5, 1.0); }\n",
      "#version 450 core\nlayout(location = 0) out vec4 c;\n"
      "void main() { c = vec4(1.0, 0.5, 0.25, 1.0); }\n");
  GLuint texture = 0, framebuffer = 0, buffer = 0, vertex_array = 0;
  glCreateTextures(GL_TEXTURE_2D, 1, &texture);
  glTextureStorage2D(texture, 1, GL_RGBA8, static_cast<GLsizei>(size), static_cast<GLsizei>(size));
  glCreateFramebuffers(1, &framebuffer);
  glNamedFramebufferTexture(framebuffer, GL_COLOR_ATTACHMENT0, texture, 0);
  glCreateBuffers(1, &buffer);
  glNamedBufferData(buffer, sizeof triangle, triangle, GL_STATIC_DRAW);
  glCreateVertexArrays(1, &vertex_array);
  glVertexArrayAttribFormat(vertex_array, 0, 2, GL_FLOAT, GL_FALSE, 0);
  glVertexArrayAttribBinding(vertex_array, 0, 0);
  glEnableVertexArrayAttrib(vertex_array, 0);
  glVertexArrayVertexBuffer(vertex_array, 0, buffer, 0, 8);
  if (warmUp) {
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
    glUseProgram(program);
    glBindVertexArray(vertex_array);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glFinish();
  }
  for (auto _ : state) {
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
    glViewport(0, 0, static_cast<GLsizei>(size), static_cast<GLsizei>(size));
    const GLfloat clear[4] = {0, 0, 0, 1};
    glClearNamedFramebufferfv(framebuffer, GL_COLOR, 0, clear);
    glUseProgram(program);
    glBindVertexArray(vertex_array);
    for (int i = 0; i < draws; i++) glDrawArrays(GL_TRIANGLES, 0, 3);
    glFinish();
  }
  state.SetItemsProcessed(state.iterations() * draws);
}
