// The GPU layer the renderer draws with: devices, buffers, textures, command buffers with blit and render
// encoders, and the presenting layer with its drawables. Objects are counted (shared_ptr, nil is null);
// names and enum values are Metal's, so keys hash the same numbers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace plat::gpu {

enum class PixelFormat : uint64_t {
  Invalid = 0,
  A8Unorm = 1,
  R8Unorm = 10,
  R8Unorm_sRGB = 11,
  R16Float = 25,
  RG8Unorm = 30,
  R32Float = 55,
  RG16Unorm = 60,
  RG16Float = 65,
  RGBA8Unorm = 70,
  RGBA8Unorm_sRGB = 71,
  BGRA8Unorm = 80,
  BGRA8Unorm_sRGB = 81,
  RGB10A2Unorm = 90,
  BGR10A2Unorm = 94,
  RG32Float = 105,
  RGBA16Unorm = 110,
  RGBA16Float = 115,
  RGBA32Float = 125,
  BC1_RGBA = 130,
  BC1_RGBA_sRGB = 131,
  BC2_RGBA = 132,
  BC2_RGBA_sRGB = 133,
  BC3_RGBA = 134,
  BC3_RGBA_sRGB = 135,
  Depth32Float_Stencil8 = 260,
};

enum class TextureType : uint64_t { Type2D = 2, Type2DMultisample = 4, TypeCube = 5, Type3D = 7 };

enum class StorageMode : uint64_t { Shared = 0, Managed = 1, Private = 2 };

// Bits of a texture's usage.
enum TextureUsage : uint64_t {
  TextureUsageShaderRead = 0x1,
  TextureUsageShaderWrite = 0x2,
  TextureUsageRenderTarget = 0x4,
  TextureUsagePixelFormatView = 0x10,
};

// Bits of a buffer's resource options: the CPU cache mode in bits 0-3, the storage mode in bits 4-7.
enum ResourceOptions : uint64_t {
  ResourceCPUCacheModeWriteCombined = 0x1,
  ResourceStorageModeShared = 0x0,
  ResourceStorageModePrivate = 0x20,
};

enum class TextureSwizzle : uint8_t { Zero = 0, One = 1, Red = 2, Green = 3, Blue = 4, Alpha = 5 };

struct TextureSwizzleChannels {
  TextureSwizzle red = TextureSwizzle::Red, green = TextureSwizzle::Green, blue = TextureSwizzle::Blue,
                 alpha = TextureSwizzle::Alpha;
  bool operator==(const TextureSwizzleChannels&) const = default;
};

enum class LoadAction : uint64_t { DontCare = 0, Load = 1, Clear = 2 };
enum class StoreAction : uint64_t { DontCare = 0, Store = 1, MultisampleResolve = 2, StoreAndMultisampleResolve = 3 };

enum class CommandBufferStatus : uint64_t {
  NotEnqueued = 0,
  Enqueued = 1,
  Committed = 2,
  Scheduled = 3,
  Completed = 4,
  Error = 5
};

struct Origin {
  uint64_t x = 0, y = 0, z = 0;
};
struct Size {
  uint64_t width = 0, height = 0, depth = 0;
};
struct Region {
  Origin origin;
  Size size;
};
inline Region RegionMake2D(uint64_t x, uint64_t y, uint64_t width, uint64_t height) {
  return {{x, y, 0}, {width, height, 1}};
}
inline Region RegionMake3D(uint64_t x, uint64_t y, uint64_t z, uint64_t width, uint64_t height, uint64_t depth) {
  return {{x, y, z}, {width, height, depth}};
}
struct Range {
  uint64_t location = 0, length = 0;
};
struct ClearColor {
  double red = 0, green = 0, blue = 0, alpha = 1;
};


