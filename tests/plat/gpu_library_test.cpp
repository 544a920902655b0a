// Libraries from MSL source: the translator's programs and the device's own built by the GL driver, the
// GLSL of the constructs that need typing or a mapping, and the errors.
#include <gtest/gtest.h>

#include "d3d9metal/msl_emitter.h"
#include "emitter_fixture.h"
#include "gpu_fixture.h"
#include "msl_programs.h"
#include "plat/linux/gpu_gl.h"
#include "plat/linux/msl_glsl.h"

namespace gpu_test {
namespace {

using plat::gpu::gl::GlslShader;
using plat::gpu::gl::RewriteMsl;

class GpuLibraryTest : public GpuTest {
 protected:
  // The library, or nil with the error's description in error.
  std::shared_ptr<Library> build(const std::string& source, std::string* error = nullptr) {
    std::shared_ptr<Error> e;
    std::shared_ptr<Library> library = device->newLibraryWithSource(source, CompileOptions{}, &e);
    // Exactly one of library and error must be set, so a failure without a description fails here,
    // as does a success that also reports an error.
    EXPECT_EQ(!library, !!e);
    if (error) *error = e ? e->localizedDescription() : "";
    return library;
  }
};

// The one shader of a source, rewritten.
GlslShader Rewritten(const std::string& msl) {
  // A failed rewrite still returns an empty GlslShader, so the caller's comparisons fail with a
  // readable difference instead of indexing an empty vector. Only the first shader is returned;
  // sources with two entry points call RewriteMsl directly.
  std::vector<GlslShader> shaders;
  std::string error;
  EXPECT_TRUE(RewriteMsl(msl, shaders, error)) << error << "\n" << msl;
  return shaders.empty() ? GlslShader{} : shaders[0];
}

TEST_F(GpuLibraryTest, EveryTranslatedProgramCompiles) {
  for (const auto& p : d3d9metal::testing::ValidPrograms()) {
    std::string error;
    std::shared_ptr<Library> library = build(p.text, &error);
    ASSERT_TRUE(library) << p.name << ": " << error << "\n" << p.text;
    // Each translated program has main0 as its entry point. The lookup of main1 further down shows
    // that an unknown name gives nil rather than some other function.
    std::shared_ptr<Function> f = library->newFunctionWithName("main0");
    ASSERT_TRUE(f) << p.name;
    // Zero is never the name of a GL shader object, so this tells a compiled shader from an empty
    // Function.
    EXPECT_NE(f->shader(), 0u);
    EXPECT_FALSE(library->newFunctionWithName("main1"));
  }
}

TEST_F(GpuLibraryTest, BrokenProgramsFail) {
  for (const auto& p : d3d9metal::testing::BrokenPrograms()) {
    std::string error;
    EXPECT_FALSE(build(p.text, &error)) << p.name << "\n" << p.text;
    // Only the prefix is checked, because the rest of the message depends on the program. Whatever
    // stage rejects the text, the error has to lead with a line.
    EXPECT_TRUE(error.starts_with("line ")) << p.name << ": " << error;
  }
}

// The prelude and the uniform records as the translator writes them.
const char kPrelude[] =
    "#include <metal_stdlib>\n"
    "using namespace metal;\n"
    "struct VSU { float4 c[256]; int4 i[16]; uint4 b[4]; float4 misc; };\n"
    "struct PSU { float4 c[256]; int4 i[16]; uint4 b[4]; float4 misc; float4 lodb[4]; };\n";

// A vertex function with a select on a bool-vector swizzle, a vector compared with a scalar, vector ==,
// a vertex texture, its uniform block and its stage interface.
const std::string kVertex = std::string(kPrelude) + R"(struct VIn {
  float4 v0 [[attribute(0)]];
  float4 v3 [[attribute(3)]];
};
struct VOut {
  float4 pos [[position]];
  float4 u5_0_r1 [[user(u5_0)]];
};
vertex VOut main0(VIn in [[stage_in]], constant VSU &U [[buffer(0)]], texture2d<float> vt0_tex [[texture(0)]], sampler vs0_smp [[sampler(0)]]) {
  float4 v0 = in.v0;
  float4 r0 = float4(0.0);
  bool4 p0 = bool4(false);
  p0.xy = (v0 >= 0.0).xy;
  r0 = select(r0, v0, p0.wzyx);
  r0.x = float(r0.y == v0.z);
  p0 = r0 == v0;
  r0 += vt0_tex.sample(vs0_smp, v0.xy, level(0.0));
  VOut out;
  out.pos = r0;
  out.u5_0_r1 = in.v3;
  out.pos.xy += float2(U.misc.x, -U.misc.y) * out.pos.w;
  return out;
}
)";
// The expected text for kVertex. MSL's == on vectors gives a bool vector while GLSL's gives one
// bool, so p0 = r0 == v0 becomes equal(), yet the scalar r0.y == v0.z stays. GLSL's relational
// functions need operands of one size, hence vec4(0.0) for the plain 0.0. The output is named
// after its user attribute, u5_0, and not after the member u5_0_r1, and the local out dissolves
// into the stage variables.
const char kVertexGlsl[] = R"(#version 450 core
layout(location = 0) in vec4 in_v0;
layout(location = 3) in vec4 in_v3;
out vec4 u5_0;
layout(std140, binding = 0) uniform vs_buffer0 { vec4 c[256]; ivec4 i[16]; uvec4 b[4]; vec4 misc; } U;
layout(binding = 16) uniform sampler2D vt0_tex;
void main() {
  vec4 v0 = in_v0;
  vec4 r0 = vec4(0.0);
  bvec4 p0 = bvec4(false);
  p0.xy = (greaterThanEqual(v0, vec4(0.0))).xy;
  r0 = mix(r0, v0, p0.wzyx);
  r0.x = float(r0.y == v0.z);
  p0 = equal(r0, v0);
  r0 += textureLod(vt0_tex, v0.xy, 0.0);
  gl_Position = r0;
  u5_0 = in_v3;
  gl_Position.xy += vec2(U.misc.x, -U.misc.y) * gl_Position.w;
  return;
}
)";

