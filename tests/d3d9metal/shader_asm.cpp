/*
 * Turns shader text into a Direct3D 9 token vector, one line at a time. AssembleShader takes the
 * first non-blank line as the version, then cuts later lines into an instruction name, suffixes
 * and operands. ParseOperand turns operand text into an Operand, and EmitDest or EmitSource packs
 * that into one or two tokens. An ordinary instruction gathers its operand tokens first, because
 * the token in front of them carries their count. Bad text is reported through Line::fail, which
 * throws with the line's number and text.
 */
#include "shader_asm.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <map>
#include <stdexcept>
#include <string>

namespace d3d9metal::testing {

namespace {

// The control value lands in bits 16 and up of the instruction token; texld, texldp and texldb
// share opcode 66 and differ in nothing else.
struct OpShape {
  u32 opcode;
  bool hasDest;  // the first operand is a destination
  u32 control = 0;
};

// Built on the first call and shared afterwards. Operand counts are not in the table, so a line
// with an unusual number of operands is encoded as written.
const std::map<std::string, OpShape>& Opcodes() {
  static const std::map<std::string, OpShape> table = {
      {"nop", {0, false}},      {"mov", {1, true}},       {"add", {2, true}},         {"sub", {3, true}},
      {"mad", {4, true}},       {"mul", {5, true}},       {"rcp", {6, true}},         {"rsq", {7, true}},
      {"dp3", {8, true}},       {"dp4", {9, true}},       {"min", {10, true}},        {"max", {11, true}},
      {"slt", {12, true}},      {"sge", {13, true}},      {"exp", {14, true}},        {"log", {15, true}},
      {"lit", {16, true}},      {"dst", {17, true}},      {"lrp", {18, true}},        {"frc", {19, true}},
      {"m4x4", {20, true}},     {"m4x3", {21, true}},     {"m3x4", {22, true}},       {"m3x3", {23, true}},
      {"m3x2", {24, true}},     {"call", {25, false}},    {"callnz", {26, false}},    {"loop", {27, false}},
      {"ret", {28, false}},     {"endloop", {29, false}}, {"label", {30, false}},     {"pow", {32, true}},
      {"crs", {33, true}},      {"sgn", {34, true}},      {"abs", {35, true}},        {"nrm", {36, true}},
      {"sincos", {37, true}},   {"rep", {38, false}},     {"endrep", {39, false}},    {"if", {40, false}},
      {"ifc", {41, false}},     {"else", {42, false}},    {"endif", {43, false}},     {"break", {44, false}},
      {"breakc", {45, false}},  {"mova", {46, true}},     {"texcoord", {64, true}},   {"texkill", {65, true}},
      {"texld", {66, true}},    {"texldp", {66, true, 1}}, {"texldb", {66, true, 2}}, {"texbem", {67, true}},
      {"expp", {78, true}},     {"logp", {79, true}},     {"cnd", {80, true}},        {"cmp", {88, true}},
      {"bem", {89, true}},      {"dp2add", {90, true}},   {"dsx", {91, true}},        {"dsy", {92, true}},
      {"texldd", {93, true}},   {"setp", {94, true}},     {"texldl", {95, true}},     {"breakp", {96, false}},
      {"phase", {0xFFFD, false}},
  };
  return table;
}

// A comparison suffix overwrites the opcode's default control value: if_gt is encoded with control
// 1, setp_le with 6.
const std::map<std::string, u32> kComparisons = {{"gt", 1}, {"eq", 2}, {"ge", 3}, {"lt", 4}, {"ne", 5}, {"le", 6}};
// The usage fills the low bits of the token after the dcl opcode and its index starts at bit 16,
// so texcoord1 gives 0x80010005.
const std::map<std::string, u32> kUsages = {
    {"position", 0}, {"blendweight", 1}, {"blendindices", 2}, {"normal", 3}, {"psize", 4},
    {"texcoord", 5}, {"tangent", 6},     {"binormal", 7},     {"tessfactor", 8}, {"positiont", 9},
    {"color", 10},   {"fog", 11},        {"depth", 12},       {"sample", 13}};
// Shifted to bit 27 of the dcl usage token, so dcl_2d gives 0x90000000.
const std::map<std::string, u32> kTextureTypes = {{"2d", 2}, {"cube", 3}, {"volume", 4}};
// Values for bits 24 and up of a source token. The spellings dz and db select the same modifier,
// as do dw and da.
const std::map<std::string, u32> kSourceSuffixes = {{"bias", 2}, {"bx2", 4}, {"x2", 7}, {"dz", 9},
                                                     {"db", 9},   {"dw", 10}, {"da", 10}, {"abs", 11}};

struct Line {
  std::string text;
  int number;
  // Being noreturn, this lets ParseRegister end on a call to it without returning a value. Once
  // AssembleShader has cut off a predicate, the message shows the text without it.
  [[noreturn]] void fail(const std::string& why) const {
    throw std::invalid_argument("line " + std::to_string(number) + " \"" + text + "\": " + why);
  }
};

std::string Trim(std::string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return std::string(s.substr(a, b - a));
}

// Cuts at sep outside square brackets and trims the pieces. An empty string yields one empty
// element, not none, so callers have to test for it.
std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string cur;
  int bracket = 0;
  for (char ch : s) {
    if (ch == '[') ++bracket;
    if (ch == ']') --bracket;
    if (ch == sep && bracket == 0) {
      out.push_back(Trim(cur));
      cur.clear();
    } else {
      cur += ch;
    }
  }
  out.push_back(Trim(cur));
  return out;
}

// The five-bit register type is split: its low three bits go to bits 28-30, its high two to bits
// 11-12. Sampler s3 has type 10, so 2 << 28 and 8 << 8 join bit 31 and the number: 0xA0000803.
u32 RegBits(u32 type, u32 num) { return 0x80000000u | ((type & 7) << 28) | ((type & 0x18) << 8) | (num & 0x7FF); }

// Accepts decimal digits alone. A sign, a hex prefix or an empty string is refused before
// std::stoul, which would take some of these.
u32 ParseNumber(const std::string& s, const Line& line) {
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
    line.fail("bad number '" + s + "'");
  return static_cast<u32>(std::stoul(s));
}

// Accepts both the xyzw and the rgba names. Callers must check for -1 before they shift by the
// result or multiply it.
int CompIndex(char c) {
  switch (c) {
    case 'x': case 'r': return 0;
    case 'y': case 'g': return 1;
    case 'z': case 'b': return 2;
    case 'w': case 'a': return 3;
    default: return -1;
  }
}

struct Reg {
  u32 type = 0;
  u32 num = 0;
};

// Register by name: r5, oPos, $11:3 ...
Reg ParseRegister(const std::string& s, bool pixel, const Line& line) {
  // These names are matched whole. oPos, oFog and oPts are numbers 0, 1 and 2 of one register
  // type, and so are vPos and vFace numbers 0 and 1 of another.
  static const std::map<std::string, Reg> fixed = {
      {"a0", {3, 0}},   {"aL", {15, 0}},    {"p0", {19, 0}},  {"oPos", {4, 0}},
      {"oFog", {4, 1}}, {"oPts", {4, 2}},   {"vPos", {17, 0}}, {"vFace", {17, 1}},
      {"oDepth", {9, 0}}};
  if (auto it = fixed.find(s); it != fixed.end()) return it->second;
  // The raw form reaches register types that have no name here: $11:3 gives type 11, number 3.
  if (s.size() > 1 && s[0] == '$') {
    size_t colon = s.find(':');
    if (colon == std::string::npos) line.fail("raw register needs $type:number");
    return {ParseNumber(s.substr(1, colon - 1), line), ParseNumber(s.substr(colon + 1), line)};
  }
  static const std::pair<const char*, u32> banks[] = {{"oD", 5}, {"oT", 6}, {"oC", 8}, {"o", 6}, {"r", 0}, {"v", 1},
                                                       {"c", 2}, {"t", 3},  {"i", 7},  {"b", 14}, {"s", 10}, {"l", 18}};
  for (auto [prefix, type] : banks) {
    std::string p = prefix;
    // A digit must follow the prefix, which keeps "o" from claiming oD0 or oT1, whose next
    // character is a letter.
    if (s.compare(0, p.size(), p) == 0 && s.size() > p.size() && std::isdigit(static_cast<unsigned char>(s[p.size()]))) {
      if (p == "t" && !pixel) line.fail("t registers belong to pixel shaders");
      return {type, ParseNumber(s.substr(p.size()), line)};
    }
    if (s == p) return {type, 0};  // c[...], o[...] with the number inside the brackets
  }
  line.fail("unknown register '" + s + "'");
}

// For a destination the swizzle field holds the write mask letters. relToken has a meaning only
// when relative is set.
struct Operand {
  Reg reg;
  bool relative = false;
  u32 relToken = 0;
  std::string swizzle;  // letters after the last '.' outside brackets
  u32 srcMod = 0;
};

// Peels the text from the outside in: prefix, swizzle, modifier suffix, then brackets. "-c[aL +
// 2].wzyx" loses its sign and swizzle, leaving "c" as the register name and "aL + 2" as the index,
// and ends as type 2, number 2 with a relative token.
Operand ParseOperand(std::string s, bool pixel, const Line& line) {
  Operand op;
  bool negate = false;
  if (s.rfind("1-", 0) == 0) {
    op.srcMod = 6;
    s = Trim(s.substr(2));
  } else if (!s.empty() && s[0] == '!') {
    op.srcMod = 13;
    s = Trim(s.substr(1));
  } else if (!s.empty() && s[0] == '-') {
    negate = true;
    s = Trim(s.substr(1));
  }
  // A dot counts as the start of a swizzle only behind the last bracket; the one in c[a0.x]
  // belongs to the index.
  size_t close = s.rfind(']');
  size_t dot = s.rfind('.');
  if (dot != std::string::npos && (close == std::string::npos || dot > close)) {
    op.swizzle = s.substr(dot + 1);
    s = s.substr(0, dot);
  }
  // The swizzle is already gone here, so a modifier has to be written before it, as in r0_bx2.x.
  size_t under = s.rfind('_');
  if (under != std::string::npos && (close == std::string::npos || under > close)) {
    auto it = kSourceSuffixes.find(s.substr(under + 1));
    if (it == kSourceSuffixes.end()) line.fail("unknown source modifier '" + s.substr(under + 1) + "'");
    op.srcMod = it->second;
    s = s.substr(0, under);
  }
  // Negation waits until the suffix is known, because each negatable modifier has its own negated
  // code: -r0 turns 0 into 1, -r0_bx2 turns 4 into 5. The dz and dw modifiers have no such code
  // and fail.
  if (negate) {
    static const std::map<u32, u32> negated = {{0, 1}, {2, 3}, {4, 5}, {7, 8}, {11, 12}};
    auto it = negated.find(op.srcMod);
    if (it == negated.end()) line.fail("modifier cannot be negated");
    op.srcMod = it->second;
  }
  size_t open = s.find('[');
  std::string name = s.substr(0, open);
  op.reg = ParseRegister(name, pixel, line);
  if (open != std::string::npos) {
    if (s.back() != ']') line.fail("unclosed '['");
    std::string inside = s.substr(open + 1, s.size() - open - 2);
    u32 offset = 0;
    std::string index;
    // The parts may come in either order, and numbers add up: "a0.x + 5" and "5 + a0.x" both give
    // offset 5. Brackets with no register inside, as in c[5], leave index empty and are refused
    // below.
    for (const std::string& part : Split(inside, '+')) {
      if (!part.empty() && std::isdigit(static_cast<unsigned char>(part[0])))
        offset += ParseNumber(part, line);
      else
        index = part;
    }
    if (index == "aL") {
      op.relToken = RegBits(15, 0) | 0xE4u << 16;
    } else if (index.size() == 4 && index.compare(0, 3, "a0.") == 0 && CompIndex(index[3]) >= 0) {
      // Multiplying by 0x55 copies the two-bit component into all four swizzle places: a0.y gives
      // 0x55 and the token 0xB0550000.
      op.relToken = RegBits(3, 0) | (static_cast<u32>(CompIndex(index[3])) * 0x55u) << 16;
    } else {
      line.fail("bad relative index '" + inside + "'");
    }
    op.relative = true;
    // The number before the brackets counts too, so c5[a0.y + 2] becomes register 7 plus the
    // index.
    op.reg.num += offset;
  }
  return op;
}

// Two bits per component, x lowest. No letters means .xyzw, which is 0xE4; .wzyx gives 0x1B.
u32 SwizzleBits(const std::string& letters, const Line& line) {
  if (letters.empty()) return 0xE4;
  if (letters.size() > 4) line.fail("swizzle longer than 4");
  u32 bits = 0;
  for (size_t i = 0; i < 4; ++i) {
    // The last letter fills the places left over, so .xy reads as .xyyy and gives 0x54. The early
    // return for empty text keeps size() - 1 from wrapping.
    int c = CompIndex(letters[std::min(i, letters.size() - 1)]);
    if (c < 0) line.fail("bad swizzle '" + letters + "'");
    bits |= static_cast<u32>(c) << (2 * i);
  }
  return bits;
}

// One bit per component in whatever order the letters come: .xz gives 5, and no letters means all
// four.
u32 MaskBits(const std::string& letters, const Line& line) {
  if (letters.empty()) return 0xF;
  u32 mask = 0;
  for (char ch : letters) {
    int c = CompIndex(ch);
    if (c < 0) line.fail("bad write mask '" + letters + "'");
    mask |= 1u << c;
  }
  return mask;
}

struct ResultMods {
  u32 mods = 0;   // bit 0 saturate, bit 1 partial precision
  u32 shift = 0;  // signed 4-bit
};

// For oC0.xyz with _sat and _x2 the mask 7, mods 1 and shift 1 join the register bits 0x80000800
// to give 0x81170800. A source modifier on the operand is not encoded.
void EmitDest(const Operand& op, const ResultMods& rm, const Line& line, std::vector<u32>& out) {
  out.push_back(RegBits(op.reg.type, op.reg.num) | (op.relative ? 1u << 13 : 0) | MaskBits(op.swizzle, line) << 16 |
                rm.mods << 20 | rm.shift << 24);
  if (op.relative) out.push_back(op.relToken);
}

// -c[aL + 2].wzyx gives 0xA11B2002, where 0x2000 announces the index token 0xF0E40800 that must
// come directly after it.
void EmitSource(const Operand& op, const Line& line, std::vector<u32>& out) {
  out.push_back(RegBits(op.reg.type, op.reg.num) | (op.relative ? 1u << 13 : 0) | SwizzleBits(op.swizzle, line) << 16 |
                op.srcMod << 24);
  if (op.relative) out.push_back(op.relToken);
}

// The text must be exactly six characters long: vs_3_0 gives 0xFFFE0300. A final x stands for
// minor version 1, so ps_2_x gives 0xFFFF0201.
u32 ParseVersion(const std::string& s, const Line& line) {
  if (s.size() != 6 || s[2] != '_' || s[4] != '_' || (s.compare(0, 2, "vs") != 0 && s.compare(0, 2, "ps") != 0))
    line.fail("expected a version such as vs_3_0");
  u32 base = s[0] == 'v' ? 0xFFFE0000u : 0xFFFF0000u;
  u32 minor = s[5] == 'x' ? 1 : ParseNumber(s.substr(5), line);
  return base | ParseNumber(s.substr(3, 1), line) << 8 | minor;
}

// Writes straight to the output with a fixed length of two tokens, usage and register. With no
// suffix the usage token has bit 31 alone.
void AssembleDcl(const std::string& suffix, const std::vector<std::string>& operands, bool pixel, const Line& line,
                 std::vector<u32>& out) {
  if (operands.size() != 1) line.fail("dcl takes one register");
  u32 usage = 0x80000000u;
  if (!suffix.empty()) {
    size_t digits = suffix.find_first_of("0123456789");
    std::string name = suffix.substr(0, digits);
    // A missing index counts as 0, so dcl_texcoord equals dcl_texcoord0. As a lambda it runs only
    // in the branches that need a number; "2d" would fail to parse as one.
    auto index = [&] { return digits == std::string::npos ? 0 : ParseNumber(suffix.substr(digits), line); };
    // Matched on the whole suffix and first, because "2d" begins with a digit and would leave an
    // empty name.
    if (auto t = kTextureTypes.find(suffix); t != kTextureTypes.end())
      usage |= t->second << 27;
    else if (name == "type")
      usage |= index() << 27;
    else if (auto u = kUsages.find(name); u != kUsages.end())
      usage |= u->second | index() << 16;
    else
      line.fail("unknown declaration '" + suffix + "'");
  }
  Operand reg = ParseOperand(operands[0], pixel, line);
  out.push_back(0x0200001Fu);
  out.push_back(usage);
  EmitDest(reg, {}, line, out);
}

}  // namespace