enum class VertexFormat : uint64_t {
  Invalid = 0,
  UChar4 = 3,
  UChar4Normalized = 9,
  Short2 = 16,
  Short4 = 18,
  UShort2Normalized = 19,
  UShort4Normalized = 21,
  Short2Normalized = 22,
  Short4Normalized = 24,
  Half2 = 25,
  Half4 = 27,
  Float = 28,
  Float2 = 29,
  Float3 = 30,
  Float4 = 31,
  UChar4Normalized_BGRA = 42,
};
enum class VertexStepFunction : uint64_t { Constant = 0, PerVertex = 1 };
// A layout stride given when the buffer is bound.
constexpr uint64_t BufferLayoutStrideDynamic = UINT64_MAX;

enum class BlendFactor : uint64_t {
  Zero = 0,
  One = 1,
  SourceColor = 2,
  OneMinusSourceColor = 3,
  SourceAlpha = 4,
  OneMinusSourceAlpha = 5,
  DestinationColor = 6,
  OneMinusDestinationColor = 7,
  DestinationAlpha = 8,
  OneMinusDestinationAlpha = 9,
  SourceAlphaSaturated = 10,
  BlendColor = 11,
  OneMinusBlendColor = 12,
  BlendAlpha = 13,
  OneMinusBlendAlpha = 14,
};
enum class BlendOperation : uint64_t { Add = 0, Subtract = 1, ReverseSubtract = 2, Min = 3, Max = 4 };
enum ColorWriteMask : uint64_t {
  ColorWriteMaskNone = 0,
  ColorWriteMaskAlpha = 0x1,
  ColorWriteMaskBlue = 0x2,
  ColorWriteMaskGreen = 0x4,
  ColorWriteMaskRed = 0x8,
  ColorWriteMaskAll = 0xF,
};

enum class CompareFunction : uint64_t {
  Never = 0,
  Less = 1,
  Equal = 2,
  LessEqual = 3,
  Greater = 4,
  NotEqual = 5,
  GreaterEqual = 6,
  Always = 7
};
enum class StencilOperation : uint64_t {
  Keep = 0,
  Zero = 1,
  Replace = 2,
  IncrementClamp = 3,
  DecrementClamp = 4,
  Invert = 5,
  IncrementWrap = 6,
  DecrementWrap = 7
};

enum class SamplerMinMagFilter : uint64_t { Nearest = 0, Linear = 1 };
enum class SamplerMipFilter : uint64_t { NotMipmapped = 0, Nearest = 1, Linear = 2 };
enum class SamplerAddressMode : uint64_t {
  ClampToEdge = 0,
  MirrorClampToEdge = 1,
  Repeat = 2,
  MirrorRepeat = 3,
  ClampToBorderColor = 5
};
enum class SamplerBorderColor : uint64_t { TransparentBlack = 0, OpaqueBlack = 1, OpaqueWhite = 2 };

enum class PrimitiveType : uint64_t { Point = 0, Line = 1, LineStrip = 2, Triangle = 3, TriangleStrip = 4 };
enum class IndexType : uint64_t { UInt16 = 0, UInt32 = 1 };
enum class CullMode : uint64_t { None = 0, Front = 1, Back = 2 };
enum class Winding : uint64_t { Clockwise = 0, CounterClockwise = 1 };
enum class TriangleFillMode : uint64_t { Fill = 0, Lines = 1 };
enum class VisibilityResultMode : uint64_t { Disabled = 0, Boolean = 1, Counting = 2 };

struct Viewport {
  double originX = 0, originY = 0, width = 0, height = 0, znear = 0, zfar = 1;
};
struct ScissorRect {
  uint64_t x = 0, y = 0, width = 0, height = 0;
};

class Device;
class Buffer;
class Texture;
class CommandQueue;
class CommandBuffer;
class BlitCommandEncoder;
class RenderCommandEncoder;
class MetalDrawable;

struct TextureDescriptor {
  TextureType textureType = TextureType::Type2D;
  PixelFormat pixelFormat = PixelFormat::RGBA8Unorm;
  uint64_t width = 1, height = 1, depth = 1;
  uint64_t mipmapLevelCount = 1;
  uint64_t sampleCount = 1;
  uint64_t usage = TextureUsageShaderRead;
  StorageMode storageMode = StorageMode::Shared;
  TextureSwizzleChannels swizzle;
};

class Buffer {
 public:
  virtual ~Buffer() = default;
  void* contents() const { return contents_; }
  uint64_t length() const { return length_; }

