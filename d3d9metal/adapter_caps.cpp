// The fixed adapter's capabilities: a shader model 3.0 GPU of the Direct3D 9 era.
#include <cstring>

#include "d3d9metal/direct3d9.h"

namespace d3d9metal {

void FillCaps(D3DCAPS9* caps) {
  std::memset(caps, 0, sizeof *caps);
  D3DCAPS9& c = *caps;
  c.DeviceType = D3DDEVTYPE_HAL;
  c.Caps2 = 0x60020000;                // CANAUTOGENMIPMAP, DYNAMICTEXTURES, FULLSCREENGAMMA
  c.Caps3 = 0x320;                     // ALPHA_FULLSCREEN_FLIP_OR_DISCARD, COPY_TO_VIDMEM, COPY_TO_SYSTEMMEM
  c.PresentationIntervals = 0x80000001;  // IMMEDIATE, ONE
  c.CursorCaps = 0x3;                  // COLOR, LOWRES
  c.DevCaps = 0x19AFF0;                // memory kinds, TL vertices, DRAWPRIMITIVES2(EX), HW T&L and rasterization, PUREDEVICE
  c.PrimitiveMiscCaps = 0x2ECFF2;      // masks, culling, blend operations, separate alpha blend, MRT and sRGB blending
  c.RasterCaps = 0x7022010;            // ZTEST, MIPMAPLODBIAS, ANISOTROPY, SCISSORTEST, SLOPESCALEDEPTHBIAS, DEPTHBIAS
  c.ZCmpCaps = c.AlphaCmpCaps = 0xFF;  // all eight comparisons
  c.SrcBlendCaps = 0x3FFF;             // ZERO through BLENDFACTOR
  c.DestBlendCaps = 0x27FF;            // ZERO through SRCALPHASAT, and BLENDFACTOR
  c.ShadeCaps = 0x84208;               // Gouraud colour, specular, alpha and fog
  c.TextureCaps = 0x1E805;             // PERSPECTIVE, ALPHA, cube and volume maps, their mipmaps
  c.TextureFilterCaps = c.CubeTextureFilterCaps = 0x7030700;  // point, linear, anisotropic; point and linear mips
  c.VolumeTextureFilterCaps = 0x3030300;                        // as above without anisotropic
  c.TextureAddressCaps = c.VolumeTextureAddressCaps = 0x1F;    // WRAP, MIRROR, CLAMP, BORDER, INDEPENDENTUV
  c.MaxTextureWidth = c.MaxTextureHeight = 16384;
  c.MaxVolumeExtent = 2048;
  c.MaxTextureRepeat = 32768;
  c.MaxTextureAspectRatio = 16384;
  c.MaxAnisotropy = 16;
  c.MaxVertexW = 1e10f;
  c.GuardBandLeft = c.GuardBandTop = -32768.0f;
  c.GuardBandRight = c.GuardBandBottom = 32768.0f;
  c.StencilCaps = 0xFF;  // KEEP through DECR, one-sided
  c.MaxTextureBlendStages = c.MaxSimultaneousTextures = 8;
  c.MaxActiveLights = c.MaxUserClipPlanes = 8;
  c.MaxVertexBlendMatrices = 4;
  c.MaxPointSize = 64.0f;
  c.MaxPrimitiveCount = 0x555555;
  c.MaxVertexIndex = 0xFFFFFF;
  c.MaxStreams = 16;
  c.MaxStreamStride = 1024;
  c.VertexShaderVersion = 0xFFFE0300;  // vs_3_0
  c.MaxVertexShaderConst = 256;
  c.PixelShaderVersion = 0xFFFF0300;  // ps_3_0
  c.PixelShader1xMaxValue = 1024.0f;
  c.DevCaps2 = 0x51;  // STREAMOFFSET, CAN_STRETCHRECT_FROM_TEXTURES, VERTEXELEMENTSCANSHARESTREAMOFFSET
  c.NumberOfAdaptersInGroup = 1;
  c.DeclTypes = 0x33F;  // UBYTE4(N), SHORT2N, SHORT4N, USHORT2N, USHORT4N, FLOAT16_2, FLOAT16_4
  c.NumSimultaneousRTs = 4;
  c.StretchRectFilterCaps = 0x3000300;  // point and linear minification and magnification
  c.VS20Caps = {1, 24, 32, 4};          // PREDICATION
  c.PS20Caps = {0x1F, 24, 32, 4, 512};  // swizzles, gradients, predication, no read or instruction limits
  c.VertexTextureFilterCaps = 0x1000100;  // point minification and magnification
  c.MaxVShaderInstructionsExecuted = c.MaxPShaderInstructionsExecuted = 65535;
  c.MaxVertexShader30InstructionSlots = c.MaxPixelShader30InstructionSlots = 512;
}

}  // namespace d3d9metal