// The fragment function of the pair: every sampling option and texture kind, the built-ins that are
// renamed, a renamed identifier, the depth output and front facing.
const std::string kFragment = std::string(kPrelude) + R"(struct FIn {
  float4 pos [[position]];
  float4 u5_0 [[user(u5_0)]];
};
struct FOut {
  float4 c0 [[color(0)]];
  float4 c2 [[color(2)]];
  float depth [[depth(any)]];
};
fragment FOut main0(FIn in [[stage_in]], constant PSU &U [[buffer(0)]], bool frontFacing [[front_facing]], texture2d<float> t0_tex [[texture(0)]], sampler s0_smp [[sampler(0)]], texturecube<float> t1_tex [[texture(1)]], sampler s1_smp [[sampler(1)]], texture3d<float> t2_tex [[texture(2)]], sampler s2_smp [[sampler(2)]]) {
  float4 r0 = in.u5_0, sample = float4(frontFacing ? 1.0 : -1.0);
  r0 += t0_tex.sample(s0_smp, r0.xy);
  r0 += t0_tex.sample(s0_smp, r0.xy, bias(U.lodb[0][0]));
  r0 += t1_tex.sample(s1_smp, r0.xyz, level(r0.w));
  r0 += t2_tex.sample(s2_smp, r0.xyz, gradient3d(r0.xyz, sample.xyz));
  r0 += t1_tex.sample(s1_smp, r0.xyz, gradientcube(r0.xyz, sample.xyz));
  r0 += t0_tex.sample(s0_smp, r0.xy, gradient2d(r0.xy, sample.xy));
  r0.w = saturate(rsqrt(dfdx(r0.x)) + dfdy(r0.y)) + as_type<float>(0x7fc00000u) + INFINITY;
  if (any(r0.xyz < 0.0)) discard_fragment();
  FOut out;
  out.c0 = r0 * sample;
  out.c2 = in.pos;
  out.depth = r0.z;
  return out;
}
)";
// The expected text for kFragment. Fragment buffer 0 sits at binding 31 and fragment texture 0 at
// unit 0, while the vertex stage above uses binding 0 and unit 16, so the pair can be bound
// together. A texture and its sampler merge into one GLSL sampler. The name sample is a GLSL
// keyword and becomes m_sample, and the three gradient forms all map to textureGrad, which picks
// its dimension from the sampler's type. INFINITY is written as the float bits 0x7f800000.
const char kFragmentGlsl[] = R"(#version 450 core
in vec4 u5_0;
layout(location = 0) out vec4 out_c0;
layout(location = 2) out vec4 out_c2;
layout(std140, binding = 31) uniform fs_buffer0 { vec4 c[256]; ivec4 i[16]; uvec4 b[4]; vec4 misc; vec4 lodb[4]; } U;
layout(binding = 0) uniform sampler2D t0_tex;
layout(binding = 1) uniform samplerCube t1_tex;
layout(binding = 2) uniform sampler3D t2_tex;
void main() {
  vec4 r0 = u5_0, m_sample = vec4(gl_FrontFacing ? 1.0 : -1.0);
  r0 += texture(t0_tex, r0.xy);
  r0 += texture(t0_tex, r0.xy, U.lodb[0][0]);
  r0 += textureLod(t1_tex, r0.xyz, r0.w);
  r0 += textureGrad(t2_tex, r0.xyz, r0.xyz, m_sample.xyz);
  r0 += textureGrad(t1_tex, r0.xyz, r0.xyz, m_sample.xyz);
  r0 += textureGrad(t0_tex, r0.xy, r0.xy, m_sample.xy);
  r0.w = clamp(inversesqrt(dFdx(r0.x)) + dFdy(r0.y), 0.0, 1.0) + uintBitsToFloat(0x7fc00000u) + uintBitsToFloat(0x7f800000u);
  if (any(lessThan(r0.xyz, vec3(0.0)))) discard;
  out_c0 = r0 * m_sample;
  out_c2 = gl_FragCoord;
  gl_FragDepth = r0.z;
  return;
}
)";