 protected:
  Buffer(void* contents, uint64_t length) : contents_(contents), length_(length) {}
  void* contents_;
  uint64_t length_;
};

class Texture {
 public:
  virtual ~Texture() = default;
  TextureType textureType() const { return desc_.textureType; }
  PixelFormat pixelFormat() const { return desc_.pixelFormat; }
  uint64_t width() const { return desc_.width; }
  uint64_t height() const { return desc_.height; }
  uint64_t depth() const { return desc_.depth; }
  uint64_t mipmapLevelCount() const { return desc_.mipmapLevelCount; }
  uint64_t sampleCount() const { return desc_.sampleCount; }
  uint64_t usage() const { return desc_.usage; }
  StorageMode storageMode() const { return desc_.storageMode; }
  TextureSwizzleChannels swizzle() const { return desc_.swizzle; }
  // Slices of the texture: 6 for a cube, else 1 (a 3D texture's depth is in the region).
  uint64_t arrayLength() const { return desc_.textureType == TextureType::TypeCube ? 6 : 1; }

  // Writes one region of a level and slice from bytes, copied at the call; refused on private storage.
  virtual void replaceRegion(Region region, uint64_t level, uint64_t slice, const void* bytes, uint64_t bytesPerRow,
                             uint64_t bytesPerImage) = 0;
  void replaceRegion(Region region, uint64_t level, const void* bytes, uint64_t bytesPerRow) {
    replaceRegion(region, level, 0, bytes, bytesPerRow, 0);
  }
  // Reads one region of a level and slice into bytes; refused on private storage.
  virtual void getBytes(void* bytes, uint64_t bytesPerRow, uint64_t bytesPerImage, Region region, uint64_t level,
                        uint64_t slice) = 0;
  void getBytes(void* bytes, uint64_t bytesPerRow, Region region, uint64_t level) {
    getBytes(bytes, bytesPerRow, 0, region, level, 0);
  }
  // A texture sharing this one's storage, seen in another compatible pixel format (and type, levels,
  // slices); nil when incompatible or out of range. Views keep this texture's swizzle.
  virtual std::shared_ptr<Texture> newTextureViewWithPixelFormat(PixelFormat format) = 0;
  virtual std::shared_ptr<Texture> newTextureViewWithPixelFormat(PixelFormat format, TextureType type, Range levels,
                                                                 Range slices) = 0;

 protected:
  explicit Texture(const TextureDescriptor& desc) : desc_(desc) {}
  TextureDescriptor desc_;
};

struct RenderPassColorAttachmentDescriptor {
  std::shared_ptr<Texture> texture;
  uint64_t level = 0, slice = 0, depthPlane = 0;
  std::shared_ptr<Texture> resolveTexture;
  uint64_t resolveLevel = 0, resolveSlice = 0, resolveDepthPlane = 0;
  LoadAction loadAction = LoadAction::DontCare;
  StoreAction storeAction = StoreAction::Store;
  ClearColor clearColor;
};

struct RenderPassDepthAttachmentDescriptor {
  std::shared_ptr<Texture> texture;
  uint64_t level = 0, slice = 0;
  LoadAction loadAction = LoadAction::DontCare;
  StoreAction storeAction = StoreAction::Store;
  double clearDepth = 1.0;
};

struct RenderPassStencilAttachmentDescriptor {
  std::shared_ptr<Texture> texture;
  uint64_t level = 0, slice = 0;
  LoadAction loadAction = LoadAction::DontCare;
  StoreAction storeAction = StoreAction::Store;
  uint32_t clearStencil = 0;
};

constexpr int kMaxColorAttachments = 4;

struct RenderPassDescriptor {
  RenderPassColorAttachmentDescriptor colorAttachments[kMaxColorAttachments];
  RenderPassDepthAttachmentDescriptor depthAttachment;
  RenderPassStencilAttachmentDescriptor stencilAttachment;
  std::shared_ptr<Buffer> visibilityResultBuffer;
};

