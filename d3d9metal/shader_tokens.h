// Fields of the Direct3D 9 shader token format (shader models 2 and 3), its register types and
// the opcodes the translator knows (the others are unsupported).
#pragma once
#include "recomp/types.h"

namespace d3d9metal {

enum RegType : u32 {
  kRegTemp = 0,
  kRegInput = 1,
  kRegConst = 2,
  kRegAddr = 3,  // vertex shader a0; pixel shader texture coordinate t<n>
  kRegRastOut = 4,
  kRegAttrOut = 5,
  kRegOutput = 6,  // shader model 2 oT<n>, shader model 3 o<n>
  kRegConstInt = 7,
  kRegColorOut = 8,
  kRegDepthOut = 9,
  kRegSampler = 10,
  kRegConst2 = 11,  // c2048..
  kRegConst3 = 12,  // c4096..
  kRegConst4 = 13,  // c6144..
  kRegConstBool = 14,
  kRegLoop = 15,
  kRegMisc = 17,  // vPos, vFace
  kRegPredicate = 19,
};

enum Opcode : u32 {
  kOpNop = 0,
  kOpMov = 1,
  kOpAdd = 2,
  kOpSub = 3,
  kOpMad = 4,
  kOpMul = 5,
  kOpRcp = 6,
  kOpRsq = 7,
  kOpDp3 = 8,
  kOpDp4 = 9,
  kOpMin = 10,
  kOpMax = 11,
  kOpSlt = 12,
  kOpSge = 13,
  kOpExp = 14,
  kOpLog = 15,
  kOpLit = 16,
  kOpDst = 17,
  kOpLrp = 18,
  kOpFrc = 19,
  kOpLoop = 27,
  kOpEndLoop = 29,
  kOpDcl = 31,
  kOpPow = 32,
  kOpCrs = 33,
  kOpSgn = 34,
  kOpAbs = 35,
  kOpNrm = 36,
  kOpSinCos = 37,
  kOpRep = 38,
  kOpEndRep = 39,
  kOpIf = 40,
  kOpIfc = 41,
  kOpElse = 42,
  kOpEndIf = 43,
  kOpBreak = 44,
  kOpBreakC = 45,
  kOpMova = 46,
  kOpDefB = 47,
  kOpDefI = 48,
  kOpTexKill = 65,
  kOpTex = 66,
  kOpCnd = 80,
  kOpDef = 81,
  kOpCmp = 88,
  kOpDp2Add = 90,
  kOpDsx = 91,
  kOpDsy = 92,
  kOpTexLdd = 93,
  kOpSetP = 94,
  kOpTexLdl = 95,
  kOpPhase = 0xFFFD,
};

// Control values of TEX (texld variants).
inline constexpr u32 kTexProject = 1;
inline constexpr u32 kTexBias = 2;

inline constexpr u32 kEndToken = 0x0000FFFF;
inline constexpr u32 kCommentMarker = 0xFFFE;
inline constexpr u32 kVertexVersionBase = 0xFFFE0000;
inline constexpr u32 kPixelVersionBase = 0xFFFF0000;

// Register parameter tokens.
inline u32 RegTypeOf(u32 t) { return ((t >> 28) & 7) | ((t >> 8) & 0x18); }
inline u32 RegNumOf(u32 t) { return t & 0x7FF; }
inline bool IsRelative(u32 t) { return (t >> 13) & 1; }

// DCL usage tokens.
inline u32 DclUsage(u32 u) { return u & 0x1F; }
inline u32 DclUsageIndex(u32 u) { return (u >> 16) & 0xF; }
inline u32 DclTextureType(u32 u) { return (u >> 27) & 0xF; }

}  // namespace d3d9metal
