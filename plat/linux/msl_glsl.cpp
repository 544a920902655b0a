// The MSL to GLSL rewriter: tokens, then one pass of parsing and typing per entry point that writes GLSL
// as it goes.
#include "plat/linux/msl_glsl.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <set>

namespace plat::gpu::gl {

namespace {

// Thrown by fail and caught in RewriteMsl, so parsing methods need no error returns and may stop
// at whatever depth they are.
struct Fault {
  int line;
  std::string message;
};

// The End token has empty text, so its kind must be tested before its first character is looked
// at.
struct Token {
  enum Kind { End, Ident, Number, Punct } kind = End;
  std::string text;
  int line = 1;
};

// Being noreturn, it can end a method that must return a value, as in call and paramOf.
[[noreturn]] void fail(int line, std::string message) { throw Fault{line, std::move(message)}; }

// A decimal number of 1 to max digits.
bool Digits(const std::string& s, size_t max) {
  if (s.empty() || s.size() > max) return false;
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// Splits the source into tokens and closes the list with one End token, which peek relies on when
// it clamps to the last element.
std::vector<Token> Tokenize(std::string_view s) {
  // Two-character operators taken as one token. Pairs not listed come out as two tokens: "[[" is
  // two brackets, which lets attribute tell it apart by looking ahead, and "%=" is "%" then "=",
  // which no statement accepts.
  static const char* const kPairs[] = {"<<", ">>", "<=", ">=", "==", "!=", "&&", "||", "++", "--", "+=", "-=", "*=", "/="};
  std::vector<Token> out;
  int line = 1;
  bool lineStart = true;
  size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '\n') {
      ++line, ++i, lineStart = true;
      continue;
    }
    // lineStart is left alone here, so an indented directive still counts as the first thing on
    // its line.
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
      continue;
    }
    if (c == '/' && i + 1 < s.size() && s[i + 1] == '/') {
      while (i < s.size() && s[i] != '\n') ++i;
      continue;
    }
    if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      const int start = line;
      i += 2;
      while (i + 1 < s.size() && !(s[i] == '*' && s[i + 1] == '/')) line += s[i++] == '\n';
      if (i + 1 >= s.size()) fail(start, "unterminated comment");
      i += 2;
      continue;
    }
    if (c == '#') {
      size_t end = s.find('\n', i);
      if (end == std::string_view::npos) end = s.size();
      // Trailing blanks and carriage returns are cut first, so a source with CRLF line ends
      // matches too. The directive yields no token, as the GLSL text needs no counterpart.
      std::string_view directive = s.substr(i, end - i);
      while (!directive.empty() && (directive.back() == ' ' || directive.back() == '\r')) directive.remove_suffix(1);
      if (!lineStart || directive != "#include <metal_stdlib>") fail(line, "unsupported directive");
      i = end;
      continue;
    }
    lineStart = false;
    Token t;
    t.line = line;
    const unsigned char u = static_cast<unsigned char>(c);
    if (std::isalpha(u) || c == '_') {
      size_t j = i;
      while (j < s.size() && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '_')) ++j;
      t.kind = Token::Ident, t.text = std::string(s.substr(i, j - i));
      i = j;
    } else if (std::isdigit(u) || (c == '.' && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
      size_t j = i;
      if (c == '0' && j + 1 < s.size() && (s[j + 1] == 'x' || s[j + 1] == 'X')) {
        j += 2;
        while (j < s.size() && std::isxdigit(static_cast<unsigned char>(s[j]))) ++j;
        if (j == i + 2) fail(line, "bad number");
      } else {
        // One dot at most is taken: "1.2.3" stops before the second dot and then fails the test
        // for a glued-on character below.
        bool dot = false;
        while (j < s.size() && (std::isdigit(static_cast<unsigned char>(s[j])) || (s[j] == '.' && !dot))) dot |= s[j++] == '.';
        if (j < s.size() && (s[j] == 'e' || s[j] == 'E')) {
          ++j;
          if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
          if (j >= s.size() || !std::isdigit(static_cast<unsigned char>(s[j]))) fail(line, "bad number");
          while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
        }
      }
      // One suffix letter is allowed. In a hexadecimal number a final f has already been taken as
      // a digit.
      if (j < s.size() && (s[j] == 'u' || s[j] == 'U' || s[j] == 'f' || s[j] == 'F')) ++j;
      // A number that runs into a letter, digit, underscore or dot is refused rather than split,
      // so "1.0h" and "0x1g" are faults and not a number followed by a name.
      if (j < s.size() && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '_' || s[j] == '.'))
        fail(line, "bad number");
      t.kind = Token::Number, t.text = std::string(s.substr(i, j - i));
      i = j;
    } else {
      t.kind = Token::Punct;
      t.text = std::string(1, c);
      if (i + 1 < s.size() && std::strchr("<>=!&|+-*/", s[i + 1]))
        for (const char* p : kPairs)
          if (s[i] == p[0] && s[i + 1] == p[1]) t.text = p;
      if (!std::strchr("{}()[];,.<>=+-*/%!&|^?:~", c)) fail(line, std::string("unexpected character '") + c + "'");
      i += t.text.size();
    }
    out.push_back(std::move(t));
  }
  Token end;
  end.line = line;
  out.push_back(end);
  return out;
}

// Names GLSL reserves (keywords, reserved words) or that the rewriting itself emits.
const std::set<std::string>& Reserved() {
  static const std::set<std::string> names = {
      "attribute", "const", "uniform", "varying", "buffer", "shared", "coherent", "volatile", "restrict",
      "readonly", "writeonly", "atomic_uint", "layout", "centroid", "flat", "smooth", "noperspective", "patch",
      "sample", "break", "continue", "do", "for", "while", "switch", "case", "default", "if", "else",
      "subroutine", "in", "out", "inout", "float", "double", "int", "void", "bool", "true", "false", "invariant",
      "precise", "discard", "return", "mat2", "mat3", "mat4", "dmat2", "dmat3", "dmat4", "vec2", "vec3", "vec4",
      "ivec2", "ivec3", "ivec4", "bvec2", "bvec3", "bvec4", "dvec2", "dvec3", "dvec4", "uint", "uvec2", "uvec3",
      "uvec4", "lowp", "mediump", "highp", "precision", "sampler1D", "sampler2D", "sampler3D", "samplerCube",
      "struct", "common", "partition", "active", "asm", "class", "union", "enum", "typedef", "template", "this",
      "resource", "goto", "inline", "noinline", "public", "static", "extern", "external", "interface", "long",
      "short", "half", "fixed", "unsigned", "superp", "input", "output", "hvec2", "hvec3", "hvec4", "fvec2",
      "fvec3", "fvec4", "filter", "sizeof", "cast", "namespace", "using", "main", "texture", "textureLod",
      "textureGrad", "mix", "clamp", "inversesqrt", "dFdx", "dFdy", "uintBitsToFloat", "floatBitsToUint",
      "lessThan", "lessThanEqual", "greaterThan", "greaterThanEqual", "equal", "notEqual", "not"};
  return names;
}

std::string GlslName(const std::string& name) {
  // A name that already begins with m_ gets the prefix too. Otherwise a source using both out and
  // m_out would end with two variables called m_out; this way they become m_out and m_m_out.
  if (Reserved().count(name) || name.starts_with("gl_") || name.starts_with("m_") || name.find("__") != std::string::npos)
    return "m_" + name;
  return name;
}

// kind decides which fields count: base, width and dims for Num, name for the structure kinds,
// texture for Texture. dims holds the array sizes from the outermost inwards.
struct Type {
  enum Kind { Void, Num, StageIn, StageOut, Block, Texture, Sampler } kind = Void;
  char base = 'f';  // f, i, u, b
  int width = 1;
  std::vector<int> dims;
  std::string name;  // the structure of StageIn, StageOut and Block
  TextureType texture = TextureType::Type2D;
};

Type Num(char base, int width) {
  Type t;
  t.kind = Type::Num, t.base = base, t.width = width;
  return t;
}

bool IsScalar(const Type& t) { return t.kind == Type::Num && t.dims.empty() && t.width == 1; }
// A scalar or vector, not an array, structure, texture or sampler. Operators, conversions and
// function arguments require this before they look at base and width.
bool IsValue(const Type& t) { return t.kind == Type::Num && t.dims.empty(); }