TEST(MslRewrite, GlslOfAVertexAndFragmentPair) {
  // The comparison is of the whole text, spaces and line ends included, so a change to the
  // rewriter's formatting needs the expected strings updated too.
  GlslShader vs = Rewritten(kVertex), fs = Rewritten(kFragment);
  EXPECT_EQ(vs.glsl, kVertexGlsl);
  EXPECT_EQ(fs.glsl, kFragmentGlsl);

  EXPECT_EQ(vs.reflection.stage, FunctionType::Vertex);
  // The indices are those of the MSL attributes and keep their gap: 0 and 3, not 0 and 1.
  EXPECT_EQ(vs.reflection.attributes, (std::vector<uint32_t>{0, 3}));
  EXPECT_EQ(vs.reflection.userOutputs, (std::vector<std::string>{"u5_0"}));
  ASSERT_EQ(vs.reflection.uniformBlocks.size(), 1u);
  EXPECT_EQ(vs.reflection.uniformBlocks[0].index, 0u);
  // Each element takes 16 bytes: 256 + 16 + 4 + 1 = 277 elements, and 277 * 16 = 4432.
  EXPECT_EQ(vs.reflection.uniformBlocks[0].size, 4432u);
  ASSERT_EQ(vs.reflection.textures.size(), 1u);
  EXPECT_EQ(vs.reflection.textures[0].unit, 16u);

  EXPECT_EQ(fs.reflection.stage, FunctionType::Fragment);
  EXPECT_EQ(fs.reflection.userInputs, (std::vector<std::string>{"u5_0"}));
  EXPECT_EQ(fs.reflection.colorOutputs, (std::vector<uint32_t>{0, 2}));
  EXPECT_TRUE(fs.reflection.depthOutput);
  ASSERT_EQ(fs.reflection.uniformBlocks.size(), 1u);
  // The four float4s of lodb add 64 bytes to the 4432 of the vertex record.
  EXPECT_EQ(fs.reflection.uniformBlocks[0].size, 4496u);
  ASSERT_EQ(fs.reflection.textures.size(), 3u);
  // The kind comes from the MSL parameter type, texturecube at index 1 and texture3d at index 2.
  EXPECT_EQ(fs.reflection.textures[1].kind, TextureType::TypeCube);
  EXPECT_EQ(fs.reflection.textures[2].kind, TextureType::Type3D);
}

