// Texture sample expressions of the texture instructions.
#include "d3d9metal/msl_emitter.h"

namespace d3d9metal {

// A plain 2D read of pixel sampler 5 gives t5_tex.sample(s5_smp, (coord).xy, bias(U.lodb[1][1])):
// the bias constants are packed four to a vector, so 5 / 4 picks the vector and 5 % 4 the
// component.
std::string Emitter::sampleCall(u32 n, const std::string& coord, int mode, const std::string& gradient) {
  const std::string num = std::to_string(n);
  const std::string tex = (info.isVS ? "vt" : "t") + num + "_tex";
  const std::string smp = (info.isVS ? "vs" : "s") + num + "_smp";
  // Samplers beyond the declared slots are sampled as 2D, like undeclared ones.
  int type = n < kSamplerSlots ? info.samplerTypes[n] : 0;
  if (type == 0) type = 2;

  const std::string c = "(" + coord + ")";
  const char* comps = type == 2 ? ".xy" : ".xyz";
  std::string at = c + comps;
  if (mode == kSampleProjective) at = "(" + c + comps + " / " + c + ".w)";

  std::string option;
  if (mode == kSampleGradient) {
    option = std::string(", gradient") + (type == 2 ? "2d" : type == 3 ? "cube" : "3d") + gradient;
  } else if (mode == kSampleLevel) {
    option = ", level(" + c + ".w)";
  } else if (info.isVS) {
    // Vertex functions have no screen-space derivatives to choose a mip level from, so the level
    // must be explicit.
    option = ", level(0.0)";
  } else {
    const std::string bias = "U.lodb[" + std::to_string(n / 4) + "][" + std::to_string(n % 4) + "]";
    // The shader's own bias, carried in w, adds to the sampler's instead of replacing it.
    option = mode == kSampleBias ? ", bias(" + c + ".w + " + bias + ")" : ", bias(" + bias + ")";
  }
  return tex + ".sample(" + smp + ", " + at + option + ")";
}

}  // namespace d3d9metal