// A base other than f, i or u gives the bool names. A 'u' of width 1 becomes uint and an 'f' of
// width 3 becomes vec3.
std::string GlslType(char base, int width) {
  if (width == 1) return base == 'f' ? "float" : base == 'i' ? "int" : base == 'u' ? "uint" : "bool";
  const char* prefix = base == 'f' ? "vec" : base == 'i' ? "ivec" : base == 'u' ? "uvec" : "bvec";
  return prefix + std::to_string(width);
}

// float, float2 ... bool4: the type of an MSL vector type name.
bool VectorTypeName(const std::string& s, Type& t) {
  static const std::pair<const char*, char> kBases[] = {{"float", 'f'}, {"int", 'i'}, {"uint", 'u'}, {"bool", 'b'}};
  for (const auto& [name, base] : kBases) {
    const size_t n = std::strlen(name);
    if (s.compare(0, n, name) != 0) continue;
    if (s.size() == n) return t = Num(base, 1), true;
    // The name must end right after the digit. float4x4 is three characters longer than float, so
    // it matches neither length and the result is false; matrices and float5 are therefore not
    // types here. t is left unchanged on false.
    if (s.size() == n + 1 && s[n] >= '2' && s[n] <= '4') return t = Num(base, s[n] - '0'), true;
  }
  return false;
}

struct Member {
  Type type;
  std::string name;
  std::string attribute;  // empty, or the attribute's name
  std::string argument;   // its argument
  // Kept so that a member can be blamed at its own line later, when an entry point uses the
  // structure and its attributes are checked.
  int line;
};

// find returns a pointer into members, good only until the vector changes; null means there is no
// such member.
struct Struct {
  std::vector<Member> members;
  const Member* find(const std::string& name) const {
    for (const Member& m : members)
      if (m.name == name) return &m;
    return nullptr;
  }
};

// A piece of finished GLSL with the type it has. lvalue defaults to false, so results of operators
// and calls cannot be assigned to unless the code that builds them says so.
struct Expr {
  std::string text;
  Type type;
  bool lvalue = false;
};

// text is what the body writes for this parameter; it stays empty for samplers and the stage
// input, whose names never reach the GLSL. index is the binding number of a buffer, texture or
// sampler.
struct Param {
  Type type;
  std::string text;
  uint32_t index = 0;
};

// MSL and std140 offsets of a uniform record's members; false at the first member they differ on.
bool CheckLayout(const Struct& s, uint32_t& size, std::string& bad) {
  // Both offsets are advanced side by side and must agree at every member. For {float2 a; float4
  // b; float c;} the offsets are 0, 16 and 32 in both, the end is 36, and the size rounds up to 48
  // because the largest alignment is 16.
  uint32_t msl = 0, std140 = 0, align = 4;
  for (const Member& m : s.members) {
    if (m.type.base == 'b') return bad = m.name, false;  // one byte in MSL
    const int w = m.type.width;
    // A three-component vector fills 16 bytes in MSL but 12 in std140, so a float after it would
    // land at 16 in one and 12 in the other. Width 3 is refused outright below, even as the last
    // member.
    const uint32_t mslSize = w == 1 ? 4 : w == 2 ? 8 : 16, mslAlign = mslSize;
    const uint32_t glSize = w == 1 ? 4 : w == 2 ? 8 : w == 3 ? 12 : 16;
    uint32_t glAlign = w == 3 ? 16 : glSize, count = 1, mslStride = mslSize, glStride = glSize;
    for (int d : m.type.dims) count *= static_cast<uint32_t>(d);
    // std140 rounds the array stride up to 16 bytes. An array of float has stride 4 in MSL and 16
    // here and is refused; an array of float4 has 16 in both and passes.
    if (!m.type.dims.empty()) glAlign = 16, glStride = (glSize + 15) / 16 * 16;
    msl = (msl + mslAlign - 1) / mslAlign * mslAlign;
    std140 = (std140 + glAlign - 1) / glAlign * glAlign;
    if (w == 3 || msl != std140 || mslStride != glStride) return bad = m.name, false;
    msl += mslStride * count;
    std140 += glStride * count;
    align = std::max(align, mslAlign);
  }
  size = (msl + align - 1) / align * align;
  return true;
}

// A recursive-descent parser that writes GLSL while it reads, with no syntax tree in between. Each
// parsing method starts at pos_, consumes its tokens and returns text or an Expr. Because there is
// one pass, a structure must be declared before the entry point that uses it. A fault leaves pos_,
// depth_ and scopes_ as they were, so the object is of no use afterwards.
class Rewriter {
 public:
  explicit Rewriter(std::string_view text) : toks_(Tokenize(text)) {}

  // Accepts using namespace metal, structures and entry points at the top level; a helper function
  // is refused as an unsupported declaration. Entry point names must differ across both stages,
  // and a text with structures alone is a fault.
  void run(std::vector<GlslShader>& shaders) {
    while (peek().kind != Token::End) {
      if (accept("using")) {
        expect("namespace");
        expect("metal");
        expect(";");
      } else if (accept("struct")) {
        structure();
      } else if (peek().text == "vertex" || peek().text == "fragment") {
        const int at = line();
        shaders.push_back(function());
        for (size_t i = 0; i + 1 < shaders.size(); ++i)
          if (shaders[i].name == shaders.back().name) fail(at, "function '" + shaders.back().name + "' declared twice");
      } else {
        fail(peek().line, "unsupported declaration '" + peek().text + "'");
      }
    }
    if (shaders.empty()) fail(peek().line, "no entry point");
  }

 private:
  // Tokens.
  const Token& peek(size_t ahead = 0) const { return toks_[std::min(pos_ + ahead, toks_.size() - 1)]; }
  // Does not move past End, so repeated calls at the end of the text keep returning it. The
  // reference stays valid after further reads because toks_ does not change once built.
  const Token& next() {
    const Token& t = peek();
    if (t.kind != Token::End) ++pos_;
    return t;
  }
  int line() const { return peek().line; }
  // Compares by text alone, so it serves names and punctuation alike. The End test comes first
  // since that token has no first character.
  bool is(const char* s) const {
    const Token& t = peek();
    return t.kind != Token::End && t.text[0] == s[0] && t.text == s;
  }
  bool accept(const char* s) {
    if (!is(s)) return false;
    ++pos_;
    return true;
  }
  void expect(const char* s) {
    if (!accept(s)) fail(line(), std::string("expected '") + s + "'" + found());
  }
  std::string found() const {
    return peek().kind == Token::End ? " at end of input" : " before '" + peek().text + "'";
  }
  std::string ident() {
    if (peek().kind != Token::Ident) fail(line(), "expected a name" + found());
    return next().text;
  }
  // [[name]] or [[name(argument)]]; false when none follows.
  bool attribute(std::string& name, std::string& argument) {
    // Nothing is consumed or changed when no attribute follows, so callers see their empty strings
    // and can test them.
    if (!(is("[") && peek(1).text == "[")) return false;
    pos_ += 2;
    name = ident();
    argument.clear();
    if (accept("(")) {
      while (!is(")")) {
        if (peek().kind == Token::End || is("]")) fail(line(), "bad attribute");
        // The tokens of the argument are joined without spaces, and the first closing parenthesis
        // ends it.
        argument += next().text;
      }
      expect(")");
    }
    expect("]");
    expect("]");
    return true;
  }
  // Counts how deeply the parsing methods are nested, so hostile or runaway nesting ends in a
  // fault and not in an exhausted stack. One pair of parentheses uses three levels: expression,
  // binary and unary. The count drops again when the guard leaves scope.
  struct Depth {
    explicit Depth(Rewriter& r) : r(r) {
      if (++r.depth_ > 200) fail(r.line(), "nesting too deep");
    }
    ~Depth() { --r.depth_; }
    Rewriter& r;
  };

