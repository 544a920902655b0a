/*
 * Reads COM interface declarations out of SDK header text and compares them with the host's own
 * interface tables. sdk_methods loads a header, strips its comments, cuts out the block of one
 * interface and matches the method macros in it, counting arguments from the parameter text.
 * expect_sdk_slots compares such a list, order included, with an interface's methods, then checks
 * the stub behind each vtable slot. A missing header, interface or method list throws, while a
 * mismatch is a gtest failure.
 */
#include "tests/host/directx/sdk_headers.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "tests/host/directx/com_fixture.h"

namespace com_test {

namespace {

// A block comment becomes one space, so the words on either side stay apart. A line comment goes
// up to its newline, which is kept. An unterminated block comment takes the rest of the text with
// it.
std::string without_comments(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    if (text.compare(i, 2, "/*") == 0) {
      const size_t end = text.find("*/", i + 2);
      i = end == std::string::npos ? text.size() : end + 2;
      out += ' ';
    } else if (text.compare(i, 2, "//") == 0) {
      i = text.find('\n', i);
      if (i == std::string::npos) i = text.size();
    } else {
      out += text[i++];
    }
  }
  return out;
}

// The position of the '{' that opens the DECLARE_INTERFACE_ block of iface, npos when there is none.
size_t block_of(const std::string& text, const std::string& iface) {
  static const std::string key = "DECLARE_INTERFACE_(";
  for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
    size_t name = text.find_first_not_of(" \t", at + key.size());
    const size_t comma = text.find(',', name);
    if (comma == std::string::npos) break;
    std::string declared = text.substr(name, comma - name);
    // Blanks before the comma are trimmed so that the whole name is compared: a search for IFoo
    // must not stop at IFoo2.
    declared.erase(declared.find_last_not_of(" \t") + 1);
    if (declared == iface) return text.find('{', comma);
  }
  return std::string::npos;
}

// The index of the parenthesis that closes the one at `open`.
size_t closing(const std::string& text, size_t open) {
  int depth = 0;
  for (size_t i = open; i < text.size(); i++) {
    if (text[i] == '(') depth++;
    if (text[i] == ')' && --depth == 0) return i;
  }
  throw std::runtime_error("unbalanced parentheses");
}

// "THIS" gives 0, "THIS_ a, b" gives 2 (commas inside parentheses do not count).
int argument_count(const std::string& params) {
  if (params.find("THIS_") == std::string::npos) return 0;
  // THIS_ promises at least one argument, and each comma at depth 0 adds another. "THIS_ LONG a,
  // void (*f)(int, int)" gives 2, since the second comma sits at depth 1.
  int count = 1, depth = 0;
  for (char ch : params) {
    if (ch == '(') depth++;
    if (ch == ')') depth--;
    if (ch == ',' && depth == 0) count++;
  }
  return count;
}

}  // namespace

std::vector<SdkMethod> sdk_methods(const std::string& header, const std::string& iface) {
  const std::string path = std::string(QELT_SDK_INCLUDE_DIR) + "/" + header;
  std::ifstream in(path);
  if (!in) throw std::runtime_error("no SDK header " + path);
  std::stringstream raw;
  raw << in.rdbuf();
  const std::string text = without_comments(raw.str());
  const size_t begin = block_of(text, iface);
  if (begin == std::string::npos) throw std::runtime_error("no interface " + iface + " in " + path);
  const size_t end = text.find("};", begin);
  const std::string block = text.substr(begin, end - begin);
  // STDMETHOD(name)(params) or STDMETHOD_(type, name)(params).
  static const std::regex method(R"(STDMETHODV?_?\s*\(\s*(?:[^,()]+,\s*)?(\w+)\s*\)\s*\()");
  std::vector<SdkMethod> methods;
  for (auto it = std::sregex_iterator(block.begin(), block.end(), method); it != std::sregex_iterator(); ++it) {
    // The pattern ends with the '(' of the parameter list, so the last matched character is the
    // one that closing pairs up.
    const size_t open = size_t(it->position(0) + it->length(0) - 1);
    methods.push_back({(*it)[1], argument_count(block.substr(open + 1, closing(block, open) - open - 1))});
  }
  if (methods.empty()) throw std::runtime_error("no methods of " + iface + " in " + path);
  return methods;
}

void expect_sdk_slots(qelt::host::ComIface& iface, const std::vector<SdkMethod>& sdk) {
  std::vector<SdkMethod> ours;
  for (const qelt::host::ComMethod& m : iface.methods) ours.push_back({m.name, m.argc});
  EXPECT_EQ(ours, sdk) << iface.name;
  // Each slot is a 4-byte guest pointer to a stub. A stdcall stub pops its arguments and `this`,
  // so argc 2 means 12 bytes.
  const u32 vtbl = iface.vtbl();
  for (size_t i = 0; i < iface.methods.size(); i++)
    EXPECT_EQ(stub_argbytes(ld(vtbl + 4 * u32(i))), 4 * u32(iface.methods[i].argc + 1))
        << iface.name << "::" << iface.methods[i].name;
}

}  // namespace com_test
