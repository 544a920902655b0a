// ASCII case folding: Windows names match ignoring the case of ASCII letters only.
#pragma once
#include <string>
#include <string_view>

namespace plat {

inline std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

}  // namespace plat