// The device's own libraries: the blit (vertex id, a float4 at buffer 0, texture and sampler, a fragment
// function returning float4, a stage member linked by name) and the clear (float4s at buffers 0-2, four
// colour outputs).
const char kBlit[] = R"(#include <metal_stdlib>
using namespace metal;
// The device's blit: one triangle over the target, sampling a rectangle of a texture.
struct BOut {
  float4 position [[position]];
  float2 uv;
};
vertex BOut blit_vs(uint vid [[vertex_id]], constant float4 &r [[buffer(0)]]) {
  float2 p = float2(float((vid << 1) & 2u), float(vid & 2u));
  BOut o;
  o.position = float4(2.0 * p.x - 1.0, 1.0 - 2.0 * p.y, 0.0, 1.0);
  o.uv = float2(r.x + p.x * (r.z - r.x), r.y + p.y * (r.w - r.y));
  return o;
}
fragment float4 blit_fs(BOut in [[stage_in]], texture2d<float> tex [[texture(0)]], sampler smp [[sampler(0)]]) {
  return tex.sample(smp, in.uv, level(0.0));
}
)";
// The expected text for kBlit, one string for each entry point. Vertex ids 0, 1 and 2 give p = (0,
// 0), (2, 0) and (0, 2), so the positions are (-1, 1), (3, 1) and (-1, -3), a triangle that covers
// the whole target. The lone float4 becomes the one member of a block without an instance name,
// which lets the body go on using r. gl_VertexID is signed, so it is cast to uint as in MSL. A
// returned value turns into an assignment and a return inside braces, which keeps the two together
// as one statement.
const char* const kBlitGlsl[2] = {R"(#version 450 core
out vec2 uv;
layout(std140, binding = 0) uniform vs_buffer0 { vec4 r; };
void main() {
  vec2 p = vec2(float((uint(gl_VertexID) << 1) & 2u), float(uint(gl_VertexID) & 2u));
  gl_Position = vec4(2.0 * p.x - 1.0, 1.0 - 2.0 * p.y, 0.0, 1.0);
  uv = vec2(r.x + p.x * (r.z - r.x), r.y + p.y * (r.w - r.y));
  return;
}
)", R"(#version 450 core
in vec2 uv;
layout(location = 0) out vec4 out_color0;
layout(binding = 0) uniform sampler2D tex;
void main() {
  { out_color0 = textureLod(tex, uv, 0.0); return; }
}
)"};
// Vertex ids 0 to 3 give p = (0, 0), (1, 0), (0, 1) and (1, 1), which pick the four corners of the
// rectangle from r.xy and r.zw, with zc.x as the depth. Both stages name buffer 1, but the
// fragment function does not read it.
const char kClear[] = R"(#include <metal_stdlib>
using namespace metal;
struct COut { float4 position [[position]]; };
struct CF {
  float4 c0 [[color(0)]];
  float4 c1 [[color(1)]];
  float4 c2 [[color(2)]];
  float4 c3 [[color(3)]];
};
vertex COut clear_vs(uint id [[vertex_id]], constant float4 &r [[buffer(0)]], constant float4 &zc [[buffer(1)]]) {
  float2 p = float2(float(id & 1u), float((id >> 1) & 1u));
  COut o;
  o.position = float4(mix(r.x, r.z, p.x), mix(r.y, r.w, p.y), zc.x, 1.0);
  return o;
}
fragment CF clear_fs(constant float4 &zc [[buffer(1)]], constant float4 &color [[buffer(2)]]) {
  CF o;
  o.c0 = color; o.c1 = color; o.c2 = color; o.c3 = color;
  return o;
}
)";