std::vector<u32> AssembleShader(std::string_view text) {
  std::vector<u32> out;
  bool pixel = false;
  int number = 0;
  size_t pos = 0;
  // The <= lets the last line end without a newline; pos then passes size() and stops the loop.
  // Text that ends in a newline yields one more blank line, which is skipped but does no harm.
  while (pos <= text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string_view::npos) eol = text.size();
    std::string raw(text.substr(pos, eol - pos));
    pos = eol + 1;
    ++number;
    if (size_t c = raw.find("//"); c != std::string::npos) raw.resize(c);
    Line line{Trim(raw), number};
    if (line.text.empty()) continue;

    // A predicate in parentheses: "(p0.x) mov ..." or "(!p0) mov ...".
    std::string predicate;
    if (line.text[0] == '(') {
      size_t close = line.text.find(')');
      if (close == std::string::npos) line.fail("unclosed predicate");
      predicate = Trim(line.text.substr(1, close - 1));
      line.text = Trim(line.text.substr(close + 1));
    }
    size_t space = line.text.find_first_of(" \t");
    std::string head = line.text.substr(0, space);
    std::string rest = space == std::string::npos ? "" : Trim(line.text.substr(space));
    // Without the test for empty, Split would hand an instruction such as "else" one blank
    // operand.
    std::vector<std::string> operands = rest.empty() ? std::vector<std::string>{} : Split(rest, ',');

    // An empty output doubles as the sign that the version has not been read, so this branch is
    // taken once.
    if (out.empty()) {
      out.push_back(ParseVersion(head, line));
      pixel = head[0] == 'p';
      continue;
    }
    if (head == "raw") {
      // Base 0 lets std::stoul read hex with its 0x prefix. Repeated spaces give empty pieces,
      // which are skipped.
      for (const std::string& word : Split(rest, ' '))
        if (!word.empty()) out.push_back(static_cast<u32>(std::stoul(word, nullptr, 0)));
      continue;
    }
    if (head == "comment") {
      u32 n = ParseNumber(rest, line);
      // The block length sits above the 0xFFFE marker: "comment 3" gives 0x0003FFFE and three
      // zeros.
      out.push_back(0xFFFEu | n << 16);
      out.insert(out.end(), n, 0u);
      continue;
    }

    size_t under = head.find('_');
    std::string name = head.substr(0, under);
    std::string suffix = under == std::string::npos ? "" : head.substr(under + 1);
    if (name == "dcl") {
      AssembleDcl(suffix, operands, pixel, line, out);
      continue;
    }

    std::vector<u32> params;
    u32 opcode, control = 0;
    if (name == "def" || name == "defi" || name == "defb") {
      opcode = name == "def" ? 81 : name == "defi" ? 48 : 47;
      if (operands.size() != (opcode == 47 ? 2u : 5u)) line.fail(name + " takes a register and its values");
      EmitDest(ParseOperand(operands[0], pixel, line), {}, line, params);
      for (size_t i = 1; i < operands.size(); ++i) {
        const std::string& v = operands[i];
        // Keeps the exact float bits, so 1.5 becomes 0x3FC00000 and -0 keeps its sign as
        // 0x80000000.
        if (opcode == 81)
          params.push_back(std::bit_cast<u32>(std::stof(v)));
        else if (opcode == 48)
          params.push_back(static_cast<u32>(std::stoi(v)));
        else
          params.push_back(v == "true" ? 1u : v == "false" ? 0u : static_cast<u32>(std::stoul(v, nullptr, 0)));
      }
    } else {
      auto it = Opcodes().find(name);
      if (it == Opcodes().end()) line.fail("unknown opcode '" + name + "'");
      opcode = it->second.opcode;
      control = it->second.control;
      ResultMods rm;
      for (const std::string& s : Split(suffix, '_')) {
        // Shifts are four-bit two's complement numbers: _x8 is 3, while _d2 is -1, stored as 15,
        // and _d8 is -3, stored as 13.
        static const std::map<std::string, u32> shifts = {{"x2", 1}, {"x4", 2}, {"x8", 3}, {"d2", 15}, {"d4", 14}, {"d8", 13}};
        if (s.empty()) continue;
        if (auto c = kComparisons.find(s); c != kComparisons.end())
          control = c->second;
        else if (auto sh = shifts.find(s); sh != shifts.end())
          rm.shift = sh->second;
        else if (s == "sat")
          rm.mods |= 1;
        else if (s == "pp")
          rm.mods |= 2;
        else
          line.fail("unknown suffix '" + s + "'");
      }
      for (size_t i = 0; i < operands.size(); ++i) {
        Operand op = ParseOperand(operands[i], pixel, line);
        if (i == 0 && it->second.hasDest)
          EmitDest(op, rm, line, params);
        else
          EmitSource(op, line, params);
        // The predicate goes behind the first operand and behind that operand's index token, if it
        // has one. "(!p0)" gives 0xBDE41000.
        if (i == 0 && !predicate.empty()) {
          Operand p = ParseOperand(predicate, pixel, line);
          if (p.reg.type != 19 || (p.srcMod != 0 && p.srcMod != 13)) line.fail("bad predicate '" + predicate + "'");
          EmitSource(p, line, params);
          control |= 0x1000;  // bit 28 of the instruction token
        }
      }
    }
    // The length field has four bits. A count of 16 would spill into bit 28, the predicated bit.
    if (params.size() > 15) line.fail("too many operand tokens");
    // The length leaves out the instruction token itself: "mov r0, v1" starts with 0x02000001.
    out.push_back(opcode | control << 16 | static_cast<u32>(params.size()) << 24);
    out.insert(out.end(), params.begin(), params.end());
  }
  if (out.empty()) throw std::invalid_argument("no version line");
  out.push_back(0x0000FFFFu);
  return out;
}

}  // namespace d3d9metal::testing