class BlitCommandEncoder {
 public:
  virtual ~BlitCommandEncoder() = default;
  virtual void copyFromBuffer(const std::shared_ptr<Buffer>& sourceBuffer, uint64_t sourceOffset,
                              uint64_t sourceBytesPerRow, uint64_t sourceBytesPerImage, Size sourceSize,
                              const std::shared_ptr<Texture>& destinationTexture, uint64_t destinationSlice,
                              uint64_t destinationLevel, Origin destinationOrigin) = 0;
  virtual void copyFromTexture(const std::shared_ptr<Texture>& sourceTexture, uint64_t sourceSlice,
                               uint64_t sourceLevel, Origin sourceOrigin, Size sourceSize,
                               const std::shared_ptr<Buffer>& destinationBuffer, uint64_t destinationOffset,
                               uint64_t destinationBytesPerRow, uint64_t destinationBytesPerImage) = 0;
  virtual void endEncoding() = 0;
};

class RenderPipelineState;
class DepthStencilState;
class SamplerState;

// Commands inside one pass; the pass starts from the default state (no pipeline, depth always and unwritten,
// no culling, counter-clockwise front faces, the whole target as viewport and scissor). Bytes are copied at the
// call; buffers are read when the command buffer runs.
class RenderCommandEncoder {
 public:
  virtual ~RenderCommandEncoder() = default;
  virtual void setRenderPipelineState(const std::shared_ptr<RenderPipelineState>& state) = 0;
  virtual void setDepthStencilState(const std::shared_ptr<DepthStencilState>& state) = 0;
  virtual void setStencilReferenceValue(uint32_t value) = 0;
  virtual void setFrontFacingWinding(Winding winding) = 0;
  virtual void setCullMode(CullMode mode) = 0;
  virtual void setTriangleFillMode(TriangleFillMode mode) = 0;
  virtual void setScissorRect(ScissorRect rect) = 0;
  virtual void setBlendColor(float red, float green, float blue, float alpha) = 0;
  virtual void setViewport(Viewport viewport) = 0;
  virtual void setVertexBuffer(const std::shared_ptr<Buffer>& buffer, uint64_t offset, uint64_t index) = 0;
  virtual void setVertexBuffer(const std::shared_ptr<Buffer>& buffer, uint64_t offset, uint64_t attributeStride,
                               uint64_t index) = 0;
  virtual void setVertexBytes(const void* bytes, uint64_t length, uint64_t index) = 0;
  virtual void setFragmentBuffer(const std::shared_ptr<Buffer>& buffer, uint64_t offset, uint64_t index) = 0;
  virtual void setFragmentBytes(const void* bytes, uint64_t length, uint64_t index) = 0;
  virtual void setVertexTexture(const std::shared_ptr<Texture>& texture, uint64_t index) = 0;
  virtual void setFragmentTexture(const std::shared_ptr<Texture>& texture, uint64_t index) = 0;
  virtual void setVertexSamplerState(const std::shared_ptr<SamplerState>& sampler, uint64_t index) = 0;
  virtual void setFragmentSamplerState(const std::shared_ptr<SamplerState>& sampler, uint64_t index) = 0;
  // Counting spans write their samples passed as a 64-bit value at offset in the pass's visibility buffer.
  virtual void setVisibilityResultMode(VisibilityResultMode mode, uint64_t offset) = 0;
  virtual void drawPrimitives(PrimitiveType type, uint64_t vertexStart, uint64_t vertexCount) = 0;
  // Indices are read from indexBuffer's memory; the largest index of the type restarts strips.
  virtual void drawIndexedPrimitives(PrimitiveType type, uint64_t indexCount, IndexType indexType,
                                     const std::shared_ptr<Buffer>& indexBuffer, uint64_t indexBufferOffset,
                                     uint64_t instanceCount, int64_t baseVertex, uint64_t baseInstance) = 0;
  virtual void endEncoding() = 0;
};

