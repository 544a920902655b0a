// A test oracle: the interface declarations of the SDK headers that Debian's mingw-w64 ships
// (QELT_SDK_INCLUDE_DIR). Only read by tests, never copied into the code.
#pragma once
#include <ostream>
#include <string>
#include <vector>

#include "host/directx/com.h"

namespace com_test {

struct SdkMethod {
  std::string name;
  int argc;  // arguments besides `this`
  bool operator==(const SdkMethod&) const = default;
};
inline std::ostream& operator<<(std::ostream& out, const SdkMethod& m) { return out << m.name << "/" << m.argc; }

// The methods of `iface` in slot order, from its DECLARE_INTERFACE_ block in the header (a file name such as
// "dsound.h"); throws std::runtime_error when the header or the block is missing.
std::vector<SdkMethod> sdk_methods(const std::string& header, const std::string& iface);

// Expects the interface's methods to be `sdk` (names and argument counts, in slot order), and each slot of
// its vtable to pop 4 * (argc + 1) bytes.
void expect_sdk_slots(qelt::host::ComIface& iface, const std::vector<SdkMethod>& sdk);

}  // namespace com_test