  // Structures.
  void structure() {
    // Attributes are merely stored here. Whether they make sense depends on how an entry point
    // uses the structure, so interface and parameter check them. The structure's own name is a
    // lookup key and is not written to the GLSL.
    const int at = line();
    const std::string name = ident();
    if (structs_.count(name)) fail(at, "structure '" + name + "' declared twice");
    Struct s;
    expect("{");
    while (!accept("}")) {
      Member m;
      m.line = line();
      if (!VectorTypeName(ident(), m.type)) fail(m.line, "unsupported member type");
      m.name = ident();
      // A second bracket right behind the first means an attribute, not an array size.
      while (is("[") && peek(1).text != "[") {
        next();
        const Token& n = next();
        // The limit of five digits keeps stoi in range, and digits alone refuse sizes such as 0x10
        // or 4u.
        if (n.kind != Token::Number || !Digits(n.text, 5) || std::stoi(n.text) == 0)
          fail(n.line, "bad array size");
        m.type.dims.push_back(std::stoi(n.text));
        expect("]");
      }
      attribute(m.attribute, m.argument);
      if (s.find(m.name)) fail(m.line, "member '" + m.name + "' declared twice");
      s.members.push_back(m);
      expect(";");
    }
    expect(";");
    structs_[name] = std::move(s);
  }

  const Struct& structOf(const std::string& name, int at) const {
    auto it = structs_.find(name);
    if (it == structs_.end()) fail(at, "unknown type '" + name + "'");
    return it->second;
  }

  // Entry points.
  GlslShader function() {
    // Starts from a clean state, so bindings and names of one entry point do not reach the next.
    // The order below matters: parameters first, then the interface, which fills the name maps,
    // and the body last because it reads them.
    fn_ = Function{};
    GlslShader out;
    fn_.stage = next().text == "vertex" ? FunctionType::Vertex : FunctionType::Fragment;
    const bool vs = fn_.stage == FunctionType::Vertex;
    out.reflection.stage = fn_.stage;
    const int at = line();
    const std::string ret = ident();
    Type value;
    // A structure may be returned by both stages. A plain float4 or void is accepted from a
    // fragment function only.
    if (structs_.count(ret)) {
      fn_.outStruct = ret;
    } else if (!vs && VectorTypeName(ret, value) && value.base == 'f' && value.width == 4) {
      fn_.returnsColor = true;
    } else if (!(ret == "void" && !vs)) {
      fail(at, "unsupported return type '" + ret + "'");
    }
    out.name = ident();
    expect("(");
    if (!is(")")) {
      do parameter(out.reflection);
      while (accept(","));
    }
    expect(")");
    // Done after the whole list, as a texture and its sampler may be declared in either order.
    pairTextures(out.reflection);
    const std::string decls = interface(out.reflection);
    // Parameters live in fn_.params and not in a scope. Names are looked up in the scopes first,
    // so a local may hide a parameter.
    scopes_.assign(1, {});
    if (!is("{")) fail(line(), "expected '{'" + found());
    const std::string body = block(0);
    // GLSL wants the entry point to be called main, so the source's name survives in out.name
    // alone.
    out.glsl = "#version 450 core\n" + decls + "void main() " + body;
    return out;
  }

  // Reads one parameter, records it under its source name in fn_.params and adds what the caller
  // must bind to the reflection. The leading word picks the form: constant for buffers, then
  // textures, samplers, a stage structure and finally the built-in inputs.
  void parameter(FunctionReflection& r) {
    const int at = line();
    const bool constant = accept("constant");
    std::string typeName = ident();
    Param p;
    std::string name, attr, arg;
    if (constant) {
      const bool isStruct = structs_.count(typeName) > 0;
      if (!isStruct && !(VectorTypeName(typeName, p.type) && p.type.base != 'b')) fail(at, "unsupported buffer type");
      expect("&");
      name = ident();
      if (!attribute(attr, arg) || attr != "buffer") fail(at, "constant parameter without [[buffer(n)]]");
      p.index = bufferIndex(arg, at);
      // GL matches uniform blocks by name between the stages of a program. The stage prefix keeps
      // buffer 0 of a vertex function apart from buffer 0 of a fragment function.
      const std::string block = (fn_.stage == FunctionType::Vertex ? "vs_buffer" : "fs_buffer") + std::to_string(p.index);
      const uint32_t binding = UniformBinding(fn_.stage, p.index);
      uint32_t size = 0;
      std::string members;
      if (isStruct) {
        const Struct& s = structs_[typeName];
        std::string bad;
        if (!CheckLayout(s, size, bad)) fail(at, "member '" + bad + "' of '" + typeName + "' has no std140 layout");
        for (const Member& m : s.members) {
          if (!m.attribute.empty()) fail(m.line, "attribute on a uniform member");
          members += " " + GlslType(m.type.base, m.type.width) + " " + GlslName(m.name);
          for (int d : m.type.dims) members += "[" + std::to_string(d) + "]";
          members += ";";
        }
        // The block gets an instance name, so its members are written as name.member and cannot
        // collide with other globals.
        p.type.kind = Type::Block, p.type.name = typeName, p.text = GlslName(name);
        fn_.uniforms += "layout(std140, binding = " + std::to_string(binding) + ") uniform " + block + " {" + members +
                        " } " + p.text + ";\n";
      } else {
        std::string bad;
        // A buffer holding a single value goes through the same layout check as a structure with
        // one member, so float3 is refused here too. Its block has no instance name, which lets
        // the body use the value by its plain name.
        Struct one;
        one.members.push_back({p.type, name, "", "", at});
        if (!CheckLayout(one, size, bad)) fail(at, "buffer '" + name + "' has no std140 layout");
        p.text = GlslName(name);
        fn_.uniforms += "layout(std140, binding = " + std::to_string(binding) + ") uniform " + block + " { " +
                        GlslType(p.type.base, p.type.width) + " " + p.text + "; };\n";
      }
      for (const auto& b : r.uniformBlocks)
        if (b.index == p.index) fail(at, "buffer index used twice");
      r.uniformBlocks.push_back({p.index, size, binding});
    } else if (typeName == "texture2d" || typeName == "texturecube" || typeName == "texture3d") {
      expect("<");
      if (!accept("float")) fail(line(), "unsupported texture element type");
      expect(">");
      name = ident();
      if (!attribute(attr, arg) || attr != "texture") fail(at, "texture parameter without [[texture(n)]]");
      p.type.kind = Type::Texture;
      p.type.texture = typeName == "texture2d" ? TextureType::Type2D
                       : typeName == "texturecube" ? TextureType::TypeCube
                                                   : TextureType::Type3D;
      p.index = bufferIndex(arg, at);
      // Stricter than bufferIndex, which lets 30 through: TextureUnit gives each stage 16 units,
      // and index 16 of a fragment function would fall on unit 16, the first of the vertex stage.
      if (p.index >= 16) fail(at, "texture index out of range");
      p.text = GlslName(name);
      for (const auto& t : r.textures)
        if (t.index == p.index) fail(at, "texture index used twice");
      r.textures.push_back({p.index, p.type.texture, TextureUnit(fn_.stage, p.index)});
    } else if (typeName == "sampler") {
      name = ident();
      if (!attribute(attr, arg) || attr != "sampler") fail(at, "sampler parameter without [[sampler(n)]]");
      p.type.kind = Type::Sampler;
      p.index = bufferIndex(arg, at);
      if (fn_.samplers.count(p.index)) fail(at, "sampler index used twice");
      // The line is kept so that pairTextures can point at a sampler left without a texture.
      fn_.samplers[p.index] = at;
    } else if (structs_.count(typeName)) {
      name = ident();
      // A non-empty inStruct means a stage input was already seen, so a second one is refused.
      if (!attribute(attr, arg) || attr != "stage_in" || !fn_.inStruct.empty()) fail(at, "unsupported parameter");
      fn_.inStruct = typeName;
      p.type.kind = Type::StageIn, p.type.name = typeName;
    } else {
      if (!VectorTypeName(typeName, p.type)) fail(at, "unsupported parameter type '" + typeName + "'");
      name = ident();
      attribute(attr, arg);
      if (attr == "vertex_id" && fn_.stage == FunctionType::Vertex && p.type.base == 'u' && p.type.width == 1) {
        // gl_VertexID is an int in GLSL while the source sees a uint. The cast keeps the text in
        // step with the type recorded for the parameter.
        p.text = "uint(gl_VertexID)";
        r.readsVertexId = true;
      } else if (attr == "front_facing" && fn_.stage == FunctionType::Fragment && p.type.base == 'b' &&
                 p.type.width == 1) {
        p.text = "gl_FrontFacing";
      } else {
        fail(at, "unsupported parameter '" + name + "'");
      }
    }
    if (fn_.params.count(name)) fail(at, "parameter '" + name + "' declared twice");
    fn_.params[name] = p;
  }

