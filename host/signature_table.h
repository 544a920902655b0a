// The stdcall argument bytes of the exports of the DLLs the game imports (generated constant data).
#pragma once
#include <cstddef>

namespace qelt::host {

struct SignatureRow {
  const char* dll;   // normalised DLL name
  const char* name;  // undecorated function name
  int bytes;         // bytes of arguments the function pops
};

// Sorted by DLL, then name.
extern const SignatureRow kSignatureRows[];
extern const size_t kSignatureRowCount;

}  // namespace qelt::host
