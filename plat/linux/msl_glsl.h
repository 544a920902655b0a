// Rewrites the MSL dialect the renderer emits into GLSL 4.50 core: one shader per entry point.
//
//   std::vector<GlslShader> shaders;
//   std::string error;
//   if (!RewriteMsl(text, shaders, error)) ...  // error: "line N: ..."
//
// Stage structures dissolve into GL's interface variables (user names link the stages), uniform records
// become std140 blocks, each texture with the sampler of its index one combined sampler.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "plat/gpu.h"

namespace plat::gpu::gl {

struct GlslShader {
  std::string name;  // the entry point's
  std::string glsl;
  FunctionReflection reflection;
};

// GL bindings of a buffer index and a texture index per stage.
uint32_t UniformBinding(FunctionType stage, uint32_t index);
uint32_t TextureUnit(FunctionType stage, uint32_t index);

// Every entry point of text, in source order; false with error naming the MSL line on the first fault.
bool RewriteMsl(std::string_view text, std::vector<GlslShader>& shaders, std::string& error);

}  // namespace plat::gpu::gl
