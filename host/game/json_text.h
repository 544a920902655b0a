// Pieces of the compact JSON texts the game features build by concatenation.
#pragma once
#include <charconv>
#include <string>

namespace qelt::host {

// v in decimal, without locale.
inline void append_int(std::string& out, long long v) {
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, v).ptr);
}

}  // namespace qelt::host