TEST(MslRewrite, ALibraryWithTwoEntryPoints) {
  std::vector<GlslShader> shaders;
  std::string error;
  ASSERT_TRUE(RewriteMsl(kBlit, shaders, error)) << error;
  // The indexing below relies on this count. The shaders come in source order, the vertex function
  // first.
  ASSERT_EQ(shaders.size(), 2u);
  EXPECT_EQ(shaders[0].name, "blit_vs");
  EXPECT_EQ(shaders[0].glsl, kBlitGlsl[0]);
  EXPECT_TRUE(shaders[0].reflection.readsVertexId);
  EXPECT_EQ(shaders[0].reflection.userOutputs, (std::vector<std::string>{"uv"}));
  EXPECT_EQ(shaders[1].name, "blit_fs");
  EXPECT_EQ(shaders[1].glsl, kBlitGlsl[1]);
  // A fragment function that returns a bare float4, with no colour attribute, counts as writing
  // colour output 0.
  EXPECT_EQ(shaders[1].reflection.colorOutputs, (std::vector<uint32_t>{0}));
}

// A local named like a stage variable keeps apart from it; keywords of GLSL used as names are renamed.
TEST(MslRewrite, LocalsKeepClearOfStageVariables) {
  // Dropping the prefix of in.uv leaves uv, the name the local already has. Without the renaming,
  // uv + in.uv would read the local twice and give 4 times the input instead of 2 + 1 = 3 times.
  const GlslShader fs = Rewritten(
      "struct V { float4 pos [[position]]; float2 uv; };\n"
      "fragment float4 f(V in [[stage_in]]) {\n"
      "  float2 uv = in.uv * 2.0, filter = uv;\n"
      "  return float4(uv + in.uv, filter);\n"
      "}\n");
  // The unread position member leaves no declaration behind, and the stage input keeps the plain
  // name uv because the other stage links to it by that name. It is the local that gets the m_
  // prefix.
  EXPECT_EQ(fs.glsl,
            "#version 450 core\n"
            "in vec2 uv;\n"
            "layout(location = 0) out vec4 out_color0;\n"
            "void main() {\n"
            "  vec2 m_uv = uv * 2.0, m_filter = m_uv;\n"
            "  { out_color0 = vec4(m_uv + uv, m_filter); return; }\n"
            "}\n");
}

TEST_F(GpuLibraryTest, DeviceLibrariesCompile) {
  for (const char* source : {kBlit, kClear}) {
    std::string error;
    std::shared_ptr<Library> library = build(source, &error);
    ASSERT_TRUE(library) << error;
    // The names a library lists must be usable for lookup, so each is passed back to
    // newFunctionWithName.
    for (const std::string& name : library->functionNames()) EXPECT_TRUE(library->newFunctionWithName(name)) << name;
  }
  std::shared_ptr<Library> clear = build(kClear);
  ASSERT_TRUE(clear);
  std::shared_ptr<Function> fs = clear->newFunctionWithName("clear_fs");
  ASSERT_TRUE(fs);
  EXPECT_EQ(fs->functionType(), FunctionType::Fragment);
  EXPECT_EQ(fs->reflection().colorOutputs, (std::vector<uint32_t>{0, 1, 2, 3}));
  // The list holds just the buffers the function declares, so position and buffer index differ:
  // entry 1 is buffer 2, the colour, with one float4 of 16 bytes.
  ASSERT_EQ(fs->reflection().uniformBlocks.size(), 2u);
  EXPECT_EQ(fs->reflection().uniformBlocks[1].index, 2u);
  EXPECT_EQ(fs->reflection().uniformBlocks[1].size, 16u);
  // A function of the blit library must not be found here; lookup stays within the library that
  // was built.
  EXPECT_FALSE(clear->newFunctionWithName("blit_vs"));
}

