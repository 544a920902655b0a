// A guest PE image placed in the guest address space.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "recomp/types.h"

namespace qelt::cpu {

struct Module {
  std::string name;  // file name, lower-cased
  std::string path;  // as given to the loader
  u32 base = 0;
  u32 size = 0;   // SizeOfImage
  u32 entry = 0;  // 0 when the image has no entry point
  bool is_dll = false;
  bool inited = false;  // the entry point has been considered
  std::map<std::string, u32> exports;
  std::map<u32, u32> ordinals;
  std::map<std::string, std::string> forwards;  // name -> "DLL.function"
  std::vector<std::string> deps;               // normalised names of the imported DLLs, in order
  u32 tls_start = 0, tls_end = 0;              // template of the implicit-TLS block
  u32 tls_index_addr = 0;
  u32 tls_zero_fill = 0;
  u32 tls_index = 0;
  u32 tls_callbacks = 0;
  bool has_tls = false;
};

}  // namespace qelt::cpu
