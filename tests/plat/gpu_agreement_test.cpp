// The translator's programs run from the same inputs on the CPU, against the stand-in <metal_stdlib>, and on the
// GL driver: vertex functions through the output capture, fragment functions into RGBA32F targets over a 1x1
// pass (the depth output read back, a discard seen as no sample counted). The outputs agree.
#include <cmath>
#include <cstring>
#include <sstream>

#include "cpu_values.h"
#include "gpu_fixture.h"
#include "msl_host.h"
#include "msl_programs.h"

namespace gpu_test {
namespace {

using d3d9metal::testing::MslCpuCase;
using d3d9metal::testing::MslProgram;
using d3d9metal::testing::PrintedFloats;
using Float4 = std::array<float, 4>;

// Fixed pseudo-random numbers, one stream per name.
class Stream {
 public:
  explicit Stream(const std::string& name) {
    for (char c : name) state_ = (state_ ^ static_cast<uint8_t>(c)) * 0x100000001b3ull;
  }
  uint64_t next() {
    uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  // Magnitude 0.5 to 2, either sign.
  float value() {
    const uint64_t bits = next();
    const float magnitude = 0.5f + 1.5f * static_cast<float>(bits >> 40) / static_cast<float>(1 << 24);
    return bits & 1 ? -magnitude : magnitude;
  }
  Float4 value4() { return {value(), value(), value(), value()}; }

 private:
  uint64_t state_ = 0xcbf29ce484222325ull;
};

// The uniform record both stages read (the vertex stage's is the first 4432 bytes).
struct Uniforms {
  Float4 c[256];
  int32_t i[16][4];
  uint32_t b[4][4];
  Float4 misc;
  Float4 lodb[4];
};
static_assert(sizeof(Uniforms) == 4496);

Uniforms MakeUniforms(const std::string& name) {
  Stream s(name);
  Uniforms u{};
  for (Float4& c : u.c) c = s.value4();
  for (auto& i : u.i)  // loop counts, starts and steps of 0 to 3
    for (int32_t& v : i) v = static_cast<int32_t>(s.next() % 4);
  for (auto& b : u.b)
    for (uint32_t& v : b) v = static_cast<uint32_t>(s.next() % 2);
  u.misc = s.value4();
  for (Float4& l : u.lodb) l = s.value4();
  return u;
}

const Uniforms& VertexUniforms() {
  static const Uniforms u = MakeUniforms("vertex");
  return u;
}
// The alpha test off, or on passing an 8-bit alpha below 200; c1.z, a depth output, inside the depth range.
const Uniforms& FragmentUniforms(bool alphaTest) {
  static const Uniforms off = [] {
    Uniforms f = MakeUniforms("fragment");
    f.c[1][2] = 0.75f;
    f.misc = {0, 0, 0, 0};
    return f;
  }();
  static const Uniforms on = [] {
    Uniforms f = off;
    f.misc = {2, 200, 0, 0};
    return f;
  }();
  return alphaTest ? on : off;
}

// A program and the inputs it runs on.
struct ProgramRun {
  MslProgram program;  // its name that of the run
  FunctionType stage;
  bool alphaTest;
  const Uniforms& uniforms() const { return stage == FunctionType::Vertex ? VertexUniforms() : FragmentUniforms(alphaTest); }
};

Float4 Attribute(uint32_t index) { return Stream("attribute" + std::to_string(index)).value4(); }
Float4 Varying(const std::string& user) { return Stream("varying " + user).value4(); }
Float4 Texel(FunctionType stage, uint32_t index) {
  return Stream((stage == FunctionType::Vertex ? "vertex texel " : "fragment texel ") + std::to_string(index)).value4();
}

// The program's text, parsed as far as the drivers need: members of a stage structure and main0's parameters.
struct Member {
  std::string type, name, attribute;  // "float4", "u5_0_r1", "user(u5_0)"
};

std::vector<Member> Members(const std::string& text, const std::string& name) {
  std::vector<Member> out;
  const size_t at = text.find("struct " + name + " {");
  if (at == std::string::npos) return out;
  const size_t open = text.find('{', at), close = text.find("};", open);
  std::istringstream body(text.substr(open + 1, close - open - 1));
  for (std::string line; std::getline(body, line, ';');) {
    std::istringstream words(line);
    Member m;
    words >> m.type >> m.name;
    if (m.name.empty()) continue;
    if (size_t a = line.find("[["); a != std::string::npos) m.attribute = line.substr(a + 2, line.find("]]", a) - a - 2);
    out.push_back(m);
  }
  return out;
}

std::vector<std::string> Parameters(const std::string& text) {
  std::vector<std::string> out;
  size_t at = text.find("main0(") + 6;
  std::string current;
  for (int depth = 0; at < text.size(); at++) {
    const char c = text[at];
    if (depth == 0 && (c == ',' || c == ')')) {
      if (current.find_first_not_of(' ') != std::string::npos) out.push_back(current.substr(current.find_first_not_of(' ')));
      current.clear();
      if (c == ')') break;
      continue;
    }
    depth += c == '(' ? 1 : c == ')' ? -1 : 0;
    current += c;
  }
  return out;
}

// "user(u5_0)" -> "u5_0"; "texture(3)" -> "3".
std::string Argument(const std::string& attribute) {
  const size_t open = attribute.find('(');
  return open == std::string::npos ? "" : attribute.substr(open + 1, attribute.find(')') - open - 1);
}

std::string Literal(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  return "as_type<float>(" + std::to_string(bits) + "u)";
}
std::string Literal(const Float4& v) {
  return "float4(" + Literal(v[0]) + ", " + Literal(v[1]) + ", " + Literal(v[2]) + ", " + Literal(v[3]) + ")";
}

// The driver statements of a program: inputs set, main0 called, every output reported under the name the GPU
// run gives it ("position" and user names of a vertex function; "discarded", "color<n>" and "depth" of a
// fragment function).
std::string Driver(const ProgramRun& run) {
  const MslProgram& p = run.program;
  const FunctionType stage = run.stage;
  const bool vs = stage == FunctionType::Vertex;
  const Uniforms& u = run.uniforms();
  std::string d = std::string("static const unsigned record[] = {");
  const auto* words = reinterpret_cast<const uint32_t*>(&u);
  for (size_t i = 0; i < sizeof u / 4; i++) d += std::to_string(words[i]) + "u,";
  d += std::string("};\nstatic ") + (vs ? "VSU" : "PSU") + " U;\nstd::memcpy(&U, record, sizeof U);\n";
  d += vs ? "VIn in;\n" : "FIn in;\n";
  for (const Member& m : Members(p.text, vs ? "VIn" : "FIn")) {
    if (m.attribute.starts_with("attribute"))
      d += "in." + m.name + " = " + Literal(Attribute(static_cast<uint32_t>(std::stoul(Argument(m.attribute))))) + ";\n";
    else if (m.attribute.starts_with("user"))
      d += "in." + m.name + " = " + Literal(Varying(Argument(m.attribute))) + ";\n";
    else if (m.attribute == "position")
      d += "in." + m.name + " = float4(0.5, 0.5, 0.5, 1.0);\n";  // the pixel centre at depth 0.5
  }
  std::string call = "main0(";
  for (const std::string& param : Parameters(p.text)) {
    std::istringstream words(param);
    std::string type, name;
    words >> type;
    if (type == "constant") words >> type;
    words >> name;
    std::string arg;
    if (param.find("[[stage_in]]") != std::string::npos)
      arg = "in";
    else if (name == "&U")
      arg = "U";
    else if (param.find("[[front_facing]]") != std::string::npos)
      arg = "true";
    else if (type == "sampler")
      arg = "sampler()";
    else if (type.starts_with("texture")) {
      const uint32_t index = static_cast<uint32_t>(std::stoul(Argument(param.substr(param.find("[[") + 2))));
      d += "static const float4 " + name + "_texel = " + Literal(Texel(stage, index)) + ";\n";
      d += type + " " + name + ";\n" + name + ".texel = &" + name + "_texel;\n";
      arg = name;
    } else {
      ADD_FAILURE() << p.name << ": a parameter the driver does not know: " << param;
    }
    call += (call.ends_with("(") ? "" : ", ") + arg;
  }
  call += ")";
  if (vs) {
    d += "VOut out = " + call + ";\n";
    for (const Member& m : Members(p.text, "VOut"))
      d += "report(\"" + (m.attribute == "position" ? std::string("position") : Argument(m.attribute)) + "\", out." +
           m.name + ");\n";
    return d;
  }
  d += "FOut out;\nconst bool discarded = discards([&] { out = " + call + "; });\nreport(\"discarded\", discarded);\n";
  d += "if (!discarded) {\n";
  for (const Member& m : Members(p.text, "FOut"))
    d += "report(\"" + (m.attribute.starts_with("color") ? "color" + Argument(m.attribute) : std::string("depth")) +
         "\", out." + m.name + ");\n";
  return d + "}\n";
}

// Within 1e-5 of the CPU's value relative beyond magnitude 1; a NaN or an infinity by kind.
bool Agrees(float cpu, float gpu) {
  if (std::isnan(cpu)) return std::isnan(gpu);
  if (std::isinf(cpu)) return gpu == cpu;
  return std::fabs(gpu - cpu) <= 1e-5f * std::fmax(std::fabs(cpu), 1.0f);
}

void ExpectAgree(const std::string& what, const std::vector<float>& cpu, const std::vector<float>& gpu) {
  ASSERT_EQ(cpu.size(), gpu.size()) << what;
  for (size_t i = 0; i < cpu.size(); i++)
    EXPECT_TRUE(Agrees(cpu[i], gpu[i])) << what << " component " << i << ": CPU " << cpu[i] << ", GPU " << gpu[i];
}

// The fragment function without a vertex stage of its own: a vertex function covering the target with a
// triangle (clockwise on screen, so front facing) whose user outputs are the fragment's inputs, each from a
// vertex attribute that is the same for every vertex.
std::string Feeder(const std::vector<std::string>& users) {
  std::string s = "#include <metal_stdlib>\nusing namespace metal;\n";
  std::string in = "struct FeedIn {\n", out = "struct FeedOut {\n  float4 pos [[position]];\n", copy;
  for (size_t i = 0; i < users.size(); i++) {
    const std::string n = std::to_string(i);
    in += "  float4 a" + n + " [[attribute(" + n + ")]];\n";
    out += "  float4 m" + n + " [[user(" + users[i] + ")]];\n";
    copy += "  o.m" + n + " = in.a" + n + ";\n";
  }
  s += users.empty() ? "" : in + "};\n";
  s += out + "};\n";
  s += std::string("vertex FeedOut feed(") + (users.empty() ? "" : "FeedIn in [[stage_in]], ") +
       "uint vid [[vertex_id]]) {\n"
       "  float2 p = float2(float((vid << 1) & 2u), float(vid & 2u));\n"
       "  FeedOut o;\n"
       "  o.pos = float4(2.0 * p.x - 1.0, 1.0 - 2.0 * p.y, 0.5, 1.0);\n" +
       copy + "  return o;\n}\n";
  return s;
}

// A fragment function writing nothing the capture needs, for the vertex functions' pipelines.
const char kNoFragment[] =
    "#include <metal_stdlib>\nusing namespace metal;\nfragment float4 nothing() { return float4(0.0); }\n";

class GpuAgreementTest : public GpuTest {
 protected:
  std::shared_ptr<Function> function(const std::string& source, const std::string& name) {
    std::shared_ptr<Error> error;
    std::shared_ptr<Library> library = device->newLibraryWithSource(source, CompileOptions{}, &error);
    EXPECT_TRUE(library) << (error ? error->localizedDescription() : "") << "\n" << source;
    return library ? library->newFunctionWithName(name) : nullptr;
  }
  std::shared_ptr<RenderPipelineState> pipeline(const RenderPipelineDescriptor& d) {
    std::shared_ptr<Error> error;
    auto p = device->newRenderPipelineStateWithDescriptor(d, &error);
    EXPECT_TRUE(p) << (error ? error->localizedDescription() : "");
    return p;
  }
  // Float attributes of the given indices, each at 16 times its index in one constant-step buffer 1.
  static void constant_attributes(VertexDescriptor& vd, const std::vector<uint32_t>& indices) {
    for (uint32_t a : indices) vd.attributes[a] = {VertexFormat::Float4, 16 * a, 1};
    vd.layouts[1].stride = 0;
    vd.layouts[1].stepFunction = VertexStepFunction::Constant;
    vd.layouts[1].stepRate = 0;
  }
  std::shared_ptr<Buffer> buffer_of(const void* bytes, uint64_t length) {
    auto b = device->newBufferWithLength(length, 0);
    std::memcpy(b->contents(), bytes, length);
    return b;
  }
  // The uniform record, the 1x1 textures and a nearest sampler of everything the function reads.
  void bind_inputs(RenderCommandEncoder& e, const Function& f, const Uniforms& u) {
    const bool vs = f.functionType() == FunctionType::Vertex;
    for (const FunctionReflection::UniformBlock& block : f.reflection().uniformBlocks) {
      EXPECT_EQ(block.index, 0u);
      vs ? e.setVertexBuffer(buffer_of(&u, sizeof u), 0, 0) : e.setFragmentBuffer(buffer_of(&u, sizeof u), 0, 0);
    }
    for (const FunctionReflection::TextureBinding& t : f.reflection().textures) {
      TextureDescriptor d;
      d.textureType = t.kind;
      d.pixelFormat = PixelFormat::RGBA32Float;
      auto texture = device->newTextureWithDescriptor(d);
      ASSERT_TRUE(texture);
      const Float4 texel = Texel(f.functionType(), t.index);
      for (uint64_t slice = 0; slice < (t.kind == TextureType::TypeCube ? 6u : 1u); slice++)
        texture->replaceRegion({{0, 0, 0}, {1, 1, 1}}, 0, slice, texel.data(), 16, 16);
      vs ? e.setVertexTexture(texture, t.index) : e.setFragmentTexture(texture, t.index);
      vs ? e.setVertexSamplerState(sampler, t.index) : e.setFragmentSamplerState(sampler, t.index);
    }
  }
  void SetUp() override {
    GpuTest::SetUp();
    sampler = device->newSamplerStateWithDescriptor(SamplerDescriptor{});
    target = texture(PixelFormat::RGBA32Float, 1, 1, 1, TextureUsageRenderTarget);
  }

