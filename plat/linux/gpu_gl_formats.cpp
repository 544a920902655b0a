// The pixel formats of the GPU layer in GL.
#include <cstdarg>
#include <cstdio>

#include "plat/linux/gpu_gl.h"

namespace plat::gpu::gl {

namespace {

// What a shader reads as red, green, blue and alpha. A8Unorm is stored in a red-only texture, so
// its table row reads zero for the colours and takes alpha from the stored red.
#define kIdentity \
  { GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA }
#define kAlphaFromRed \
  { GL_ZERO, GL_ZERO, GL_ZERO, GL_RED }

// Formats in one class have the same size per pixel or the same block kind, as GL requires of a
// view that reinterprets a texture. RGBA8Unorm and its sRGB form, for example, share k32.
enum ViewClass { k8, k16, k32, k64, k128, kBC1, kBC2, kBC3, kDepth };

constexpr GLenum kDxt1 = GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, kDxt1s = GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT1_EXT;
constexpr GLenum kDxt3 = GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, kDxt3s = GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT3_EXT;
constexpr GLenum kDxt5 = GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, kDxt5s = GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5_EXT;
constexpr GLenum kSR8 = 0x8FBD;  // GL_SR8_EXT

// The number after the GL type is the bytes per pixel or, for BC formats, per 4 x 4 block. BC rows
// have no transfer format or type, as GL's compressed uploads take neither. BGRA formats are
// stored as RGBA and swapped by the GL_BGRA transfer, which the third flag marks.
const FormatInfo kTable[] = {
    {PixelFormat::A8Unorm, GL_R8, GL_RED, GL_UNSIGNED_BYTE, 1, false, false, false, k8, kAlphaFromRed},
    {PixelFormat::R8Unorm, GL_R8, GL_RED, GL_UNSIGNED_BYTE, 1, false, false, false, k8, kIdentity},
    {PixelFormat::R8Unorm_sRGB, kSR8, GL_RED, GL_UNSIGNED_BYTE, 1, false, false, false, k8, kIdentity},
    {PixelFormat::R16Float, GL_R16F, GL_RED, GL_HALF_FLOAT, 2, false, false, false, k16, kIdentity},
    {PixelFormat::RG8Unorm, GL_RG8, GL_RG, GL_UNSIGNED_BYTE, 2, false, false, false, k16, kIdentity},
    {PixelFormat::R32Float, GL_R32F, GL_RED, GL_FLOAT, 4, false, false, false, k32, kIdentity},
    {PixelFormat::RG16Unorm, GL_RG16, GL_RG, GL_UNSIGNED_SHORT, 4, false, false, false, k32, kIdentity},
    {PixelFormat::RG16Float, GL_RG16F, GL_RG, GL_HALF_FLOAT, 4, false, false, false, k32, kIdentity},
    {PixelFormat::RGBA8Unorm, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4, false, false, false, k32, kIdentity},
    {PixelFormat::RGBA8Unorm_sRGB, GL_SRGB8_ALPHA8, GL_RGBA, GL_UNSIGNED_BYTE, 4, false, false, false, k32, kIdentity},
    {PixelFormat::BGRA8Unorm, GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, 4, false, false, true, k32, kIdentity},
    {PixelFormat::BGRA8Unorm_sRGB, GL_SRGB8_ALPHA8, GL_BGRA, GL_UNSIGNED_BYTE, 4, false, false, true, k32, kIdentity},
    {PixelFormat::RGB10A2Unorm, GL_RGB10_A2, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV, 4, false, false, false, k32,
     kIdentity},
    {PixelFormat::BGR10A2Unorm, GL_RGB10_A2, GL_BGRA, GL_UNSIGNED_INT_2_10_10_10_REV, 4, false, false, true, k32,
     kIdentity},
    {PixelFormat::RG32Float, GL_RG32F, GL_RG, GL_FLOAT, 8, false, false, false, k64, kIdentity},
    {PixelFormat::RGBA16Unorm, GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT, 8, false, false, false, k64, kIdentity},
    {PixelFormat::RGBA16Float, GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, 8, false, false, false, k64, kIdentity},
    {PixelFormat::RGBA32Float, GL_RGBA32F, GL_RGBA, GL_FLOAT, 16, false, false, false, k128, kIdentity},
    {PixelFormat::BC1_RGBA, kDxt1, 0, 0, 8, true, false, false, kBC1, kIdentity},
    {PixelFormat::BC1_RGBA_sRGB, kDxt1s, 0, 0, 8, true, false, false, kBC1, kIdentity},
    {PixelFormat::BC2_RGBA, kDxt3, 0, 0, 16, true, false, false, kBC2, kIdentity},
    {PixelFormat::BC2_RGBA_sRGB, kDxt3s, 0, 0, 16, true, false, false, kBC2, kIdentity},
    {PixelFormat::BC3_RGBA, kDxt5, 0, 0, 16, true, false, false, kBC3, kIdentity},
    {PixelFormat::BC3_RGBA_sRGB, kDxt5s, 0, 0, 16, true, false, false, kBC3, kIdentity},
    {PixelFormat::Depth32Float_Stencil8, GL_DEPTH32F_STENCIL8, GL_DEPTH_STENCIL, GL_FLOAT_32_UNSIGNED_INT_24_8_REV, 8,
     false, true, false, kDepth, kIdentity},
};

#undef kIdentity
#undef kAlphaFromRed

}  // namespace

// Atomic because callers' threads and the GPU thread both report errors.
std::atomic<uint64_t> g_validation_errors{0};

// Null means the format is unsupported. Otherwise the pointer is into the constant table, so it
// stays valid and nobody frees it.
const FormatInfo* format_info(PixelFormat format) {
  for (const FormatInfo& f : kTable)
    if (f.format == format) return &f;
  return nullptr;
}

// Compressed widths round up to whole blocks: 5 texels of BC3 take 2 blocks of 16, so 32 bytes,
// while 5 pixels of RGBA8 take 20.
uint64_t row_bytes(const FormatInfo& f, uint64_t width) {
  return f.compressed ? (width + 3) / 4 * f.bytes : width * f.bytes;
}

// Rows of blocks for compressed formats, so 5 texels of height count as 2 rows; otherwise rows of
// pixels.
uint64_t row_count(const FormatInfo& f, uint64_t height) { return f.compressed ? (height + 3) / 4 : height; }

// Reports and counts, then returns, so the caller itself has to abandon the bad call. A message
// longer than 511 characters is cut.
void validation_error(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  fprintf(stderr, "[gpu] %s\n", text);
  g_validation_errors.fetch_add(1);
}

}  // namespace plat::gpu::gl

// The total since the process started; a test compares it before and after, as it is not reset
// here.
uint64_t plat::gpu::test_hooks::validation_errors() { return gl::g_validation_errors.load(); }
