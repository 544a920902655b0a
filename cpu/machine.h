// The guest machine: the 4 GB guest address space with its regions, the host-stub area, the process
// environment block and the DLL names the process knows.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "cpu/free_gaps.h"
#include "cpu/module.h"
#include "cpu/thread.h"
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
// PEB field written by load_exe: the base of the game executable.
inline constexpr u32 kPebImageBase = 0x08;

// A host function as the bridge calls it; its result becomes the guest EAX.
using HostFn = std::function<unsigned(Thread&)>;
// The same as a plain function pointer and its context, which the bridge calls without std::function as
// its last step: fn runs the host function and returns through Thread::host_return.
struct HostCall {
  u32 (*fn)(void* ctx, Thread& t) = nullptr;
  void* ctx = nullptr;
};
// The native twin of a raw stub: acts on the registers and the guest stack as the x86 stub would.
using NativeFn = void (*)(recomp::Ctx*);

// What the bridge finds for one 16-byte cell of the stub area.
struct StubSlot {
  std::atomic<const HostCall*> handler{nullptr};  // null for raw stubs; published last, with release order
  std::atomic<NativeFn> native{nullptr};        // native twin of a raw stub
  std::atomic<u64> calls{0};                    // calls the bridge made through this slot
  u32 index = 0;                                // table index of the host function
  u16 argbytes = 0;                             // stdcall argument bytes popped on return
};
static_assert(sizeof(StubSlot) == 32);

class Machine {
 public:
  // One entry of the host-function table; its position in `imports` is its identity.
  struct ImportEnt {
    std::string label;  // normalised DLL name, '!', function name
    HostFn fn;
    int slot = 0;   // the stub slot that points back here
    HostCall call;  // what the slot's handler points at: fn itself, or a plain call doing what fn does
    u16 argbytes = 0;
  };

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
  // Whether the normalised name is a DLL the host implements; takes mu, since stubs and placeholders change
  // the set while guest code runs.
  bool is_builtin(const std::string& name);

  // Writes raw stub bytes for dll!name into the next free cells; throws std::runtime_error "stub area full".
  u32 add_stub(const std::string& dll, const std::string& name, const std::vector<uint8_t>& bytes);
  // Registers a host function popping argbytes and writes its stub; returns the stub address.
  u32 add_import(const std::string& dll, const std::string& name, unsigned argbytes, HostFn fn);
  // The same with a plain call the bridge makes in place of fn; fn does what call does and owns what
  // call.ctx points at.
  u32 add_import(const std::string& dll, const std::string& name, unsigned argbytes, HostFn fn, HostCall call);
  // The stub address of dll!name, 0 when none.
  u32 import_stub(const std::string& dll, const std::string& name);
  // The first loaded module containing addr, null when none.
  const Module* module_at(u32 addr);

  // The PE loader (pe.cpp). Loading throws std::runtime_error with a "PE: " text.
  // Loads the game executable and the DLLs it imports; the PEB's ImageBaseAddress becomes its base.
  Module* load_exe(const std::string& path);
  // Loads one image at base (0: its preferred base) and binds its imports.
  Module* load_pe_file(const std::string& path, u32 base);
  // The module of a DLL name, loaded from the DLL folders when needed; null for built-in DLLs and files not found.
  Module* load_library(const std::string& name);
  // The loaded module of a DLL name after aliases, null when none.
  const Module* find_module(const std::string& name);
  // The guest address to call for dll!name; without bind_placeholder 0 when nothing implements it.
  u32 resolve(const std::string& dll, const std::string& name, bool bind_placeholder);
  // An export by name, or by ordinal written "#" and the number; forwarders are followed. 0 when none.
  u32 lookup_export(const Module* m, const std::string& name, int depth);
  u32 get_proc(const Module* m, const std::string& name) { return lookup_export(m, name, 0); }
  // Runs the pending DLL entry points on t, first queued first; mu is released around each.
  void run_inits(Thread& t);

  // stdcall argument bytes of an import, -1 when unknown; name of an import given by ordinal.
  std::function<int(const std::string& dll, const std::string& name)> sig_hook;
  std::function<std::string(const std::string& dll, unsigned ordinal)> ordinal_hook;
  // Told the label dll!name the first time the game calls an import nothing implements.
  std::function<void(const std::string& label)> unresolved_hook;
  std::vector<std::string> dll_dirs;  // host folders searched for guest DLL files, in order

  u8* base = nullptr;                         // host address of guest address 0
  std::recursive_mutex mu;                    // guards every table below
  std::map<u32, u32> regions;                 // base -> size; changed only through valloc and vfree
  std::deque<ImportEnt> imports;              // host-function table; entries never move
  std::unique_ptr<StubSlot[]> slots = std::make_unique<StubSlot[]>(kStubSize / 16);  // one per stub cell
  std::map<std::string, u32> stubs;           // label dll!name -> stub address
  std::map<std::string, std::string> aliases; // normalised name -> normalised name it stands for
  std::set<std::string> builtin;              // normalised names of the DLLs the host implements
  std::vector<std::unique_ptr<Module>> modules;  // loaded guest images in load order
  std::vector<Module*> pending_inits;            // DLLs whose entry point has not been considered yet
  u32 next_stub = kFirstStub;
  u32 peb = 0;
  u32 next_tls_index = 0;
  // Called by a guest thread whose run ended in a fault or error; true when the thread may go on.
  std::function<bool(Thread&, const Result&)> fault_handler;
  std::atomic<u32> next_thread{1};  // guest thread serial number
  std::once_flag natives_bound;     // the raw stubs' native twins are bound on first need

 private:
  void record(u32 addr, u64 size);
  bool explicit_fits(u32 addr, u64 size) const;
  u32 resolve_at(const std::string& dll, const std::string& name, bool bind_placeholder, int depth);
  u32 placeholder(const std::string& dll, const std::string& name);

  FreeGaps first_fit_gaps_{kFirstFitBase, kStubBase};
};

}  // namespace qelt::cpu
