// Render pipelines as linked GL programs with a vertex array each, depth-stencil states and sampler objects.
#include <algorithm>
#include <cstring>

#include "plat/linux/gpu_gl.h"

namespace plat::gpu::gl {

namespace {

// Translates pipeline, sampler and depth-stencil descriptors into GL objects and state.
// new_pipeline validates the descriptor on the calling thread, then links the program and fills a
// vertex array in one wait on the GPU thread. The vertex buffers in use are packed into
// consecutive GL bindings, and the sorted layout list stored in GlPipeline records which buffer
// each binding stands for. apply_depth_stencil and apply_blending issue GL calls directly, so they
// must run where the context is current. The destructors pass their deletes to the GPU thread.
struct VertexFormatInfo {
  VertexFormat format;
  GLint size;  // components, or GL_BGRA
  GLenum type;
  bool normalized;
  // Held separately because size can be GL_BGRA, an enum value from which no byte count can be
  // worked out.
  uint32_t bytes;
};

// A format without a row here makes vertex_format return null, and new_pipeline then refuses any
// attribute that uses it.
const VertexFormatInfo kVertexFormats[] = {
    {VertexFormat::UChar4, 4, GL_UNSIGNED_BYTE, false, 4},
    {VertexFormat::UChar4Normalized, 4, GL_UNSIGNED_BYTE, true, 4},
    {VertexFormat::Short2, 2, GL_SHORT, false, 4},
    {VertexFormat::Short4, 4, GL_SHORT, false, 8},
    {VertexFormat::UShort2Normalized, 2, GL_UNSIGNED_SHORT, true, 4},
    {VertexFormat::UShort4Normalized, 4, GL_UNSIGNED_SHORT, true, 8},
    {VertexFormat::Short2Normalized, 2, GL_SHORT, true, 4},
    {VertexFormat::Short4Normalized, 4, GL_SHORT, true, 8},
    {VertexFormat::Half2, 2, GL_HALF_FLOAT, false, 4},
    {VertexFormat::Half4, 4, GL_HALF_FLOAT, false, 8},
    {VertexFormat::Float, 1, GL_FLOAT, false, 4},
    {VertexFormat::Float2, 2, GL_FLOAT, false, 8},
    {VertexFormat::Float3, 3, GL_FLOAT, false, 12},
    {VertexFormat::Float4, 4, GL_FLOAT, false, 16},
    {VertexFormat::UChar4Normalized_BGRA, GL_BGRA, GL_UNSIGNED_BYTE, true, 4},
};

const VertexFormatInfo* vertex_format(VertexFormat format) {
  for (const VertexFormatInfo& f : kVertexFormats)
    if (f.format == format) return &f;
  return nullptr;
}

GLenum blend_factor(BlendFactor f) {
  switch (f) {
    case BlendFactor::Zero: return GL_ZERO;
    case BlendFactor::One: return GL_ONE;
    case BlendFactor::SourceColor: return GL_SRC_COLOR;
    case BlendFactor::OneMinusSourceColor: return GL_ONE_MINUS_SRC_COLOR;
    case BlendFactor::SourceAlpha: return GL_SRC_ALPHA;
    case BlendFactor::OneMinusSourceAlpha: return GL_ONE_MINUS_SRC_ALPHA;
    case BlendFactor::DestinationColor: return GL_DST_COLOR;
    case BlendFactor::OneMinusDestinationColor: return GL_ONE_MINUS_DST_COLOR;
    case BlendFactor::DestinationAlpha: return GL_DST_ALPHA;
    case BlendFactor::OneMinusDestinationAlpha: return GL_ONE_MINUS_DST_ALPHA;
    case BlendFactor::SourceAlphaSaturated: return GL_SRC_ALPHA_SATURATE;
    case BlendFactor::BlendColor: return GL_CONSTANT_COLOR;
    case BlendFactor::OneMinusBlendColor: return GL_ONE_MINUS_CONSTANT_COLOR;
    case BlendFactor::BlendAlpha: return GL_CONSTANT_ALPHA;
    case BlendFactor::OneMinusBlendAlpha: return GL_ONE_MINUS_CONSTANT_ALPHA;
  }
  // Reached only by a value outside the cases above.
  return GL_ONE;
}

GLenum blend_operation(BlendOperation o) {
  switch (o) {
    case BlendOperation::Add: return GL_FUNC_ADD;
    case BlendOperation::Subtract: return GL_FUNC_SUBTRACT;
    case BlendOperation::ReverseSubtract: return GL_FUNC_REVERSE_SUBTRACT;
    case BlendOperation::Min: return GL_MIN;
    case BlendOperation::Max: return GL_MAX;
  }
  return GL_FUNC_ADD;
}

// The enum's numeric value is the index, so the table must keep the enum's order. A value of 8 or
// more falls back to GL_ALWAYS, which lets everything pass.
GLenum compare_function(CompareFunction f) {
  static const GLenum kCompare[] = {GL_NEVER, GL_LESS, GL_EQUAL, GL_LEQUAL, GL_GREATER, GL_NOTEQUAL, GL_GEQUAL,
                                    GL_ALWAYS};
  return static_cast<uint64_t>(f) < 8 ? kCompare[static_cast<uint64_t>(f)] : GL_ALWAYS;
}

// Indexed by enum value like compare_function; a value past the table keeps the stored stencil
// unchanged.
GLenum stencil_operation(StencilOperation o) {
  static const GLenum kOps[] = {GL_KEEP, GL_ZERO, GL_REPLACE, GL_INCR, GL_DECR, GL_INVERT, GL_INCR_WRAP, GL_DECR_WRAP};
  return static_cast<uint64_t>(o) < 8 ? kOps[static_cast<uint64_t>(o)] : GL_KEEP;
}

GLint address_mode(SamplerAddressMode m) {
  switch (m) {
    case SamplerAddressMode::ClampToEdge: return GL_CLAMP_TO_EDGE;
    case SamplerAddressMode::MirrorClampToEdge: return GL_MIRROR_CLAMP_TO_EDGE;
    case SamplerAddressMode::Repeat: return GL_REPEAT;
    case SamplerAddressMode::MirrorRepeat: return GL_MIRRORED_REPEAT;
    case SamplerAddressMode::ClampToBorderColor: return GL_CLAMP_TO_BORDER;
  }
  return GL_CLAMP_TO_EDGE;
}

// Tells whether the linked shader declares the input as int or uint, scalar or vector. Such inputs
// need the integer form of the attribute call.
bool is_integer_attribute(GLenum type) {
  switch (type) {
    case GL_INT: case GL_INT_VEC2: case GL_INT_VEC3: case GL_INT_VEC4:
    case GL_UNSIGNED_INT: case GL_UNSIGNED_INT_VEC2: case GL_UNSIGNED_INT_VEC3: case GL_UNSIGNED_INT_VEC4:
      return true;
    default:
      return false;
  }
}

// Lets each check in new_pipeline report and return in one statement. A caller that passes no
// error pointer just gets null.
std::shared_ptr<RenderPipelineState> fail(std::shared_ptr<Error>* error, const std::string& message) {
  if (error) *error = std::make_shared<Error>(message);
  return nullptr;
}

}  // namespace

// Must run on the GPU thread, and before the program is deleted. The length includes the
// terminating zero, which the resize trims off.
std::string link_log(GLuint program) {
  GLint length = 0;
  glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
  std::string log(static_cast<size_t>(std::max(length, 1)), '\0');
  glGetProgramInfoLog(program, length, nullptr, log.data());
  log.resize(std::strlen(log.c_str()));
  return log;
}

// Gives 0 for a format missing from the table, so callers that need a real size must rule that out
// first.
uint64_t vertex_format_size(VertexFormat format) {
  const VertexFormatInfo* f = vertex_format(format);
  return f ? f->bytes : 0;
}

GlPipeline::~GlPipeline() {
  // Copies the names because the job may run after this object is gone.
  const GLuint program = program_, vertex_array = vertex_array_;
  gpu().serve([program, vertex_array] {
    glDeleteProgram(program);
    glDeleteVertexArrays(1, &vertex_array);
  });
}

GlSampler::~GlSampler() {
  const GLuint sampler = name;
  gpu().serve([sampler] { glDeleteSamplers(1, &sampler); });
}

std::shared_ptr<RenderPipelineState> new_pipeline(const RenderPipelineDescriptor& desc, std::shared_ptr<Error>* error) {
  if (!desc.vertexFunction || desc.vertexFunction->functionType() != FunctionType::Vertex)
    return fail(error, "no vertex function");
  if (!desc.fragmentFunction || desc.fragmentFunction->functionType() != FunctionType::Fragment)
    return fail(error, "no fragment function");
  const FunctionReflection& vs = desc.vertexFunction->reflection();
  const FunctionReflection& fs = desc.fragmentFunction->reflection();
  // Inputs and outputs are matched by name. A vertex output that the fragment function does not
  // read is allowed; the reverse is an error.
  for (const std::string& input : fs.userInputs)
    if (std::find(vs.userOutputs.begin(), vs.userOutputs.end(), input) == vs.userOutputs.end())
      return fail(error, "fragment input '" + input + "' is written by no vertex output");
  const VertexDescriptor& vd = desc.vertexDescriptor;
  std::vector<GlPipeline::Layout> layouts;
  // Goes through the attributes listed by the vertex function's reflection, so unused entries in
  // the descriptor are not checked.
  for (uint32_t a : vs.attributes) {
    const VertexAttributeDescriptor& attr = vd.attributes[a];
    if (!vertex_format(attr.format))
      return fail(error, "vertex attribute " + std::to_string(a) + " has no format in the vertex descriptor");
    if (attr.bufferIndex > kMaxBufferIndex)
      return fail(error, "vertex attribute " + std::to_string(a) + " names a buffer past 30");
    const VertexBufferLayoutDescriptor& l = vd.layouts[attr.bufferIndex];
    // First byte past this attribute within one vertex: a Float3 at offset 16 ends at 28.
    const uint64_t end = attr.offset + vertex_format_size(attr.format);
    // Attributes sharing a buffer share one layout, whose extent is the largest end among them. A
    // Float3 at offset 0 and a Half2 at offset 12 end at 12 and 16, so the extent is 16.
    auto it = std::find_if(layouts.begin(), layouts.end(), [&](auto& x) { return x.index == attr.bufferIndex; });
    if (it == layouts.end())
      layouts.push_back({static_cast<uint32_t>(attr.bufferIndex), l.stride,
                         l.stepFunction == VertexStepFunction::Constant, end});
    else
      it->extent = std::max(it->extent, end);
    // Accepts per-vertex stepping, or constant data with a step rate of 0. Everything else,
    // per-instance stepping included, is refused.
    if (l.stepFunction != VertexStepFunction::PerVertex &&
        !(l.stepFunction == VertexStepFunction::Constant && l.stepRate == 0))
      return fail(error, "vertex buffer layout " + std::to_string(attr.bufferIndex) + ": unsupported step function");
  }
  // The position after sorting becomes the GL binding index: with buffers 5 and 2 in use, buffer 2
  // gets binding 0 and buffer 5 gets binding 1. The order must not change after this.
  std::sort(layouts.begin(), layouts.end(), [](auto& x, auto& y) { return x.index < y.index; });
  if (layouts.size() > 16) return fail(error, "more than 16 vertex buffers");
  for (int i = 0; i < kMaxColorAttachments; i++) {
    // Invalid marks an unused slot and is accepted. Any other format must be known, uncompressed
    // and not depth.
    const PixelFormat f = desc.colorAttachments[i].pixelFormat;
    if (f != PixelFormat::Invalid && (!format_info(f) || format_info(f)->compressed || format_info(f)->depth))
      return fail(error, "colour attachment " + std::to_string(i) + ": not a colour render format");
  }
  // The job captures these locals by reference, which works because serve_and_wait returns only
  // when it is done. They stay empty and 0 if it never runs.
  std::string message;
  GLuint program = 0, vertex_array = 0;
  gpu().serve_and_wait([&] {
    program = glCreateProgram();
    glAttachShader(program, desc.vertexFunction->shader());
    glAttachShader(program, desc.fragmentFunction->shader());
    glLinkProgram(program);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    // A linked program no longer needs its shader objects. Left attached, they would stay alive in
    // GL after GlFunction deletes them, until the program goes too.
    glDetachShader(program, desc.vertexFunction->shader());
    glDetachShader(program, desc.fragmentFunction->shader());
    if (!ok) {
      // The log belongs to the program, so it is read before the delete. Setting program to 0 is
      // what signals failure after the wait.
      message = "link failed: " + link_log(program);
      glDeleteProgram(program);
      program = 0;
      return;
    }
    glCreateVertexArrays(1, &vertex_array);
    GLint count = 0;
    glGetProgramiv(program, GL_ACTIVE_ATTRIBUTES, &count);
    // The types come from the linked program because the descriptor only knows how the data is
    // stored, not how the shader declares the input.
    std::vector<std::pair<GLint, GLenum>> types;  // location, type
    for (GLint i = 0; i < count; i++) {
      char name[256];
      GLint size = 0;
      GLenum type = 0;
      glGetActiveAttrib(program, static_cast<GLuint>(i), sizeof name, nullptr, &size, &type, name);
      // Built-in inputs such as gl_VertexID have location -1 and so match no attribute below.
      types.emplace_back(glGetAttribLocation(program, name), type);
    }
    for (uint32_t a : vs.attributes) {
      const VertexAttributeDescriptor& attr = vd.attributes[a];
      const VertexFormatInfo& f = *vertex_format(attr.format);
      // The search always finds an entry, since the validation loop added a layout for the buffer
      // of every attribute in this same list.
      const auto binding = static_cast<GLuint>(
          std::find_if(layouts.begin(), layouts.end(), [&](auto& x) { return x.index == attr.bufferIndex; }) -
          layouts.begin());
      auto t = std::find_if(types.begin(), types.end(), [&](auto& x) { return x.first == static_cast<GLint>(a); });
      // Integer data for an integer input must skip the conversion to float. A UChar4 component of
      // 200 arrives as 200 in a uvec4 and as 200.0 in a vec4, while UChar4Normalized gives about
      // 0.78. An input the linker dropped is not in types and takes the float call.
      if (t != types.end() && is_integer_attribute(t->second) && !f.normalized && f.type != GL_FLOAT &&
          f.type != GL_HALF_FLOAT)
        glVertexArrayAttribIFormat(vertex_array, a, f.size, f.type, static_cast<GLuint>(attr.offset));
      else
        glVertexArrayAttribFormat(vertex_array, a, f.size, f.type, f.normalized ? GL_TRUE : GL_FALSE,
                                  static_cast<GLuint>(attr.offset));
      glVertexArrayAttribBinding(vertex_array, a, binding);
      glEnableVertexArrayAttrib(vertex_array, a);
    }
  });
  // An empty message with no program means the job did not run, as a failed link fills the
  // message.
  if (!program) return fail(error, message.empty() ? "no GL context" : message);
  return std::make_shared<GlPipeline>(desc, program, vertex_array, std::move(layouts));
}

std::shared_ptr<SamplerState> new_sampler(const SamplerDescriptor& d) {
  GLuint name = 0;
  gpu().serve_and_wait([&] {
    glCreateSamplers(1, &name);
    const bool mip = d.mipFilter != SamplerMipFilter::NotMipmapped;
    const bool min_linear = d.minFilter == SamplerMinMagFilter::Linear;
    GLint min = min_linear ? GL_LINEAR : GL_NEAREST;
    // GL packs the minification and mipmap filters into one value, so all four pairs are spelled
    // out. A linear minFilter with a nearest mipFilter gives GL_LINEAR_MIPMAP_NEAREST.
    if (mip)
      min = d.mipFilter == SamplerMipFilter::Linear ? (min_linear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR)
                                                    : (min_linear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST);
    glSamplerParameteri(name, GL_TEXTURE_MIN_FILTER, min);
    glSamplerParameteri(name, GL_TEXTURE_MAG_FILTER,
                        d.magFilter == SamplerMinMagFilter::Linear ? GL_LINEAR : GL_NEAREST);
    glSamplerParameteri(name, GL_TEXTURE_WRAP_S, address_mode(d.sAddressMode));
    glSamplerParameteri(name, GL_TEXTURE_WRAP_T, address_mode(d.tAddressMode));
    glSamplerParameteri(name, GL_TEXTURE_WRAP_R, address_mode(d.rAddressMode));
    static const GLfloat kBorders[3][4] = {{0, 0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1, 1}};
    const auto border = static_cast<uint64_t>(d.borderColor);
    // The enum value picks the row: transparent black, opaque black or opaque white. A value above
    // 2 falls back to transparent black.
    glSamplerParameterfv(name, GL_TEXTURE_BORDER_COLOR, kBorders[border > 2 ? 0 : border]);
    // GL rejects an anisotropy below 1, so a descriptor value of 0 is raised to 1, which means no
    // anisotropic filtering.
    glSamplerParameterf(name, GL_TEXTURE_MAX_ANISOTROPY, static_cast<GLfloat>(std::max<uint64_t>(1, d.maxAnisotropy)));
    glSamplerParameterf(name, GL_TEXTURE_MIN_LOD, mip ? d.lodMinClamp : 0.0f);
    glSamplerParameterf(name, GL_TEXTURE_MAX_LOD, mip ? d.lodMaxClamp : 0.0f);
  });
  // The name is still 0 if the job did not run.
  if (!name) return nullptr;
  return std::make_shared<GlSampler>(name);
}

void apply_depth_stencil(const DepthStencilDescriptor& d, uint32_t reference) {
  // Stays on even when every fragment should pass, because GL writes no depth while the depth test
  // is disabled. Writing without testing is expressed as GL_ALWAYS with the depth mask on.
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(compare_function(d.depthCompareFunction));
  glDepthMask(d.depthWriteEnabled ? GL_TRUE : GL_FALSE);
  glEnable(GL_STENCIL_TEST);
  for (const auto& [face, s] : {std::pair{GL_FRONT, d.frontFaceStencil}, std::pair{GL_BACK, d.backFaceStencil}}) {
    // Reference and masks are cut to their low 8 bits, so a reference of 0x1FF is used as 0xFF.
    // Both faces share the one reference.
    glStencilFuncSeparate(face, compare_function(s.stencilCompareFunction), static_cast<GLint>(reference & 0xFF),
                          s.readMask & 0xFF);
    glStencilOpSeparate(face, stencil_operation(s.stencilFailureOperation), stencil_operation(s.depthFailureOperation),
                        stencil_operation(s.depthStencilPassOperation));
    // This mask also limits stencil clears, which is why begin_pass opens it again before its own.
    glStencilMaskSeparate(face, s.writeMask & 0xFF);
  }
}

void apply_blending(const RenderPipelineDescriptor& desc) {
  for (GLuint i = 0; i < kMaxColorAttachments; i++) {
    const RenderPipelineColorAttachmentDescriptor& c = desc.colorAttachments[i];
    // Set before the blending test, because the write mask applies to attachments without blending
    // too.
    glColorMaski(i, (c.writeMask & ColorWriteMaskRed) != 0, (c.writeMask & ColorWriteMaskGreen) != 0,
                 (c.writeMask & ColorWriteMaskBlue) != 0, (c.writeMask & ColorWriteMaskAlpha) != 0);
    // The old factors and equations may stay in place, as GL ignores them while blending is off
    // for this draw buffer.
    if (!c.blendingEnabled) {
      glDisablei(GL_BLEND, i);
      continue;
    }
    glEnablei(GL_BLEND, i);
    glBlendFuncSeparatei(i, blend_factor(c.sourceRGBBlendFactor), blend_factor(c.destinationRGBBlendFactor),
                         blend_factor(c.sourceAlphaBlendFactor), blend_factor(c.destinationAlphaBlendFactor));
    glBlendEquationSeparatei(i, blend_operation(c.rgbBlendOperation), blend_operation(c.alphaBlendOperation));
  }
}

}  // namespace plat::gpu::gl