  uint32_t bufferIndex(const std::string& arg, int at) const {
    // Two digits at most keep stoul in range, and an empty argument fails as well. Textures,
    // samplers, attributes and colour outputs use this too, some with a lower limit of their own.
    // The top index of 30 matches the offset of 31 in UniformBinding.
    if (!Digits(arg, 2)) fail(at, "bad binding index");
    const uint32_t n = static_cast<uint32_t>(std::stoul(arg));
    if (n > 30) fail(at, "binding index out of range");
    return n;
  }

  // Every texture needs the sampler of its index and every sampler a texture.
  void pairTextures(const FunctionReflection& r) const {
    // MSL passes textures and samplers separately, while the GLSL written here has one combined
    // sampler per texture on one unit. The pairing by index is what makes a single unit enough.
    for (const auto& t : r.textures)
      if (!fn_.samplers.count(t.index)) fail(line(), "texture " + std::to_string(t.index) + " has no sampler of its index");
    for (const auto& [n, at] : fn_.samplers) {
      bool paired = false;
      for (const auto& t : r.textures) paired |= t.index == n;
      if (!paired) fail(at, "sampler " + std::to_string(n) + " has no texture of its index");
    }
  }

  // The interface variables of the stage structures, the uniform blocks and the samplers.
  std::string interface(FunctionReflection& r) {
    // Besides the text, this fills fn_.inNames and fn_.outNames, through which member() turns
    // in.uv or out.position into a GLSL variable. A member that cannot be mapped is a fault, so
    // each member of a used structure has an entry afterwards.
    const bool vs = fn_.stage == FunctionType::Vertex;
    std::string s;
    if (!fn_.inStruct.empty()) {
      for (const Member& m : structs_[fn_.inStruct].members) {
        const std::string type = GlslType(m.type.base, m.type.width);
        if (!m.type.dims.empty()) fail(m.line, "array in a stage structure");
        if (vs) {
          if (m.attribute != "attribute") fail(m.line, "vertex input '" + m.name + "' without [[attribute(n)]]");
          const uint32_t n = bufferIndex(m.argument, m.line);
          if (n >= 16) fail(m.line, "attribute index out of range");
          for (uint32_t a : r.attributes)
            if (a == n) fail(m.line, "attribute index used twice");
          r.attributes.push_back(n);
          s += "layout(location = " + std::to_string(n) + ") in " + type + " in_" + m.name + ";\n";
          fn_.inNames[m.name] = "in_" + m.name;
        } else if (m.attribute == "position") {
          if (m.type.base != 'f' || m.type.width != 4) fail(m.line, "position must be a float4");
          fn_.inNames[m.name] = "gl_FragCoord";
        } else {
          // Values between the stages carry no location and are matched by name, so both sides
          // must arrive at the same one. Members t and coord both marked [[user(uv0)]] become uv0
          // in each shader and meet there.
          const std::string user = userName(m);
          s += "in " + type + " " + user + ";\n";
          r.userInputs.push_back(user);
          fn_.inNames[m.name] = user;
        }
      }
      // Members may come in any order; the reflection lists the indices in ascending order.
      std::sort(r.attributes.begin(), r.attributes.end());
    }
    if (!fn_.outStruct.empty()) {
      for (const Member& m : structs_[fn_.outStruct].members) {
        const std::string type = GlslType(m.type.base, m.type.width);
        if (!m.type.dims.empty()) fail(m.line, "array in a stage structure");
        if (m.attribute == "position" && vs) {
          if (m.type.base != 'f' || m.type.width != 4) fail(m.line, "position must be a float4");
          fn_.outNames[m.name] = "gl_Position";
        } else if (vs) {
          const std::string user = userName(m);
          s += "out " + type + " " + user + ";\n";
          r.userOutputs.push_back(user);
          fn_.outNames[m.name] = user;
        } else if (m.attribute == "color") {
          const uint32_t n = bufferIndex(m.argument, m.line);
          if (n >= kMaxColorAttachments || m.type.base == 'b') fail(m.line, "bad colour output");
          for (uint32_t c : r.colorOutputs)
            if (c == n) fail(m.line, "colour output used twice");
          r.colorOutputs.push_back(n);
          s += "layout(location = " + std::to_string(n) + ") out " + type + " out_" + m.name + ";\n";
          // depth(any) is the one form taken; another argument, such as less, ends in the fault
          // below.
          fn_.outNames[m.name] = "out_" + m.name;
        } else if (m.attribute == "depth" && m.argument == "any" && IsScalar(m.type) && m.type.base == 'f') {
          r.depthOutput = true;
          fn_.outNames[m.name] = "gl_FragDepth";
        } else {
          fail(m.line, "unsupported fragment output '" + m.name + "'");
        }
      }
      std::sort(r.colorOutputs.begin(), r.colorOutputs.end());
    }
    // A fragment function returning a bare float4 has no member to name its output, so
    // returnStatement writes to this fixed variable for colour 0.
    if (fn_.returnsColor) {
      s += "layout(location = 0) out vec4 out_color0;\n";
      r.colorOutputs.push_back(0);
    }
    // Collected so that localName can keep locals from hiding these globals.
    for (const auto* names : {&fn_.inNames, &fn_.outNames})
      for (const auto& [msl, glsl] : *names) fn_.stageNames.insert(glsl);
    s += fn_.uniforms;
    for (auto& [name, p] : fn_.params) {
      // Just textures get a declaration; samplers disappear into them and the uniform blocks were
      // already written by parameter.
      if (p.type.kind != Type::Texture) continue;
      const char* kind = p.type.texture == TextureType::Type2D ? "sampler2D"
                         : p.type.texture == TextureType::TypeCube ? "samplerCube"
                                                                   : "sampler3D";
      s += "layout(binding = " + std::to_string(TextureUnit(fn_.stage, p.index)) + ") uniform " + kind + " " + p.text +
           ";\n";
    }
    std::sort(r.uniformBlocks.begin(), r.uniformBlocks.end(), [](auto& a, auto& b) { return a.index < b.index; });
    std::sort(r.textures.begin(), r.textures.end(), [](auto& a, auto& b) { return a.index < b.index; });
    return s;
  }

  // The GLSL name of a stage member between the stages: its [[user(name)]], else its own name.
  static std::string userName(const Member& m) {
    // Only [[user(name)]] is accepted as an attribute, so interpolation qualifiers are refused.
    // The argument is checked for letters, digits and underscores because it goes into the GLSL as
    // a name.
    if (m.attribute.empty()) return GlslName(m.name);
    if (m.attribute != "user" || m.argument.empty()) fail(m.line, "unsupported attribute [[" + m.attribute + "]]");
    for (char c : m.argument)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') fail(m.line, "bad user name");
    if (m.type.base != 'f') fail(m.line, "stage member '" + m.name + "' is not floating-point");
    return GlslName(m.argument);
  }

  // Statements: each gives its GLSL text from where its first line's indentation ends, lines ending in '\n'.
  static std::string indent(int depth) { return std::string(static_cast<size_t>(depth) * 2, ' '); }

  // Opens a scope for the locals declared inside and drops it at the closing brace. Statements
  // that give no text are left out, so they leave no blank indented lines.
  std::string block(int depth) {
    Depth guard(*this);
    const int at = line();
    expect("{");
    scopes_.emplace_back();
    std::string s = "{\n";
    while (!accept("}")) {
      if (peek().kind == Token::End) fail(at, "unbalanced block: '{' without '}'");
      std::string one = statement(depth + 1);
      if (!one.empty()) s += indent(depth + 1) + one;
    }
    scopes_.pop_back();
    return s + indent(depth) + "}\n";
  }

