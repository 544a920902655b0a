// Translation of one Direct3D 9 shader to Metal Shading Language source.
//
// EmitMSL builds an Emitter, decodes the tokens and calls Emitter::run, which walks the
// instructions and writes the body through the operand services (readSource, readDest,
// readSampler, regRead, write) and sampleCall; EmitMSL then wraps the body in the program frame:
// uniform structures, stage structures, bindings and the declarations of what the body used.
#pragma once
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "d3d9metal/shader_info.h"

namespace d3d9metal {

// One decoded operand.
struct Param {
  u32 type = 0;
  u32 num = 0;
  bool relative = false;
  u32 relType = 0;  // register type of the relative-address token; 15 is aL, anything else a0
  u32 relComp = 0;
  u32 writeMask = 15;
  bool saturate = false;
  i32 shift = 0;
  u32 swizzle = 0xE4;
  u32 srcMod = 0;
};

enum SampleMode : int {
  kSamplePlain = 0,
  kSampleBias = 1,
  kSampleLevel = 2,
  kSampleProjective = 3,
  kSampleGradient = 4,
};

struct Emitter {
  Emitter(const ShaderInfo& info, const std::set<int>& linked) : info(info), linked(linked) {}

  ShaderInfo info;
  const std::set<int>& linked;
  Decoded decoded;
  std::string body;
  std::set<int> temps, outsUsed, inputsUsed;
  std::map<int, std::string> floatDefs, intDefs;
  std::map<int, u32> boolDefs;
  bool usesA0 = false;
  bool usesP0 = false;
  std::string error;
  int depth = 1;
  int loopCounter = 0;
  std::vector<std::string> loopStack;

  // Translates decoded into body; false with error set when the shader cannot be expressed.
  bool run();

  // Operand cursor over the instruction being translated.
  void beginInstruction(const Inst& in);
  bool operandsLeft() const { return inst_ && cursor_ < inst_->params.size(); }
  std::string readSource();
  // The destination with its relative-address token, and the predicate token of a predicated
  // instruction, which then governs every write of the instruction.
  Param readDest();
  u32 readSampler();

  std::string regRead(const Param& p);
  void write(const Param& dst, std::string value);
  // when_true where the instruction's predicate holds, else when_false; when_true alone for an
  // unpredicated instruction.
  std::string predicated(const std::string& when_false, const std::string& when_true) const;
  // One body line at the current depth.
  void line(std::string_view text);
  std::string sampleCall(u32 n, const std::string& coord, int mode, const std::string& gradient);

  static std::string maskStr(u32 mask);
  static std::string cmpStr(u32 code, const std::string& a, const std::string& b);
  static std::string f(float x);

 private:
  bool nextToken(u32& t);
  void readPredicate();
  void indent();
  std::string loopRegister() const;
  std::string relativeIndex(const Param& p);
  std::string floatConst(const Param& p, u32 m);
  std::string destName(const Param& dst);
  std::string assignment(const std::string& name, const std::string& mask, const std::string& value, bool integer) const;
  void writeIndexedOutput(const Param& dst, const std::string& mask, const std::string& value);
  void collectDefinitions();
  void translate(const Inst& in);
  bool arithmetic(const Inst& in);
  bool flowControl(const Inst& in);
  void lit();
  void texture(const Inst& in);
  void setPredicate(const Inst& in);

  const Inst* inst_ = nullptr;
  size_t cursor_ = 0;
  std::string predicate_;  // bool4 text of the current instruction's predicate, empty when none
  bool predicateNegated_ = false;
};

// The four lines every program text begins with: the include, the namespace and the uniform
// records VSU and PSU.
extern const char kMslPrelude[];

// The alpha test of a fragment function on the colour variable color: the lines that discard the
// fragment when its alpha fails the comparison in the uniforms' misc.
std::string AlphaTest(const std::string& color);

// "u" usage "_" index: the user name by which a vertex output meets a pixel input.
std::string Name(int usage, int index);
// usage * 16 + index: the linkage key of a vertex output in the linked sets.
int LinkKey(int usage, int index);

// Complete program text of one vertex or fragment function named entry. linked holds the
// linkage keys (usage * 16 + index) of the vertex stage's outputs for a pixel shader.
bool EmitMSL(const u32* tokens, size_t count, const ShaderInfo& info, const std::set<int>& linked,
             const std::string& entry, std::string& msl, std::string& error);

}  // namespace d3d9metal
