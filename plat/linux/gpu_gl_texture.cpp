// Textures: GL storage made lazily on the GPU thread, views, and the CPU's replaceRegion and getBytes.
#include <cstring>

#include "plat/linux/gpu_gl.h"

namespace plat::gpu::gl {

namespace {

using ull = unsigned long long;

// Halves per level and stops at 1: a size of 100 gives 12 at level 3, and a size of 5 gives 1 at
// level 2 and beyond.
uint64_t level_size(uint64_t size, uint64_t level) { return std::max<uint64_t>(1, size >> level); }

// Combines the caller's swizzle with the format's own channel order: natural names the GL channel
// that holds each of red, green, blue and alpha. A value outside the enum reads as zero.
GLenum swizzle_source(TextureSwizzle s, const GLenum natural[4]) {
  switch (s) {
    case TextureSwizzle::Zero:
      return GL_ZERO;
    case TextureSwizzle::One:
      return GL_ONE;
    case TextureSwizzle::Red:
      return natural[0];
    case TextureSwizzle::Green:
      return natural[1];
    case TextureSwizzle::Blue:
      return natural[2];
    case TextureSwizzle::Alpha:
      return natural[3];
  }
  return GL_ZERO;
}

// Besides the texture's own type, only a 2D view of a cube, meaning one of its faces, is allowed.
bool is_cube_view_type(TextureType parent, TextureType view) {
  if (parent == view) return true;
  return parent == TextureType::TypeCube && view == TextureType::Type2D;
}

}  // namespace

GlTexture::~GlTexture() {
  // A name of 0 means no GL texture was ever made. Otherwise the name is captured by value,
  // because this object may be gone when the GPU thread runs the closure.
  if (name_ != 0) {
    const GLuint name = name_;
    gpu().serve([name] { glDeleteTextures(1, &name); });
  }
}

GLenum GlTexture::target() const {
  switch (desc_.textureType) {
    case TextureType::Type2DMultisample:
      return GL_TEXTURE_2D_MULTISAMPLE;
    case TextureType::TypeCube:
      return GL_TEXTURE_CUBE_MAP;
    case TextureType::Type3D:
      return GL_TEXTURE_3D;
    default:
      return GL_TEXTURE_2D;
  }
}

// Makes the storage on first use and returns the same name afterwards. It calls GL, so it belongs
// on the GPU thread; creating a texture or a view elsewhere costs no GL work until something asks
// for the name.
GLuint GlTexture::name() {
  if (name_ != 0) return name_;
  const auto w = static_cast<GLsizei>(desc_.width), h = static_cast<GLsizei>(desc_.height);
  const auto levels = static_cast<GLsizei>(desc_.mipmapLevelCount);
  if (parent_) {
    // Makes the parent's storage first if need be; glTextureView accepts only a texture with
    // immutable storage, which the glTextureStorage calls below provide. For a view of a view this
    // recurses, and levels and slices count from the immediate parent.
    const GLuint parent = parent_->name();
    // The name must be generated, not created: glTextureView wants one that has no target yet, and
    // glCreateTextures would already give it one.
    glGenTextures(1, &name_);
    glTextureView(name_, target(), parent, info_.internal, static_cast<GLuint>(view_levels_.location),
                  static_cast<GLuint>(view_levels_.length), static_cast<GLuint>(view_slices_.location),
                  static_cast<GLuint>(view_slices_.length));
  } else {
    glCreateTextures(target(), 1, &name_);
    switch (desc_.textureType) {
      case TextureType::Type2DMultisample:
        glTextureStorage2DMultisample(name_, static_cast<GLsizei>(desc_.sampleCount), info_.internal, w, h, GL_TRUE);
        break;
      case TextureType::Type3D:
        glTextureStorage3D(name_, levels, info_.internal, w, h, static_cast<GLsizei>(desc_.depth));
        break;
      default:
        // For a cube map this one call allocates all six faces.
        glTextureStorage2D(name_, levels, info_.internal, w, h);
    }
  }
  if (desc_.textureType != TextureType::Type2DMultisample) {
    // The swizzle belongs to the texture object, so a view gets its own here, built from its own
    // format's channel order.
    const TextureSwizzleChannels& s = desc_.swizzle;
    const GLint swizzle[4] = {static_cast<GLint>(swizzle_source(s.red, info_.natural)),
                              static_cast<GLint>(swizzle_source(s.green, info_.natural)),
                              static_cast<GLint>(swizzle_source(s.blue, info_.natural)),
                              static_cast<GLint>(swizzle_source(s.alpha, info_.natural))};
    glTextureParameteriv(name_, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
  }
  return name_;
}

bool GlTexture::check_region(const char* what, Region r, uint64_t level, uint64_t slice) const {
  const uint64_t w = level_size(desc_.width, level), h = level_size(desc_.height, level);
  // Textures other than 3D have depth 1, which forces z to 0 and a depth of 1 in the checks below.
  const uint64_t d = desc_.textureType == TextureType::Type3D ? level_size(desc_.depth, level) : 1;
  const char* fault = nullptr;
  // Subtractions keep huge origins and sizes from wrapping. Compressed regions start on multiples
  // of 4 and end on one too, unless they reach the level's edge: on a level 10 wide, x 8 with
  // width 2 passes, while x 4 with width 2 is refused.
  if (level >= desc_.mipmapLevelCount)
    fault = "level out of range";
  else if (slice >= arrayLength())
    fault = "slice out of range";
  else if (r.size.width == 0 || r.size.height == 0 || r.size.depth == 0)
    fault = "empty region";
  else if (r.origin.x > w || r.size.width > w - r.origin.x || r.origin.y > h || r.size.height > h - r.origin.y ||
           r.origin.z > d || r.size.depth > d - r.origin.z)
    fault = "region outside the level";
  else if (info_.compressed &&
           (r.origin.x % 4 || r.origin.y % 4 || (r.size.width % 4 && r.origin.x + r.size.width != w) ||
            (r.size.height % 4 && r.origin.y + r.size.height != h)))
    fault = "region not on 4x4 blocks";
  if (!fault) return true;
  validation_error(
      "%s: %s (origin %llu,%llu,%llu size %llux%llux%llu, level %llu of %llu, slice %llu, level size "
      "%llux%llux%llu)",
      what, fault, ull(r.origin.x), ull(r.origin.y), ull(r.origin.z), ull(r.size.width), ull(r.size.height),
      ull(r.size.depth), ull(level), ull(desc_.mipmapLevelCount), ull(slice), ull(w), ull(h), ull(d));
  return false;
}

// Bytes from the first to the last one touched; the last row counts only its pixels, not its
// padding. Three rows of 200 bytes at 256 per row span 2 * 256 + 200 = 712, and a second image
// 1024 bytes on makes 1736. The height must not be 0, or the subtraction wraps.
uint64_t GlTexture::span(Size size, uint64_t bytesPerRow, uint64_t bytesPerImage) const {
  const uint64_t image = (row_count(info_, size.height) - 1) * bytesPerRow + row_bytes(info_, size.width);
  return size.depth > 1 ? (size.depth - 1) * bytesPerImage + image : image;
}

// GPU thread. Relies on the region and the row sizes having been checked by the caller.
void GlTexture::write(Region r, uint64_t level, uint64_t slice, const uint8_t* bytes, uint64_t bytesPerRow,
                      uint64_t bytesPerImage) {
  const GLuint tex = name();
  const auto x = static_cast<GLint>(r.origin.x), y = static_cast<GLint>(r.origin.y);
  // GL addresses a cube's faces as layers, so the slice takes the place of z.
  const auto z = static_cast<GLint>(desc_.textureType == TextureType::Type3D ? r.origin.z : slice);
  const auto w = static_cast<GLsizei>(r.size.width), h = static_cast<GLsizei>(r.size.height);
  const auto d = static_cast<GLsizei>(r.size.depth);
  const bool layered = desc_.textureType == TextureType::TypeCube || desc_.textureType == TextureType::Type3D;
  const auto lv = static_cast<GLint>(level);
  if (info_.compressed) {
    // Blocks go in tightly packed.
    const uint64_t row = row_bytes(info_, r.size.width), rows = row_count(info_, r.size.height);
    // Packing drops the caller's row and image padding, so the GL call needs no pixel-store
    // settings for blocks.
    std::vector<uint8_t> packed(row * rows * r.size.depth);
    for (uint64_t i = 0; i < r.size.depth; i++)
      for (uint64_t j = 0; j < rows; j++)
        std::memcpy(&packed[(i * rows + j) * row], bytes + i * bytesPerImage + j * bytesPerRow, row);
    const auto size = static_cast<GLsizei>(packed.size());
    if (layered)
      glCompressedTextureSubImage3D(tex, lv, x, y, z, w, h, d, info_.internal, size, packed.data());
    else
      glCompressedTextureSubImage2D(tex, lv, x, y, w, h, info_.internal, size, packed.data());
    return;
  }
  // Tight rows and images keep the driver's plain copy path.
  const auto row_length = static_cast<GLint>(bytesPerRow / info_.bytes);
  // GL wants the row length in pixels and the image height in rows: 1024 bytes per row at 4 bytes
  // a pixel is 256. This is why check_cpu_access insists on whole pixels and whole rows. Zero
  // bytes per image leaves the height to GL.
  const auto image_height = bytesPerImage ? static_cast<GLint>(bytesPerImage / bytesPerRow) : 0;
  glPixelStorei(GL_UNPACK_ROW_LENGTH, row_length == w ? 0 : row_length);
  glPixelStorei(GL_UNPACK_IMAGE_HEIGHT, image_height == h ? 0 : image_height);
  if (layered)
    glTextureSubImage3D(tex, lv, x, y, z, w, h, d, info_.transfer, info_.type, bytes);
  else
    glTextureSubImage2D(tex, lv, x, y, w, h, info_.transfer, info_.type, bytes);
  // Pixel-store settings belong to the context, so later uploads would inherit them if they were
  // left set.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glPixelStorei(GL_UNPACK_IMAGE_HEIGHT, 0);
}

// The reverse of write, also on the GPU thread. The GL read calls take z and depth for each
// texture type, so there is no separate 2D path.
void GlTexture::read(Region r, uint64_t level, uint64_t slice, uint8_t* bytes, uint64_t bytesPerRow,
                     uint64_t bytesPerImage) {
  const GLuint tex = name();
  const auto x = static_cast<GLint>(r.origin.x), y = static_cast<GLint>(r.origin.y);
  const auto z = static_cast<GLint>(desc_.textureType == TextureType::Type3D ? r.origin.z : slice);
  const auto w = static_cast<GLsizei>(r.size.width), h = static_cast<GLsizei>(r.size.height);
  const auto d = static_cast<GLsizei>(r.size.depth);
  const auto lv = static_cast<GLint>(level);
  if (info_.compressed) {
    const uint64_t row = row_bytes(info_, r.size.width), rows = row_count(info_, r.size.height);
    std::vector<uint8_t> packed(row * rows * r.size.depth);
    glGetCompressedTextureSubImage(tex, lv, x, y, z, w, h, d, static_cast<GLsizei>(packed.size()), packed.data());
    // Copies row by row, so the bytes between the caller's rows keep their old values.
    for (uint64_t i = 0; i < r.size.depth; i++)
      for (uint64_t j = 0; j < rows; j++)
        std::memcpy(bytes + i * bytesPerImage + j * bytesPerRow, &packed[(i * rows + j) * row], row);
    return;
  }
  const auto row_length = static_cast<GLint>(bytesPerRow / info_.bytes);
  const auto image_height = bytesPerImage ? static_cast<GLint>(bytesPerImage / bytesPerRow) : 0;
  glPixelStorei(GL_PACK_ROW_LENGTH, row_length == w ? 0 : row_length);
  glPixelStorei(GL_PACK_IMAGE_HEIGHT, image_height == h ? 0 : image_height);
  // The span is passed as the buffer's size, which stops GL from writing past the last row of the
  // region.
  glGetTextureSubImage(tex, lv, x, y, z, w, h, d, info_.transfer, info_.type,
                       static_cast<GLsizei>(span(r.size, bytesPerRow, bytesPerImage)), bytes);
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  glPixelStorei(GL_PACK_IMAGE_HEIGHT, 0);
}

namespace {

// The checks replaceRegion and getBytes share.
bool check_cpu_access(const GlTexture& t, const char* what, Region r, uint64_t level, uint64_t slice, const void* bytes,
                      uint64_t bytesPerRow, uint64_t bytesPerImage) {
  // The layout of the caller's memory is checked first, the region last. Compressed data need not
  // have rows that divide evenly, because its rows are copied one at a time.
  const char* fault = nullptr;
  if (t.storageMode() == StorageMode::Private)
    fault = "the texture's storage is private";
  else if (t.sampleCount() > 1 || t.info().depth)
    fault = "not for multisample or depth textures";
  else if (!bytes)
    fault = "no bytes";
  else if (bytesPerRow < row_bytes(t.info(), r.size.width) || (!t.info().compressed && bytesPerRow % t.info().bytes))
    fault = "bytes per row too few or not whole pixels";
  else if (r.size.depth > 1 && (bytesPerImage < bytesPerRow * row_count(t.info(), r.size.height) ||
                                (!t.info().compressed && bytesPerImage % bytesPerRow)))
    fault = "bytes per image too few or not whole rows";
  if (fault) {
    validation_error("%s: %s", what, fault);
    return false;
  }
  return t.check_region(what, r, level, slice);
}

}  // namespace

void GlTexture::replaceRegion(Region region, uint64_t level, uint64_t slice, const void* bytes, uint64_t bytesPerRow,
                              uint64_t bytesPerImage) {
  if (!check_cpu_access(*this, "replaceRegion", region, level, slice, bytes, bytesPerRow, bytesPerImage)) return;
  // A 2D region goes over in bands of about 1 MiB, so the GPU thread uploads one band while the next is copied.
  const uint64_t unit = info_.compressed ? 4 : 1;  // pixel rows per row of memory
  // The band is counted in pixel rows. At 4096 bytes per row it is 256 rows, or 1024 for
  // compressed formats, whose bands stay multiples of 4 and so start on block edges. Rows above 1
  // MiB go one memory row at a time. A region with depth goes over whole, since its images lie
  // bytesPerImage apart.
  const uint64_t band =
      region.size.depth > 1 ? region.size.height : std::max<uint64_t>(1, (1 << 20) / bytesPerRow) * unit;
  for (uint64_t y = 0; y < region.size.height; y += band) {
    Region part = region;
    part.origin.y += y;
    part.size.height = std::min(band, region.size.height - y);
    // Turns pixel rows into memory rows before applying the stride: for a compressed format, y
    // 1024 is memory row 256.
    const auto* from = static_cast<const uint8_t*>(bytes) + y / unit * bytesPerRow;
    const size_t size = span(part.size, bytesPerRow, bytesPerImage);
    auto copy = std::make_shared<Staging>(gpu().take_staging(size));
    // The caller's bytes are copied before this method returns, so the caller may reuse them
    // although the upload may still be pending.
    std::memcpy(copy->bytes.get(), from, size);
    // The shared pointer keeps the texture alive until the band is written; only then does the
    // staging memory go back.
    gpu().serve([self = shared_from_this(), copy, part, level, slice, bytesPerRow, bytesPerImage] {
      self->write(part, level, slice, copy->bytes.get(), bytesPerRow, bytesPerImage);
      gpu().give_staging(std::move(*copy));
    });
  }
}

void GlTexture::getBytes(void* bytes, uint64_t bytesPerRow, uint64_t bytesPerImage, Region region, uint64_t level,
                         uint64_t slice) {
  if (!check_cpu_access(*this, "getBytes", region, level, slice, bytes, bytesPerRow, bytesPerImage)) return;
  // Blocks the caller until the read is done, which is what makes the captures by reference valid.
  gpu().serve_and_wait([&] { read(region, level, slice, static_cast<uint8_t*>(bytes), bytesPerRow, bytesPerImage); });
}

std::shared_ptr<Texture> GlTexture::newTextureViewWithPixelFormat(PixelFormat format) {
  return newTextureViewWithPixelFormat(format, desc_.textureType, {0, desc_.mipmapLevelCount}, {0, arrayLength()});
}

std::shared_ptr<Texture> GlTexture::newTextureViewWithPixelFormat(PixelFormat format, TextureType type, Range levels,
                                                                  Range slices) {
  const FormatInfo* f = format_info(format);
  const char* fault = nullptr;
  // The formats must share a view class and agree on bgra. Keeping the same format needs no
  // special usage flag.
  if (!f || f->view_class != info_.view_class || f->bgra != info_.bgra)
    fault = "pixel format incompatible with the texture's";
  else if (format != desc_.pixelFormat && !(desc_.usage & TextureUsagePixelFormatView))
    fault = "the texture lacks pixel-format-view usage";
  else if (!is_cube_view_type(desc_.textureType, type))
    fault = "texture type incompatible with the texture's";
  else if (levels.length == 0 || levels.location >= desc_.mipmapLevelCount ||
           levels.length > desc_.mipmapLevelCount - levels.location)
    fault = "levels out of range";
  else if (slices.length == 0 || slices.location >= arrayLength() || slices.length > arrayLength() - slices.location ||
           (type == TextureType::TypeCube && slices.length != 6) ||
           (type != TextureType::TypeCube && slices.length != 1))
    fault = "slices out of range";
  if (fault) {
    validation_error("newTextureView: %s (format %llu of %llu)", fault, ull(format), ull(desc_.pixelFormat));
    return nullptr;
  }
  // The rest of the descriptor carries over, such as usage and swizzle. Sizes are those of the
  // first viewed level: a 256-wide texture viewed from level 2 is 64 wide, and the view's level 0
  // is the parent's level 2.
  TextureDescriptor d = desc_;
  d.pixelFormat = format;
  d.textureType = type;
  d.width = level_size(desc_.width, levels.location);
  d.height = level_size(desc_.height, levels.location);
  d.depth = type == TextureType::Type3D ? level_size(desc_.depth, levels.location) : 1;
  d.mipmapLevelCount = levels.length;
  auto view = std::make_shared<GlTexture>(d, *f);
  // Keeps the parent alive and marks this texture as a view. These three fields must be set before
  // name() is first called, since it reads them to choose between a view and new storage.
  view->parent_ = shared_from_this();
  view->view_levels_ = levels;
  view->view_slices_ = slices;
  return view;
}

}  // namespace plat::gpu::gl