  // Gives the branch of an if or the body of a for. When the statement has no text, a lone
  // semicolon stands in, as otherwise the condition would take hold of whatever is written next.
  std::string body(int depth) {
    std::string s = statement(depth);
    return s.empty() ? ";\n" : s;
  }

  // Two names in a row, the first of them a type, mark a declaration: "float4 c" is one,
  // "float4(1)" and "c = d" are not. It only looks ahead and consumes nothing.
  bool declarationAhead() const {
    Type t;
    if (peek().kind != Token::Ident || peek(1).kind != Token::Ident) return false;
    return VectorTypeName(peek().text, t) || structs_.count(peek().text);
  }

  // Reads one statement and returns its text ending in a newline, or nothing for an empty one.
  // Words without a branch here, such as while, do, continue or const, reach expressionStatement
  // and end there in a fault.
  std::string statement(int depth) {
    Depth guard(*this);
    const int at = line();
    if (is("{")) return block(depth);
    if (accept(";")) return "";
    if (accept("if")) {
      expect("(");
      Expr c = expression();
      if (!(IsScalar(c.type) && c.type.base == 'b')) fail(at, "if condition is not a bool");
      expect(")");
      std::string s = "if (" + c.text + ") " + body(depth);
      if (accept("else")) {
        // The first branch ends in a newline. Taking it off puts else on the same line as the
        // closing brace.
        s.pop_back();
        s += " else " + body(depth);
      }
      return s;
    }
    if (accept("for")) {
      expect("(");
      // The loop variable lives in a scope of its own that lasts through the condition, the step
      // and the body, and ends with the loop.
      scopes_.emplace_back();
      std::string init = is(";") ? "" : declarationAhead() ? declaration() : expressionStatement();
      expect(";");
      std::string cond;
      if (!is(";")) {
        Expr c = expression();
        if (!(IsScalar(c.type) && c.type.base == 'b')) fail(at, "for condition is not a bool");
        cond = c.text;
      }
      expect(";");
      std::string step;
      // The step may be empty or a list; a comma is demanded before each expression but the first.
      while (!is(")")) {
        if (!step.empty()) expect(","), step += ", ";
        step += expressionStatement();
      }
      expect(")");
      std::string s = "for (" + init + "; " + cond + "; " + step + ") " + body(depth);
      scopes_.pop_back();
      return s;
    }
    if (accept("switch")) {
      expect("(");
      Expr e = expression();
      if (!IsScalar(e.type) || (e.type.base != 'i' && e.type.base != 'u')) fail(at, "switch on a non-integer");
      expect(")");
      expect("{");
      // One scope serves the whole switch, so a local declared under one case is still known under
      // the later ones.
      scopes_.emplace_back();
      std::string s = "switch (" + e.text + ") {\n";
      // Holds "default" along with the case labels, so the same test finds either of them given
      // twice.
      std::set<std::string> labels;
      bool inCase = false;
      while (!accept("}")) {
        if (peek().kind == Token::End) fail(at, "unbalanced block: '{' without '}'");
        if (accept("case")) {
          std::string label = accept("-") ? "-" : "";
          const Token& n = next();
          if (n.kind != Token::Number || n.text.find_first_of(".eE") != std::string::npos) fail(n.line, "bad case label");
          label += n.text;
          expect(":");
          if (!labels.insert(label).second) fail(n.line, "case label used twice");
          s += indent(depth + 1) + "case " + label + ":\n";
          inCase = true;
        } else if (accept("default")) {
          expect(":");
          if (!labels.insert("default").second) fail(at, "default used twice");
          s += indent(depth + 1) + "default:\n";
          inCase = true;
        } else {
          // GLSL allows no statement ahead of the first label.
          if (!inCase) fail(line(), "statement before the first case");
          std::string one = statement(depth + 2);
          if (!one.empty()) s += indent(depth + 2) + one;
        }
      }
      scopes_.pop_back();
      return s + indent(depth) + "}\n";
    }
    if (accept("break")) {
      expect(";");
      return "break;\n";
    }
    if (accept("return")) return returnStatement(at);
    if (accept("discard_fragment")) {
      expect("(");
      expect(")");
      expect(";");
      if (fn_.stage != FunctionType::Fragment) fail(at, "discard_fragment outside a fragment function");
      return "discard;\n";
    }
    std::string s = declarationAhead() ? declaration() : expressionStatement();
    expect(";");
    // Declaring a variable of the output structure gives no text, and a lone semicolon must not be
    // added for it.
    return s.empty() ? s : s + ";\n";
  }

  std::string returnStatement(int at) {
    // The assignment and the return are put in braces so that they stay one statement. Without
    // them, "if (c) return e;" would return whether or not c holds.
    if (fn_.returnsColor) {
      Expr e = expression();
      expect(";");
      if (!IsValue(e.type) || e.type.width != 4 || e.type.base == 'b') fail(at, "return value is not a float4");
      return "{ out_color0 = " + e.text + "; return; }\n";
    }
    // The members were written straight to the stage outputs as the body assigned them. The
    // returned expression is therefore parsed for its type alone and its text is dropped.
    if (!fn_.outStruct.empty()) {
      Expr e = expression();
      if (e.type.kind != Type::StageOut) fail(at, "return value is not the output structure");
    }
    expect(";");
    return "return;\n";
  }

  // T a = e, b;  (the output structure's variables dissolve)
  std::string declaration() {
    const int at = line();
    const std::string typeName = ident();
    Type t;
    if (!VectorTypeName(typeName, t)) {
      if (typeName != fn_.outStruct) fail(at, "unsupported local of type '" + typeName + "'");
      do {
        const std::string name = ident();
        // No variable is written for it. The scope entry is enough for member() to map o.position
        // to gl_Position.
        declare(name, Type{Type::StageOut, 'f', 1, {}, typeName, {}}, at);
      } while (accept(","));
      return "";
    }
    std::string s = GlslType(t.base, t.width) + " ";
    bool first = true;
    do {
      const std::string name = ident();
      if (!first) s += ", ";
      first = false;
      s += localName(name);
      // The initialiser is read before the name is declared, so in "float x = x" the right side
      // finds an outer x. GLSL resolves it in the same way.
      if (accept("=")) s += " = " + converted(expression(), t, at);
      declare(name, t, at);
    } while (accept(","));
    return s;
  }

  // A local's GLSL name: kept clear of the stage variables, which the source reaches through its structures.
  std::string localName(const std::string& name) const {
    // In the source, a local uv and the member in.uv can coexist. In GLSL the member is a global
    // named uv that the local would hide, so the local becomes m_uv. declaration and primary both
    // come through here and so agree on the name.
    const std::string glsl = GlslName(name);
    return fn_.stageNames.count(glsl) ? "m_" + name : glsl;
  }

  void declare(const std::string& name, const Type& t, int at) {
    // Just the innermost scope is checked, so hiding a name of an outer block is allowed.
    if (scopes_.back().count(name)) fail(at, "'" + name + "' declared twice");
    scopes_.back()[name] = t;
  }

  // An assignment, increment or call; its text without ';'.
  std::string expressionStatement() {
    const int at = line();
    // The left side is read with unary, not expression, so "a + b;" stops at the plus and fails
    // for lack of a semicolon. Increments and calls come back complete, and their text is the
    // statement.
    Expr lhs = unary();
    static const char* const kOps[] = {"=", "+=", "-=", "*=", "/="};
    for (const char* op : kOps) {
      if (!accept(op)) continue;
      if (!lhs.lvalue) fail(at, "assignment to something that is not a variable");
      Expr rhs = expression();
      if (op[0] == '=') return lhs.text + " = " + converted(rhs, lhs.type, at);
      // The right side must be a scalar or as wide as the left, which is what GLSL accepts for
      // these operators; the text is then passed on without a conversion.
      if (!IsValue(rhs.type) || lhs.type.base == 'b' || (rhs.type.width != 1 && rhs.type.width != lhs.type.width))
        fail(at, std::string("operands of '") + op + "' do not match");
      return lhs.text + " " + op + " " + rhs.text;
    }
    return lhs.text;
  }

