// Test-side assembler of Direct3D 9 shader model 2/3 token streams from readable instructions.
//
//   std::vector<u32> t = AssembleShader(R"(
//     ps_3_0
//     dcl_texcoord0 v0
//     dcl_2d s0
//     def c1, 0.5, 1, 2, -0
//     texldp r0, v0, s0
//     mul_sat_x2 oC0.xyz, r0, -c[aL + 2].wzyx
//   )");
//
// The first line is the version (vs_2_0, vs_3_0, ps_2_0, ps_3_0, or e.g. vs_1_1 for refused
// models); the end token is appended. Per line: opcode with its suffixes (comparison _gt _eq _ge
// _lt _ne _le; result modifiers _sat _pp _x2 _x4 _x8 _d2 _d4 _d8), then comma-separated operands.
// Registers: r v c a0 t i b s p0 aL oPos oFog oPts oD oT o oC oDepth vPos vFace l, and $T:N for a
// raw register type T and number N. Destinations take a write mask (.xz); sources take a
// swizzle (.wzyx, one letter replicates), a prefix - 1- or !, a suffix _bias _bx2 _x2 _dz _dw
// _abs, and relative addressing as c[a0.x + 5], c5[a0.y] or c[aL] (also on a destination,
// o[aL + 1]). A predicate prefix "(p0.x)" or "(!p0)" sets the predicated bit and puts the
// predicate token after the destination. dcl takes a usage suffix
// (dcl_texcoord1 o1, dcl_position v0; none for ps_2_0 v/t) or a texture type (dcl_2d, dcl_cube,
// dcl_volume, dcl_type9 for a raw value). def takes four floats, defi four integers, defb
// true/false. "comment N" emits a comment block of N zero tokens; "raw 0x... ..." emits tokens
// as they stand. Texture opcodes: texld texldp texldb texldl texldd texkill. The opcode names
// follow the Direct3D 9 assembly language; an unknown name, register or suffix throws
// std::invalid_argument naming the line.
#pragma once
#include <string_view>
#include <vector>

#include "recomp/types.h"

namespace d3d9metal::testing {

std::vector<u32> AssembleShader(std::string_view text);

}  // namespace d3d9metal::testing