// The stage interfaces meet by name: each vertex and fragment function pair links into one GL program.
TEST_F(GpuLibraryTest, StagePairsLink) {
  // The translator's vertex and fragment functions come from two separate libraries, so nothing
  // but the names in their text ties their interfaces together.
  std::shared_ptr<Library> blit = build(kBlit), vs = build(kVertex), fs = build(kFragment);
  ASSERT_TRUE(blit && vs && fs);
  const std::pair<std::shared_ptr<Function>, std::shared_ptr<Function>> pairs[] = {
      {blit->newFunctionWithName("blit_vs"), blit->newFunctionWithName("blit_fs")},
      {vs->newFunctionWithName("main0"), fs->newFunctionWithName("main0")}};
  for (const auto& [v, f] : pairs) {
    ASSERT_TRUE(v && f);
    std::string log;
    // The GL work is handed to the GPU layer rather than called from the test's own thread. The
    // lambda writes to the local log by reference, which is sound because the call returns after
    // the lambda has run.
    plat::gpu::gl::gpu().serve_and_wait([&] {
      const GLuint program = glCreateProgram();
      glAttachShader(program, v->shader());
      glAttachShader(program, f->shader());
      glLinkProgram(program);
      GLint linked = 0;
      glGetProgramiv(program, GL_LINK_STATUS, &linked);
      if (!linked) {
        char text[1024] = {};
        glGetProgramInfoLog(program, sizeof text, nullptr, text);
        // A driver may fail a link and leave its log empty. The fixed text keeps log non-empty in
        // that case, so the check after the lambda still fails.
        log = text[0] ? text : "link failed";
      }
      // Deleting the program detaches the shaders but does not delete them; they remain with their
      // Function objects.
      glDeleteProgram(program);
    });
    EXPECT_EQ(log, "") << v->name();
  }
}