  // Runs encode in a 1x1 pass on the colour targets (RGBA32F, cleared to 0) and an optional depth target.
  template <class F>
  void run(const std::vector<std::shared_ptr<Texture>>& colours, const std::shared_ptr<Texture>& depth,
           const std::shared_ptr<Buffer>& visibility, F encode) {
    RenderPassDescriptor pass;
    for (size_t i = 0; i < colours.size(); i++)
      if (colours[i]) {
        pass.colorAttachments[i].texture = colours[i];
        pass.colorAttachments[i].loadAction = LoadAction::Clear;
      }
    if (depth) {
      pass.depthAttachment.texture = depth;
      pass.depthAttachment.loadAction = LoadAction::Clear;
      pass.depthAttachment.clearDepth = 0;
    }
    pass.visibilityResultBuffer = visibility;
    auto cb = queue->commandBuffer();
    auto e = cb->renderCommandEncoderWithDescriptor(pass);
    ASSERT_TRUE(e);
    encode(*e);
    e->endEncoding();
    cb->commit();
    cb->waitUntilCompleted();
  }

  // Runs a vertex function on one point: "position" and every user output.
  std::map<std::string, std::vector<float>> run_vertex(const MslProgram& p) {
    RenderPipelineDescriptor d;
    d.vertexFunction = function(p.text, "main0");
    d.fragmentFunction = function(kNoFragment, "nothing");
    if (!d.vertexFunction || !d.fragmentFunction) return {};
    const FunctionReflection& r = d.vertexFunction->reflection();
    constant_attributes(d.vertexDescriptor, r.attributes);
    d.colorAttachments[0].pixelFormat = PixelFormat::RGBA32Float;
    auto state = pipeline(d);
    if (!state) return {};
    std::vector<std::string> outputs = {"position"};
    outputs.insert(outputs.end(), r.userOutputs.begin(), r.userOutputs.end());
    std::string error;
    EXPECT_TRUE(test_hooks::capture_vertex_outputs(state, outputs, &error)) << p.name << ": " << error;
    std::array<Float4, 16> attributes;
    for (uint32_t a = 0; a < 16; a++) attributes[a] = Attribute(a);
    run({target}, nullptr, nullptr, [&](RenderCommandEncoder& e) {
      e.setRenderPipelineState(state);
      e.setVertexBuffer(buffer_of(attributes.data(), sizeof attributes), 0, 1);
      bind_inputs(e, *d.vertexFunction, VertexUniforms());
      e.drawPrimitives(PrimitiveType::Point, 0, 1);
    });
    return test_hooks::captured_vertex_outputs(state);
  }