// Commands run on the GPU thread in commit order; completion handlers run there too, in the order added, and
// waitUntilCompleted returns after them. GPU times are seconds of a monotonic clock.
class CommandBuffer {
 public:
  using Handler = std::function<void(CommandBuffer&)>;
  virtual ~CommandBuffer() = default;
  virtual std::shared_ptr<RenderCommandEncoder> renderCommandEncoderWithDescriptor(
      const RenderPassDescriptor& descriptor) = 0;
  virtual std::shared_ptr<BlitCommandEncoder> blitCommandEncoder() = 0;
  virtual void presentDrawable(const std::shared_ptr<MetalDrawable>& drawable) = 0;
  virtual void addCompletedHandler(Handler handler) = 0;
  virtual void commit() = 0;
  virtual void waitUntilCompleted() = 0;
  virtual CommandBufferStatus status() const = 0;
  virtual double GPUStartTime() const = 0;
  virtual double GPUEndTime() const = 0;
};

class CommandQueue {
 public:
  virtual ~CommandQueue() = default;
  virtual std::shared_ptr<CommandBuffer> commandBuffer() = 0;
};

enum class FunctionType : uint64_t { Vertex = 1, Fragment = 2 };

// What a compiled function reads and writes, for linking and validating pipelines.
struct FunctionReflection {
  struct UniformBlock {
    uint32_t index;    // the [[buffer(n)]] index
    uint32_t size;     // bytes, with the source's own layout
    uint32_t binding;  // GL uniform buffer binding
  };
  struct TextureBinding {
    uint32_t index;  // the [[texture(n)]] index
    TextureType kind;
    uint32_t unit;  // GL texture unit
  };
  FunctionType stage = FunctionType::Vertex;
  std::vector<uint32_t> attributes;       // vertex [[attribute(n)]] read, ascending
  std::vector<std::string> userInputs;    // fragment inputs, by GLSL name
  std::vector<std::string> userOutputs;   // vertex outputs, by GLSL name
  std::vector<uint32_t> colorOutputs;     // fragment [[color(n)]], ascending
  bool depthOutput = false;
  bool readsVertexId = false;
  std::vector<UniformBlock> uniformBlocks;
  std::vector<TextureBinding> textures;
};

// One entry point of a library, compiled into a GL shader object.
class Function {
 public:
  virtual ~Function() = default;
  virtual std::string name() const = 0;
  virtual FunctionType functionType() const = 0;
  virtual const FunctionReflection& reflection() const = 0;
  // The GLSL text the driver compiled.
  virtual const std::string& glsl() const = 0;
  // GPU thread: the compiled GL shader object, ready to attach to a program.
  virtual uint32_t shader() const = 0;
};


// Where attribute n of a vertex function comes from.
struct VertexAttributeDescriptor {
  VertexFormat format = VertexFormat::Invalid;
  uint64_t offset = 0;
  uint64_t bufferIndex = 0;
};
// How vertex buffer n is stepped through.
struct VertexBufferLayoutDescriptor {
  uint64_t stride = 0;  // bytes, 0 or BufferLayoutStrideDynamic
  VertexStepFunction stepFunction = VertexStepFunction::PerVertex;
  uint64_t stepRate = 1;
};
constexpr int kMaxVertexAttributes = 16;
constexpr int kMaxBufferIndex = 30;
struct VertexDescriptor {
  VertexAttributeDescriptor attributes[kMaxVertexAttributes];
  VertexBufferLayoutDescriptor layouts[kMaxBufferIndex + 1];
};

struct RenderPipelineColorAttachmentDescriptor {
  PixelFormat pixelFormat = PixelFormat::Invalid;
  uint64_t writeMask = ColorWriteMaskAll;
  bool blendingEnabled = false;
  BlendFactor sourceRGBBlendFactor = BlendFactor::One, destinationRGBBlendFactor = BlendFactor::Zero;
  BlendOperation rgbBlendOperation = BlendOperation::Add;
  BlendFactor sourceAlphaBlendFactor = BlendFactor::One, destinationAlphaBlendFactor = BlendFactor::Zero;
  BlendOperation alphaBlendOperation = BlendOperation::Add;
};