  // e as a value of type t: widths must agree (a scalar widens), a base converts.
  static std::string converted(const Expr& e, const Type& t, int at) {
    // Conversions are written out because GLSL has fewer implicit ones than MSL; it has none from
    // float to int. For a float3 target, 1 becomes vec3(1), and a float f for an int target
    // becomes int(f). A vector is not cut down to a narrower type.
    if (!IsValue(e.type) || !IsValue(t)) fail(at, "cannot assign this value");
    if (e.type.width != t.width && e.type.width != 1)
      fail(at, "cannot assign a " + GlslType(e.type.base, e.type.width) + " to a " + GlslType(t.base, t.width));
    if (e.type.width == t.width && e.type.base == t.base) return e.text;
    return GlslType(t.base, t.width) + "(" + e.text + ")";
  }

  // Expressions.
  Expr expression() {
    Depth guard(*this);
    const int at = line();
    Expr c = binary(0);
    if (!accept("?")) return c;
    if (!(IsScalar(c.type) && c.type.base == 'b')) fail(at, "condition of '?:' is not a bool");
    // Both branches call expression again, so nested conditionals group to the right as in C.
    Expr a = expression();
    expect(":");
    Expr b = expression();
    if (!IsValue(a.type) || !IsValue(b.type) || a.type.width != b.type.width) fail(at, "branches of '?:' do not match");
    Type t = a.type;
    // One float branch makes the result float, as with c ? 1 : 0.5. Between int and uint the first
    // branch decides.
    if (a.type.base != b.type.base) t.base = a.type.base == 'f' || b.type.base == 'f' ? 'f' : a.type.base;
    return {c.text + " ? " + a.text + " : " + b.text, t};
  }

  // A higher number binds tighter, and -1 marks tokens that are no binary operator, such as "=",
  // "+=" or "++", at which binary stops. The order is that of C and also of GLSL, so operands can
  // be joined without extra parentheses.
  static int precedence(const std::string& op) {
    const char a = op[0], b = op.size() > 1 ? op[1] : 0;
    switch (a) {
      case '|': return b == '|' ? 1 : b ? -1 : 3;
      case '&': return b == '&' ? 2 : b ? -1 : 5;
      case '^': return b ? -1 : 4;
      case '=': return b == '=' ? 6 : -1;
      case '!': return b == '=' ? 6 : -1;
      case '<': return b == '<' ? 8 : b == '=' || !b ? 7 : -1;
      case '>': return b == '>' ? 8 : b == '=' || !b ? 7 : -1;
      case '+': case '-': return b ? -1 : 9;
      case '*': case '/': case '%': return b ? -1 : 10;
      default: return -1;
    }
  }

  // Precedence climbing: it takes operators that bind tighter than minLevel and leaves the rest to
  // the caller. In "a + b * c" the call for the right side runs at level 9 and takes the product,
  // which has 10. In "a - b - c" it stops at the second minus, since 9 is not above 9, so a - b is
  // combined first.
  Expr binary(int minLevel) {
    Depth guard(*this);
    Expr a = unary();
    while (peek().kind == Token::Punct) {
      const std::string op = peek().text;
      const int level = precedence(op);
      if (level < 0 || level <= minLevel) break;
      const int at = line();
      next();
      Expr b = binary(level);
      a = combine(op, level, a, b, at);
    }
    return a;
  }

  // Spreads a scalar over the vector type to: 1.0 with a float3 gives vec3(1.0). An expression
  // already of that width is returned as it is, whatever its base.
  static std::string widened(const Expr& e, const Type& to) {
    return e.type.width == to.width ? e.text : GlslType(to.base, to.width) + "(" + e.text + ")";
  }

  // Checks the operands and joins their text, giving the result its type. A scalar may meet a
  // vector, but two vectors must have the same width. The level from precedence tells the groups
  // apart: 1 and 2 are logical, 6 and 7 compare.
  static Expr combine(const std::string& op, int level, const Expr& a, const Expr& b, int at) {
    if (!IsValue(a.type) || !IsValue(b.type)) fail(at, "bad operands of '" + op + "'");
    const int w = std::max(a.type.width, b.type.width);
    if (a.type.width != b.type.width && a.type.width != 1 && b.type.width != 1)
      fail(at, "operands of '" + op + "' differ in width");
    const bool boolean = a.type.base == 'b' || b.type.base == 'b';
    if (level <= 2) {
      if (!IsScalar(a.type) || !IsScalar(b.type) || a.type.base != 'b' || b.type.base != 'b')
        fail(at, "operands of '" + op + "' are not bools");
      return {a.text + " " + op + " " + b.text, Num('b', 1)};
    }
    // MSL compares vectors component by component, but GLSL's < takes scalars and its == gives a
    // single bool for vectors. So v < 1.0 with a float3 v becomes lessThan(v, vec3(1.0)) and
    // yields a bool3.
    if (level == 6 || level == 7) {
      if (level == 7 && boolean) fail(at, "bools compared with '" + op + "'");
      if (w == 1) return {a.text + " " + op + " " + b.text, Num('b', 1)};
      static const std::map<std::string, const char*> kNames = {
          {"==", "equal"}, {"!=", "notEqual"}, {"<", "lessThan"}, {">", "greaterThan"},
          {"<=", "lessThanEqual"}, {">=", "greaterThanEqual"}};
      const Type& vec = a.type.width == w ? a.type : b.type;
      return {std::string(kNames.at(op)) + "(" + widened(a, vec) + ", " + widened(b, vec) + ")", Num('b', w)};
    }
    if (boolean) fail(at, "bools in '" + op + "'");
    // The wider operand gives the type, and the left one when both are equally wide. A float on
    // either side then makes an arithmetic result float.
    Type t = a.type.width == w ? a.type : b.type;
    // Bitwise operators, shifts and the remainder take integers only.
    if (level == 3 || level == 4 || level == 5 || level == 8 || op == "%") {
      if (a.type.base == 'f' || b.type.base == 'f') fail(at, "floating-point operands of '" + op + "'");
    } else if (a.type.base == 'f' || b.type.base == 'f') {
      t.base = 'f';
    }
    return {a.text + " " + op + " " + b.text, t};
  }

  Expr unary() {
    Depth guard(*this);
    const int at = line();
    if (accept("-")) {
      Expr e = unary();
      if (!IsValue(e.type) || e.type.base == 'b') fail(at, "'-' of a non-number");
      return {"-" + e.text, e.type};
    }
    if (accept("!")) {
      Expr e = unary();
      if (!IsValue(e.type) || e.type.base != 'b') fail(at, "'!' of a non-bool");
      // GLSL's ! works on a single bool; a vector needs not().
      return {e.type.width == 1 ? "!" + e.text : "not(" + e.text + ")", e.type};
    }
    if (is("++") || is("--")) {
      const std::string op = next().text;
      Expr e = unary();
      if (!e.lvalue || !IsScalar(e.type) || e.type.base == 'b') fail(at, "'" + op + "' of a non-variable");
      // The result is not an lvalue, so "++i = 2" is refused.
      return {op + e.text, e.type};
    }
    return postfix(primary());
  }

  // Applies members, indices and increments in a loop, so chains such as b.lights[1].xy resolve
  // from left to right, each step working on the type left by the one before.
  Expr postfix(Expr e) {
    for (;;) {
      const int at = line();
      if (accept(".")) {
        const std::string m = ident();
        e = member(e, m, at);
      } else if (accept("[")) {
        Expr i = expression();
        expect("]");
        if (!IsScalar(i.type) || (i.type.base != 'i' && i.type.base != 'u')) fail(at, "index is not an integer");
        if (e.type.kind != Type::Num) fail(at, "indexing a non-array");
        Type t = e.type;
        // Indexing removes the outermost array size first and splits a vector last. For a float4
        // m[3][2], m[1] is an array of two, m[1][0] a float4 and m[1][0][2] a float.
        if (!t.dims.empty())
          t.dims.erase(t.dims.begin());
        else if (t.width > 1)
          t.width = 1;
        else
          fail(at, "indexing a scalar");
        e = {e.text + "[" + i.text + "]", t, e.lvalue};
      } else if (is("++") || is("--")) {
        const std::string op = next().text;
        if (!e.lvalue || !IsScalar(e.type) || e.type.base == 'b') fail(at, "'" + op + "' of a non-variable");
        e = {e.text + op, e.type};
      } else {
        return e;
      }
    }
  }