  // Runs a fragment function over the 1x1 target: "discarded" (1 or 0), then unless discarded "color<n>" and
  // "depth".
  std::map<std::string, std::vector<float>> run_fragment(const MslProgram& p, bool alphaTest) {
    RenderPipelineDescriptor d;
    d.fragmentFunction = function(p.text, "main0");
    if (!d.fragmentFunction) return {};
    const FunctionReflection& r = d.fragmentFunction->reflection();
    d.vertexFunction = function(Feeder(r.userInputs), "feed");
    if (!d.vertexFunction) return {};
    std::vector<uint32_t> indices;
    for (uint32_t i = 0; i < r.userInputs.size(); i++) indices.push_back(i);
    constant_attributes(d.vertexDescriptor, indices);
    std::vector<std::shared_ptr<Texture>> colours(kMaxColorAttachments);
    for (uint32_t c : r.colorOutputs) {
      d.colorAttachments[c].pixelFormat = PixelFormat::RGBA32Float;
      colours[c] = texture(PixelFormat::RGBA32Float, 1, 1, 1, TextureUsageRenderTarget);
    }
    std::shared_ptr<Texture> depth;
    std::shared_ptr<DepthStencilState> writes;
    if (r.depthOutput) {
      d.depthAttachmentPixelFormat = PixelFormat::Depth32Float_Stencil8;
      depth = texture(PixelFormat::Depth32Float_Stencil8, 1, 1, 1, TextureUsageRenderTarget, StorageMode::Private);
      DepthStencilDescriptor ds;
      ds.depthCompareFunction = CompareFunction::Always;
      ds.depthWriteEnabled = true;
      writes = device->newDepthStencilStateWithDescriptor(ds);
    }
    auto state = pipeline(d);
    if (!state) return {};
    std::vector<Float4> varyings;
    for (const std::string& user : r.userInputs) varyings.push_back(Varying(user));
    varyings.resize(std::max<size_t>(1, varyings.size()));
    auto visibility = device->newBufferWithLength(8, 0);
    run(colours, depth, visibility, [&](RenderCommandEncoder& e) {
      e.setRenderPipelineState(state);
      if (writes) e.setDepthStencilState(writes);
      e.setVertexBuffer(buffer_of(varyings.data(), varyings.size() * 16), 0, 1);
      bind_inputs(e, *d.fragmentFunction, FragmentUniforms(alphaTest));
      e.setVisibilityResultMode(VisibilityResultMode::Counting, 0);
      e.drawPrimitives(PrimitiveType::Triangle, 0, 3);
    });
    uint64_t samples = 0;
    std::memcpy(&samples, visibility->contents(), 8);
    std::map<std::string, std::vector<float>> out;
    out["discarded"] = {samples == 0 ? 1.0f : 0.0f};
    if (samples == 0) return out;
    for (uint32_t c : r.colorOutputs) {
      std::vector<uint8_t> bytes = copy_out(colours[c], 16);
      std::vector<float>& v = out["color" + std::to_string(c)];
      v.resize(4);
      std::memcpy(v.data(), bytes.data(), 16);
    }
    if (depth) out["depth"] = test_hooks::read_depth(depth);
    return out;
  }

