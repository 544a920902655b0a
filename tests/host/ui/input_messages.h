// The messages the input handlers post, and a posted message as the input tests compare it.
#pragma once
#include <ostream>

#include "host/core.h"

namespace input_test {

constexpr u32 WM_ACTIVATE = 0x0006, WM_KILLFOCUS = 0x0008, WM_KEYDOWN = 0x0100, WM_KEYUP = 0x0101,
              WM_CHAR = 0x0102, WM_MOUSEMOVE = 0x0200, WM_LBUTTONDOWN = 0x0201, WM_LBUTTONUP = 0x0202,
              WM_RBUTTONDOWN = 0x0204, WM_RBUTTONUP = 0x0205, WM_MOUSEWHEEL = 0x020A;

struct Posted {
  u32 message, wParam, lParam;
  bool operator==(const Posted&) const = default;
};
inline void PrintTo(const Posted& p, std::ostream* os) {
  *os << std::hex << "{" << p.message << ", " << p.wParam << ", " << p.lParam << "}";
}

}  // namespace input_test