  // Resolves the name after a dot by the kind of value before it: a stage structure, a uniform
  // block, a texture or a vector. What is left is a swizzle.
  Expr member(const Expr& e, const std::string& m, int at) {
    const Type& t = e.type;
    if (t.kind == Type::StageIn || t.kind == Type::StageOut) {
      const Member* mem = structOf(t.name, at).find(m);
      if (!mem) fail(at, "no member '" + m + "' in '" + t.name + "'");
      const auto& names = t.kind == Type::StageIn ? fn_.inNames : fn_.outNames;
      // The structure variable vanishes from the text and the mapped global takes its place.
      // Outputs can be assigned, inputs cannot. The lookup finds each declared member because
      // interface() mapped them all or failed.
      return {names.at(m), mem->type, t.kind == Type::StageOut};
    }
    if (t.kind == Type::Block) {
      const Member* mem = structOf(t.name, at).find(m);
      if (!mem) fail(at, "no member '" + m + "' in '" + t.name + "'");
      return {e.text + "." + GlslName(m), mem->type};
    }
    if (t.kind == Type::Texture) {
      if (m != "sample") fail(at, "unsupported texture call '" + m + "'");
      return sample(e, at);
    }
    if (!IsValue(t) || t.width == 1) fail(at, "no member '" + m + "'");
    if (m.size() > 4) fail(at, "bad swizzle '" + m + "'");
    bool repeated = false;
    unsigned seen = 0;
    // The first letter picks the set for the whole swizzle, so mixing as in v.xg is refused.
    const bool rgba = std::strchr("rgba", m[0]) != nullptr;
    for (char c : m) {
      const char* set = rgba ? "rgba" : "xyzw";
      const char* p = std::strchr(set, c);
      if (!p || c == 0 || p - set >= t.width) fail(at, "bad swizzle '" + m + "'");
      // seen has one bit per component already named. For "xyx" it goes from 1 to 3, and the third
      // letter finds its bit set. Such a swizzle can be read, but not assigned to.
      repeated |= (seen >> (p - set)) & 1;
      seen |= 1u << (p - set);
    }
    return {e.text + "." + m, Num(t.base, static_cast<int>(m.size())), e.lvalue && !repeated};
  }

  // t.sample(s, coord[, bias(b) | level(l) | gradientKind(dx, dy)])
  Expr sample(const Expr& tex, int at) {
    expect("(");
    const std::string s = ident();
    // A local of the same name hides the sampler, as it would in the source, and makes the call a
    // fault.
    auto p = fn_.params.find(s);
    if (lookupLocal(s) || p == fn_.params.end() || p->second.type.kind != Type::Sampler)
      fail(at, "'" + s + "' is not a sampler");
    const Param& texture = paramOf(tex.text);
    // Texture and sampler share one unit in the GLSL, so a texture cannot be read through a
    // sampler of another index.
    if (p->second.index != texture.index)
      fail(at, "texture " + std::to_string(texture.index) + " sampled with sampler " + std::to_string(p->second.index));
    expect(",");
    const int coordWidth = tex.type.texture == TextureType::Type2D ? 2 : 3;
    Expr c = expression();
    if (!IsValue(c.type) || c.type.base != 'f' || c.type.width != coordWidth)
      fail(at, "sample coordinate of " + tex.text + " is not a float" + std::to_string(coordWidth));
    // The plain call is the result when no option follows; an option replaces it. One option at
    // most is read, since the closing parenthesis is expected right after it.
    std::string call = "texture(" + tex.text + ", " + c.text + ")";
    if (accept(",")) {
      const int optAt = line();
      const std::string opt = ident();
      // The gradient option is named after the kind of texture, so gradient3d on a texture2d falls
      // through to the unsupported case.
      const char* gradient = tex.type.texture == TextureType::Type2D     ? "gradient2d"
                             : tex.type.texture == TextureType::TypeCube ? "gradientcube"
                                                                         : "gradient3d";
      expect("(");
      Expr a = expression();
      if (opt == "bias" || opt == "level") {
        if (!IsScalar(a.type) || a.type.base != 'f') fail(optAt, opt + " is not a float");
        call = opt == "bias" ? "texture(" + tex.text + ", " + c.text + ", " + a.text + ")"
                             : "textureLod(" + tex.text + ", " + c.text + ", " + a.text + ")";
      } else if (opt == gradient) {
        expect(",");
        Expr b = expression();
        for (const Expr* g : {&a, &b})
          if (!IsValue(g->type) || g->type.base != 'f' || g->type.width != coordWidth)
            fail(optAt, "gradient of the wrong width");
        call = "textureGrad(" + tex.text + ", " + c.text + ", " + a.text + ", " + b.text + ")";
      } else {
        fail(optAt, "unsupported sample option '" + opt + "'");
      }
      expect(")");
    }
    expect(")");
    return {call, Num('f', 4)};
  }

  const Param& paramOf(const std::string& glsl) const {
    // An Expr carries text and type but no parameter, so the texture is found again by its GLSL
    // name. It must therefore be named directly; the text "(t)" matches nothing.
    for (const auto& [name, p] : fn_.params)
      if (p.text == glsl && p.type.kind == Type::Texture) return p;
    fail(line(), "unknown texture");
  }

  const Type* lookupLocal(const std::string& name) const {
    // Searches from the innermost scope outwards, so the nearest declaration wins. Null sends the
    // caller on to the parameters.
    for (auto it = scopes_.rbegin(); it != scopes_.rend(); ++it)
      if (auto f = it->find(name); f != it->end()) return &f->second;
    return nullptr;
  }

  Expr primary() {
    const int at = line();
    const Token& t = next();
    if (t.kind == Token::Number) return number(t);
    if (t.text == "(") {
      Expr e = expression();
      expect(")");
      // The parentheses are kept in the text, since that is where the source's own grouping is
      // recorded.
      return {"(" + e.text + ")", e.type, e.lvalue};
    }
    if (t.kind != Token::Ident) fail(at, "unexpected '" + t.text + "'");
    const std::string name = t.text;
    if (name == "true" || name == "false") return {name, Num('b', 1)};
    // GLSL has no literal for infinity; 0x7f800000 is its bit pattern as a 32-bit float.
    if (name == "INFINITY") return {"uintBitsToFloat(0x7f800000u)", Num('f', 1)};
    if (name == "as_type") {
      expect("<");
      const std::string to = ident();
      expect(">");
      expect("(");
      Expr e = expression();
      expect(")");
      if (!IsValue(e.type)) fail(at, "bad as_type");
      // Reinterprets a single uint as float, or the reverse below; vectors and other types are
      // refused.
      if (to == "float" && e.type.width == 1 && e.type.base == 'u') return {"uintBitsToFloat(" + e.text + ")", Num('f', 1)};
      if (to == "uint" && e.type.width == 1 && e.type.base == 'f') return {"floatBitsToUint(" + e.text + ")", Num('u', 1)};
      fail(at, "unsupported as_type");
    }
    Type ctor;
    // Type names come before calls, and calls before variables. A name followed by a parenthesis
    // is thus taken as a function even if a local has the same name.
    if (VectorTypeName(name, ctor)) return construct(ctor, at);
    if (is("(")) return call(name, at);
    // A variable of the output structure is not assignable as a whole, only through its members.
    if (const Type* local = lookupLocal(name)) return {localName(name), *local, local->kind == Type::Num};
    auto p = fn_.params.find(name);
    if (p == fn_.params.end()) fail(at, "undeclared identifier '" + name + "'");
    if (p->second.type.kind == Type::Sampler) fail(at, "sampler '" + name + "' outside a sample call");
    return {p->second.text, p->second.type};
  }

  static Expr number(const Token& t) {
    const std::string& s = t.text;
    const bool hex = s.size() > 1 && (s[1] == 'x' || s[1] == 'X');
    const char last = static_cast<char>(std::tolower(static_cast<unsigned char>(s.back())));
    // The suffix u is tested first and holds for hexadecimal too. After that a hexadecimal number
    // is an int, since e and f are digits in it: 0x1e is an int of 30, while 1e3 is a float.
    if (last == 'u') return {s, Num('u', 1)};
    if (!hex && (last == 'f' || s.find_first_of(".eE") != std::string::npos)) return {s, Num('f', 1)};
    return {s, Num('i', 1)};
  }