struct RenderPipelineDescriptor {
  std::shared_ptr<Function> vertexFunction, fragmentFunction;
  uint64_t rasterSampleCount = 1;
  VertexDescriptor vertexDescriptor;
  RenderPipelineColorAttachmentDescriptor colorAttachments[kMaxColorAttachments];
  PixelFormat depthAttachmentPixelFormat = PixelFormat::Invalid;
  PixelFormat stencilAttachmentPixelFormat = PixelFormat::Invalid;
};

class RenderPipelineState {
 public:
  virtual ~RenderPipelineState() = default;
};

struct StencilDescriptor {
  CompareFunction stencilCompareFunction = CompareFunction::Always;
  StencilOperation stencilFailureOperation = StencilOperation::Keep;
  StencilOperation depthFailureOperation = StencilOperation::Keep;
  StencilOperation depthStencilPassOperation = StencilOperation::Keep;
  uint32_t readMask = 0xFFFFFFFF, writeMask = 0xFFFFFFFF;
};

struct DepthStencilDescriptor {
  CompareFunction depthCompareFunction = CompareFunction::Always;
  bool depthWriteEnabled = false;
  StencilDescriptor frontFaceStencil, backFaceStencil;
};

class DepthStencilState {
 public:
  virtual ~DepthStencilState() = default;
};

struct SamplerDescriptor {
  SamplerMinMagFilter minFilter = SamplerMinMagFilter::Nearest, magFilter = SamplerMinMagFilter::Nearest;
  SamplerMipFilter mipFilter = SamplerMipFilter::NotMipmapped;
  uint64_t maxAnisotropy = 1;
  SamplerAddressMode sAddressMode = SamplerAddressMode::ClampToEdge, tAddressMode = SamplerAddressMode::ClampToEdge,
                     rAddressMode = SamplerAddressMode::ClampToEdge;
  SamplerBorderColor borderColor = SamplerBorderColor::TransparentBlack;
  float lodMinClamp = 0, lodMaxClamp = 3.40282347e38f;
};

class SamplerState {
 public:
  virtual ~SamplerState() = default;
};

class Library {
 public:
  virtual ~Library() = default;
  // Nil for a name the library has no entry point of.
  virtual std::shared_ptr<Function> newFunctionWithName(const std::string& name) = 0;
  virtual std::vector<std::string> functionNames() const = 0;
};

// Why a library could not be made.
class Error {
 public:
  explicit Error(std::string description) : description_(std::move(description)) {}
  const std::string& localizedDescription() const { return description_; }

 private:
  std::string description_;
};

struct CompileOptions {};

class Device {
 public:
  virtual ~Device() = default;
  virtual std::string name() const = 0;
  virtual std::shared_ptr<CommandQueue> newCommandQueue() = 0;
  // Zero-filled host memory of at least length bytes; nil for a length of 0.
  virtual std::shared_ptr<Buffer> newBufferWithLength(uint64_t length, uint64_t options) = 0;
  // The caller's memory, not copied: pointer and length 4 KiB-aligned, else nil. The deallocator runs after
  // the last reference is gone (the GPU's included).
  virtual std::shared_ptr<Buffer> newBufferWithBytesNoCopy(void* pointer, uint64_t length, uint64_t options,
                                                           std::function<void(void*, uint64_t)> deallocator) = 0;
  // Nil for sizes of 0 or past the limits, block-compressed render targets and unsupported sample counts.
  virtual std::shared_ptr<Texture> newTextureWithDescriptor(const TextureDescriptor& descriptor) = 0;
  virtual bool supportsTextureSampleCount(uint64_t sampleCount) const = 0;
  // Compiles every entry point of an MSL source; nil with *error (when given) set on the first failure.
  virtual std::shared_ptr<Library> newLibraryWithSource(const std::string& source, const CompileOptions& options,
                                                        std::shared_ptr<Error>* error) = 0;
  // One linked program of the two functions; nil with *error (when given) set when they cannot be linked.
  virtual std::shared_ptr<RenderPipelineState> newRenderPipelineStateWithDescriptor(
      const RenderPipelineDescriptor& descriptor, std::shared_ptr<Error>* error) = 0;
  virtual std::shared_ptr<DepthStencilState> newDepthStencilStateWithDescriptor(
      const DepthStencilDescriptor& descriptor) = 0;
  virtual std::shared_ptr<SamplerState> newSamplerStateWithDescriptor(const SamplerDescriptor& descriptor) = 0;
};

