// The guest machine: the 4 GB guest address space with its regions, the host-stub area, the process
// environment block and the DLL names the process knows.
#pragma once
#include <cstddef>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "cpu/free_gaps.h"
#include "recomp/types.h"

namespace qelt::cpu {

// Guest address layout.
inline constexpr u32 kPageSize = 0x1000;
inline constexpr u32 kLowestExplicit = 0x10000;       // explicit requests below are refused
inline constexpr u32 kFirstFitBase = 0x20000000;      // requests without an address go from here...
inline constexpr u32 kStubBase = 0x7FF00000;          // ...up to the host-stub area
inline constexpr u32 kStubSize = 0x80000;
inline constexpr u32 kFirstStub = 0x7FF00100;         // the first 16-byte stub cell
inline constexpr u64 kRegionCeiling = 0xFFFF0000;     // no region ends above this

// PEB fields written at construction.
inline constexpr u32 kPebOSMajorVersion = 0xA4;
inline constexpr u32 kPebOSMinorVersion = 0xA8;
inline constexpr u32 kPebOSBuildNumber = 0xAC;
inline constexpr u32 kPebOSPlatformId = 0xB0;

class Machine {
 public:
  // Throws std::runtime_error "mmap 4GB guest space failed" when the window cannot be mapped.
  Machine();
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // Reserves a region of size bytes (rounded up to whole pages) at addr, or first-fit at align when addr is 0
  // or (without exact) taken; returns its guest address, 0 on failure.
  u32 valloc(u32 addr, size_t size, bool exact, size_t align);
  // Releases the region that begins at addr and zeroes its pages; false when none begins there.
  bool vfree(u32 addr);
  // Zeroes the pages that cover [addr, addr + len); takes no lock: the caller owns the range.
  void vzero(u32 addr, size_t len);
  // The region containing addr; either out pointer may be null.
  bool vregion(u32 addr, u32* base_out, u32* size_out);

  // Cuts the folders, lower-cases, and appends ".dll" to a name without a dot.
  static std::string norm_dll(std::string name);
  void alias_dll(const std::string& from, const std::string& to);
  void add_builtin(const std::string& name);

  u8* base = nullptr;                         // host address of guest address 0
  std::recursive_mutex mu;                    // guards every table below
  std::map<u32, u32> regions;                 // base -> size; changed only through valloc and vfree
  std::map<std::string, std::string> aliases; // normalised name -> normalised name it stands for
  std::set<std::string> builtin;              // normalised names of the DLLs the host implements
  u32 next_stub = kFirstStub;
  u32 peb = 0;
  u32 next_tls_index = 0;

 private:
  void record(u32 addr, u64 size);
  bool explicit_fits(u32 addr, u64 size) const;

  FreeGaps first_fit_gaps_{kFirstFitBase, kStubBase};
};

}  // namespace qelt::cpu