  std::vector<Expr> arguments() {
    std::vector<Expr> args;
    expect("(");
    if (!is(")")) {
      do args.push_back(expression());
      while (accept(","));
    }
    expect(")");
    return args;
  }

  static std::string joined(const std::vector<Expr>& args) {
    std::string s;
    for (const Expr& a : args) s += (s.empty() ? "" : ", ") + a.text;
    return s;
  }

  Expr construct(const Type& t, int at) {
    std::vector<Expr> args = arguments();
    int width = 0;
    for (const Expr& a : args) {
      if (!IsValue(a.type)) fail(at, "bad constructor argument");
      width += a.type.width;
    }
    // A single scalar fills all components, and a single value of the same width converts its
    // base. Otherwise the widths must add up: float4(v.xy, 0, 1) has 2 + 1 + 1 = 4. Cutting a
    // float4 down with float2(v) is refused, as is an empty list.
    const bool single = args.size() == 1 && (args[0].type.width == 1 || args[0].type.width == t.width);
    if (!single && width != t.width) fail(at, "constructor of " + GlslType(t.base, t.width) + " with wrong arguments");
    return {GlslType(t.base, t.width) + "(" + joined(args) + ")", t};
  }

  // Translates a call to a built-in function, with its arguments already parsed and required to be
  // plain values. Functions outside the groups below are faults, among them those the source might
  // define itself.
  Expr call(const std::string& name, int at) {
    std::vector<Expr> args = arguments();
    for (const Expr& a : args)
      if (!IsValue(a.type)) fail(at, "bad argument of '" + name + "'");
    auto want = [&](size_t n) {
      if (args.size() != n) fail(at, "'" + name + "' takes " + std::to_string(n) + " arguments");
    };
    // Finds the common type of the arguments: the largest width, and float if one of them is.
    // max(1, v) with a float3 v gives a float3. It reads args[0], so want must have run before it.
    auto widest = [&] {
      Type t = args[0].type;
      for (const Expr& a : args) {
        if (a.type.width != 1 && t.width != 1 && a.type.width != t.width) fail(at, "arguments of '" + name + "' differ in width");
        if (a.type.width > t.width) t.width = a.type.width;
        if (a.type.base == 'f') t.base = 'f';
      }
      return t;
    };
    // Functions of one argument whose result has the argument's type; most keep their name and a
    // few are renamed.
    static const std::map<std::string, std::string> kSame = {
        {"abs", "abs"}, {"sign", "sign"}, {"fract", "fract"}, {"floor", "floor"}, {"ceil", "ceil"},
        {"trunc", "trunc"}, {"exp2", "exp2"}, {"log2", "log2"}, {"exp", "exp"}, {"log", "log"}, {"cos", "cos"},
        {"sin", "sin"}, {"sqrt", "sqrt"}, {"rsqrt", "inversesqrt"}, {"normalize", "normalize"}, {"dfdx", "dFdx"},
        {"dfdy", "dFdy"}};
    static const std::set<std::string> kWidest = {"min", "max", "pow", "step", "clamp", "mix", "fma"};
    if (auto it = kSame.find(name); it != kSame.end()) {
      want(1);
      if (args[0].type.base == 'b') fail(at, "bool argument of '" + name + "'");
      return {it->second + "(" + args[0].text + ")", args[0].type};
    }
    if (name == "saturate") {
      want(1);
      if (args[0].type.base != 'f') fail(at, "saturate of a non-float");
      // The scalar bounds also fit a vector argument in GLSL.
      return {"clamp(" + args[0].text + ", 0.0, 1.0)", args[0].type};
    }
    if (kWidest.count(name)) {
      want(name == "clamp" || name == "mix" || name == "fma" ? 3 : 2);
      for (const Expr& a : args)
        if (a.type.base == 'b') fail(at, "bool argument of '" + name + "'");
      Type t = widest();
      // Scalars are spread to the common width, so max(v, 0.0) becomes max(v, vec3(0.0)). clamp
      // and mix are left alone because GLSL has forms of them with scalar bounds or a scalar
      // weight.
      if (name != "clamp" && name != "mix")
        for (Expr& a : args) a.text = widened(a, t);
      return {name + "(" + joined(args) + ")", t};
    }
    if (name == "select") {
      want(3);
      if (args[2].type.base != 'b' || args[0].type.width != args[1].type.width || args[0].type.base == 'b' ||
          (args[2].type.width != 1 && args[2].type.width != args[0].type.width))
        fail(at, "bad arguments of 'select'");
      // select(a, b, c) gives b where c is true, and so does GLSL's mix with a bool weight, so the
      // order stays. A single bool is spread to a bool vector of the operands' width.
      return {"mix(" + args[0].text + ", " + args[1].text + ", " + widened(args[2], Num('b', args[0].type.width)) + ")", args[0].type};
    }
    if (name == "dot" || name == "distance") {
      want(2);
      if (args[0].type.width != args[1].type.width || args[0].type.base != 'f') fail(at, "bad arguments of '" + name + "'");
      return {name + "(" + joined(args) + ")", Num('f', 1)};
    }
    if (name == "length") {
      want(1);
      return {"length(" + args[0].text + ")", Num('f', 1)};
    }
    if (name == "cross") {
      want(2);
      if (args[0].type.width != 3 || args[1].type.width != 3) fail(at, "cross of non-float3s");
      return {"cross(" + joined(args) + ")", Num('f', 3)};
    }
    if (name == "any" || name == "all") {
      want(1);
      if (args[0].type.base != 'b') fail(at, "'" + name + "' of a non-bool");
      // GLSL's any and all take vectors only; for a single bool the value itself is the answer.
      if (args[0].type.width == 1) return args[0];
      return {name + "(" + args[0].text + ")", Num('b', 1)};
    }
    fail(at, "unknown function '" + name + "'");
  }

  // What is known about the entry point being rewritten; function() replaces it as a whole for
  // each one. params is keyed by source name, inNames and outNames lead from member names to GLSL
  // variables, and uniforms gathers block declarations until interface() writes them out.
  struct Function {
    FunctionType stage = FunctionType::Vertex;
    std::string inStruct, outStruct;
    bool returnsColor = false;
    std::map<std::string, Param> params;
    std::map<uint32_t, int> samplers;  // index -> line
    std::map<std::string, std::string> inNames, outNames;
    std::set<std::string> stageNames;  // the GLSL names of inNames and outNames
    std::string uniforms;
  };

  std::vector<Token> toks_;
  size_t pos_ = 0;
  int depth_ = 0;
  // Kept for the whole text, so several entry points can share a structure.
  std::map<std::string, Struct> structs_;
  Function fn_;
  // The innermost scope is last. Keys are the source's names; localName gives the GLSL ones.
  std::vector<std::map<std::string, Type>> scopes_;
};

}  // namespace

uint32_t UniformBinding(FunctionType stage, uint32_t index) {
  // Splits one range of bindings between the stages: vertex buffers 0 to 30 keep their index, and
  // fragment buffers take 31 to 61.
  return stage == FunctionType::Vertex ? index : 31 + index;
}

uint32_t TextureUnit(FunctionType stage, uint32_t index) {
  // Fragment textures 0 to 15 keep their index as the unit, and vertex textures follow on units 16
  // to 31.
  return stage == FunctionType::Vertex ? 16 + index : index;
}

// All or nothing: on a fault shaders is emptied, even of entry points already finished, and error
// gets the line and message. On success error is left untouched. Tokenising happens in the
// constructor, inside the try, so its faults are reported in the same way.
bool RewriteMsl(std::string_view text, std::vector<GlslShader>& shaders, std::string& error) {
  shaders.clear();
  try {
    Rewriter(text).run(shaders);
    return true;
  } catch (const Fault& f) {
    shaders.clear();
    error = "line " + std::to_string(f.line) + ": " + f.message;
    return false;
  }
}

}  // namespace plat::gpu::gl
