// ASCII case folding: Windows names match ignoring the case of ASCII letters only, and the locale functions
// map case as the C library's "C" locale does.
#pragma once
#include <string>
#include <string_view>

namespace plat {

// One character or UTF-16 unit: only the ASCII letters change, as in the C library's "C" locale.
constexpr unsigned ascii_to_lower(unsigned c) { return c - 'A' < 26 ? c + ('a' - 'A') : c; }
constexpr unsigned ascii_to_upper(unsigned c) { return c - 'a' < 26 ? c - ('a' - 'A') : c; }

inline std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = char(ascii_to_lower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace plat
