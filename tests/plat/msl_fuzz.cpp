// Fuzz target over the MSL rewriter: any input gives GLSL for every entry point or an error naming a line.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "plat/linux/msl_glsl.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<plat::gpu::gl::GlslShader> shaders;
  std::string error;
  const bool ok = plat::gpu::gl::RewriteMsl(std::string_view(reinterpret_cast<const char*>(data), size), shaders, error);
  if (ok == shaders.empty() || (!ok && !error.starts_with("line "))) std::abort();
  for (const auto& s : shaders)
    if (!s.glsl.starts_with("#version 450 core\n")) std::abort();
  return 0;
}