// The system default device, one per process, made on first call; null without OpenGL 4.5 core.
std::shared_ptr<Device> CreateSystemDefaultDevice();

// Before the first device: presents go to X11 windows over a connection of the layer's own. False (with a
// "[gpu] " line) after a device exists or without an X server.
bool UseX11();

class MetalDrawable {
 public:
  virtual ~MetalDrawable() = default;
  virtual std::shared_ptr<Texture> texture() const = 0;
};

// What a headless layer last presented: BGRA8 rows from the top.
struct PresentedImage {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> bgra;
};

// A surface that shows presented drawables, in a window or headless. Every setter may be called from any
// thread.
class MetalLayer {
 public:
  static std::shared_ptr<MetalLayer> layer();
  virtual ~MetalLayer() = default;
  virtual void setDevice(std::shared_ptr<Device> device) = 0;
  virtual std::shared_ptr<Device> device() const = 0;
  virtual void setPixelFormat(PixelFormat format) = 0;
  virtual PixelFormat pixelFormat() const = 0;
  virtual void setFramebufferOnly(bool on) = 0;
  virtual bool framebufferOnly() const = 0;
  virtual void setOpaque(bool on) = 0;
  virtual bool opaque() const = 0;
  virtual void setDisplaySyncEnabled(bool on) = 0;
  virtual bool displaySyncEnabled() const = 0;
  virtual void setDrawableSize(double width, double height) = 0;
  virtual void drawableSize(double* width, double* height) const = 0;
  // One of three drawables, waiting for one to come back for at most a second; nil then.
  virtual std::shared_ptr<MetalDrawable> nextDrawable() = 0;
  // The overlay drawn source-over on each presented image: premultiplied BGRA8 pixels (copied), its top left
  // corner at (left, top) pixels from the top left of the image shown (the window's, when presenting into one).
  virtual void setOverlay(const void* bgra, uint32_t width, uint32_t height, uint64_t bytesPerRow, int32_t left,
                          int32_t top) = 0;
  virtual void setOverlayHidden(bool hidden) = 0;
  // Presents into an X11 window (after UseX11); returns once the surface is made or refused on the GPU thread.
  virtual void attachWindow(unsigned long window) = 0;
  // Drops the window's surface; called before the window is destroyed. Presents then show nothing.
  virtual void detachWindow() = 0;
  // The last image a headless layer presented, the overlay in place; empty when none.
  virtual PresentedImage presentedImage() = 0;
};

// Switches for tests.
namespace test_hooks {
// "[gpu] " validation lines printed since the process started.
uint64_t validation_errors();
// While held the GPU thread runs no command buffer (CPU accesses to textures are still served).
void hold_gpu_thread(bool hold);
// Device creation acts as if the GL driver offered no 4.5 core context.
void force_no_gl45(bool on);
// Commands a render encoder has recorded (state setters and draws).
uint64_t recorded_commands(RenderCommandEncoder& encoder);
// The depth values of a depth attachment's level 0 (single-sample), rows from the top.
std::vector<float> read_depth(const std::shared_ptr<Texture>& texture);
// From now on the pipeline's draws rasterize nothing: transform feedback captures the vertex function's outputs,
// each named by its user name ("position" for the position). False, the pipeline unchanged, with the driver's
// reason in *error when an output is not a float vector the function writes.
bool capture_vertex_outputs(const std::shared_ptr<RenderPipelineState>& pipeline,
                            const std::vector<std::string>& outputs, std::string* error);
// What the pipeline's captured draws wrote: per output, the components of every vertex in the order drawn
// (strips as separate primitives).
std::map<std::string, std::vector<float>> captured_vertex_outputs(const std::shared_ptr<RenderPipelineState>& pipeline);
// How long nextDrawable waits for a drawable, in milliseconds (1000 by default).
void set_drawable_timeout_ms(uint32_t ms);
}  // namespace test_hooks

}  // namespace plat::gpu