  std::shared_ptr<SamplerState> sampler;
  std::shared_ptr<Texture> target;
};

TEST_F(GpuAgreementTest, TranslatedProgramsAgreeWithTheStandIn) {
  // Fragment functions run twice: the alpha test off compares their outputs, on their discards.
  std::vector<ProgramRun> runs;
  for (const MslProgram& p : d3d9metal::testing::ValidPrograms()) {
    if (p.text.find("vertex VOut main0(") != std::string::npos) {
      runs.push_back({p, FunctionType::Vertex, false});
      continue;
    }
    runs.push_back({p, FunctionType::Fragment, false});
    runs.push_back({{p.name + "_alpha_test", p.text}, FunctionType::Fragment, true});
  }
  std::vector<MslCpuCase> cases;
  for (const ProgramRun& run : runs) cases.push_back({run.program, Driver(run)});
  const std::map<std::string, std::string> cpu = d3d9metal::testing::RunMslOnCpu(cases);
  for (const ProgramRun& run : runs) {
    const MslProgram& p = run.program;
    SCOPED_TRACE(p.name);
    const std::map<std::string, std::vector<float>> gpu =
        run.stage == FunctionType::Vertex ? run_vertex(p) : run_fragment(p, run.alphaTest);
    ASSERT_FALSE(gpu.empty());
    size_t reported = 0;
    for (const auto& [key, printed] : cpu)
      if (key.starts_with(p.name + ".")) reported++;
    EXPECT_EQ(reported, gpu.size());
    for (const auto& [output, values] : gpu) {
      const auto it = cpu.find(p.name + "." + output);
      ASSERT_NE(it, cpu.end()) << output << " was not reported on the CPU";
      if (output == "discarded") {
        EXPECT_EQ(it->second, values[0] ? "true" : "false") << "discards differ";
      } else if (output == "depth") {
        // The depth attachment holds the output clamped to the depth range.
        std::vector<float> depth = PrintedFloats(it->second);
        for (float& z : depth) z = std::isnan(z) ? z : std::clamp(z, 0.0f, 1.0f);
        ExpectAgree(output, depth, values);
      } else {
        ExpectAgree(output, PrintedFloats(it->second), values);
      }
    }
  }
}

}  // namespace
}  // namespace gpu_test