TEST_F(GpuLibraryTest, ErrorsNameTheLine) {
  const std::string vsHead = std::string(kPrelude) + "struct VOut { float4 pos [[position]]; };\n";
  const struct {
    const char* name;
    std::string source;
    const char* error;
  } cases[] = {
      {"unknown construct", vsHead + "vertex VOut main0() {\n  VOut out;\n  out.pos = float4(0.0);\n"
                                     "  while (true) {}\n  return out;\n}\n",
       "line 9: "},
      {"unbalanced block", vsHead + "vertex VOut main0() {\n  VOut out;\n  if (true) {\n  return out;\n}\n",
       "line 6: unbalanced block"},
      {"texture with another sampler", std::string(kPrelude) +
           "struct FOut { float4 c0 [[color(0)]]; };\n"
           "fragment FOut main0(texture2d<float> t0 [[texture(0)]], sampler s0 [[sampler(0)]],\n"
           "    texture2d<float> t1 [[texture(1)]], sampler s1 [[sampler(1)]]) {\n"
           "  FOut out;\n  out.c0 = t0.sample(s1, float2(0.0));\n  return out;\n}\n",
       "line 9: texture 0 sampled with sampler 1"},
      {"texture without its sampler", std::string(kPrelude) +
           "struct FOut { float4 c0 [[color(0)]]; };\n"
           "fragment FOut main0(texture2d<float> t0 [[texture(0)]], sampler s1 [[sampler(1)]]) {\n"
           "  FOut out;\n  return out;\n}\n",
       "line 6: texture 0 has no sampler"},
      {"float3 uniform member", std::string(kPrelude) + "struct L { float4 a; float3 dir; };\n" +
           "struct VOut { float4 pos [[position]]; };\n"
           "vertex VOut main0(constant L &l [[buffer(1)]]) {\n  VOut out;\n  return out;\n}\n",
       "line 7: member 'dir' of 'L' has no std140 layout"},
      {"array of scalars", std::string(kPrelude) + "struct L { float w[4]; };\n" +
           "struct VOut { float4 pos [[position]]; };\n"
           "vertex VOut main0(constant L &l [[buffer(1)]]) {\n  VOut out;\n  return out;\n}\n",
       "line 7: member 'w'"},
      {"bool uniform member", std::string(kPrelude) + "struct L { float4 a; bool on; };\n" +
           "struct VOut { float4 pos [[position]]; };\n"
           "vertex VOut main0(constant L &l [[buffer(1)]]) {\n  VOut out;\n  return out;\n}\n",
       "line 7: member 'on'"},
      {"empty text", "", "line 1: no entry point"},
      {"unterminated comment", "/* no end\n\n", "line 1: unterminated comment"},
      {"other directive", "#define X 1\n", "line 1: unsupported directive"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(build(c.source, &error)) << c.name;
    EXPECT_TRUE(error.starts_with(c.error)) << c.name << ": " << error;
  }
}

// The uniform records' std140 blocks keep MSL's offsets and sizes on the driver.
TEST_F(GpuLibraryTest, UniformBlocksKeepTheRecordLayout) {
  std::string error;
  // The two functions read from each member of their records, so the driver compiles real accesses
  // to the blocks and not just their declarations.
  const std::string source = std::string(kPrelude) +
      "struct VOut { float4 pos [[position]]; };\n"
      "struct FOut { float4 c0 [[color(0)]]; };\n"
      "vertex VOut vs(constant VSU &U [[buffer(0)]]) {\n"
      "  VOut out; out.pos = U.c[0] + float4(U.i[1]) + float4(U.b[2]) + U.misc; return out;\n}\n"
      "fragment FOut fs(constant PSU &U [[buffer(0)]]) {\n"
      "  FOut out; out.c0 = U.c[0] + float4(U.i[1]) + float4(U.b[2]) + U.misc + U.lodb[3]; return out;\n}\n";
  std::shared_ptr<Library> library = build(source, &error);
  ASSERT_TRUE(library) << error;
  // The defaults match no expected value, so a program that fails to link shows up as a size of 0
  // and an empty list of offsets.
  struct Layout {
    GLint size = 0;
    std::vector<GLint> offsets;
  } layout[2];
  // GL qualifies the members of a block by the block's name, vs_buffer0, and not by its instance
  // name U. The order here is that of the expected offsets at the end.
  const std::vector<const char*> names[2] = {{"vs_buffer0.c", "vs_buffer0.i", "vs_buffer0.b", "vs_buffer0.misc"},
                                             {"fs_buffer0.c", "fs_buffer0.i", "fs_buffer0.b", "fs_buffer0.misc",
                                              "fs_buffer0.lodb"}};
  const std::shared_ptr<Function> functions[2] = {library->newFunctionWithName("vs"), library->newFunctionWithName("fs")};
  plat::gpu::gl::gpu().serve_and_wait([&] {
    for (int k = 0; k < 2; ++k) {
      const GLuint program = glCreateProgram();
      glAttachShader(program, functions[k]->shader());
      // Each program holds a single stage. The flag is read when linking, so it has to be set
      // before glLinkProgram.
      glProgramParameteri(program, GL_PROGRAM_SEPARABLE, GL_TRUE);
      glLinkProgram(program);
      GLint linked = 0;
      glGetProgramiv(program, GL_LINK_STATUS, &linked);
      if (linked) {
        // Each function takes one buffer, so its block is at index 0.
        glGetActiveUniformBlockiv(program, 0, GL_UNIFORM_BLOCK_DATA_SIZE, &layout[k].size);
        for (const char* n : names[k]) {
          GLuint index = GL_INVALID_INDEX;
          GLint offset = -1;
          // GL lists an array by its first element, so c is asked for as vs_buffer0.c[0], while
          // misc is a single vector and takes no index.
          std::string full = std::string(n) + (std::string(n).ends_with("misc") ? "" : "[0]");
          const char* one = full.c_str();
          glGetUniformIndices(program, 1, &one, &index);
          // A name the driver does not know leaves the offset at -1. It is still pushed, so the
          // list keeps its length and the comparison shows which member is absent.
          if (index != GL_INVALID_INDEX) glGetActiveUniformsiv(program, 1, &index, GL_UNIFORM_OFFSET, &offset);
          layout[k].offsets.push_back(offset);
        }
      }
      glDeleteProgram(program);
    }
  });
  EXPECT_EQ(layout[0].size, 4432);
  // The offsets add up in steps of 16 bytes an element: i starts after 256 * 16 = 4096, b after
  // another 16 * 16 at 4352, and misc after 4 * 16 more at 4416.
  EXPECT_EQ(layout[0].offsets, (std::vector<GLint>{0, 4096, 4352, 4416}));
  EXPECT_EQ(layout[1].size, 4496);
  // lodb follows misc at 4416 + 16 = 4432 and ends at 4496, the block's size.
  EXPECT_EQ(layout[1].offsets, (std::vector<GLint>{0, 4096, 4352, 4416, 4432}));
}

}  // namespace
}  // namespace gpu_test
