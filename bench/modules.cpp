// GetProcAddress called by a translated caller (caller -> stub -> bridge -> lookup -> back) against the
// machine's own lookups with the same keys: by name on a DLL of 2,000 exports against Machine::get_proc, and
// on kernel32's module handle against Machine::import_stub.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cpu/thread.h"
#include "host/core.h"
#include "host/kernel32/k32_misc.h"
#include "tests/fixtures/pe_writer.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/guest/kit.h"

namespace recomp {

// Times GetProcAddress as guest code reaches it and, beside it, the host's own lookup with the
// same keys, so that the difference is the price of the round trip. Arguments travel through fixed
// guest words: Process stores the stub's address at kIat once, and Process::call writes the handle
// and the name's address before f_401000 reads all three back. Each benchmark builds its Process
// outside the timed loop. The constructor sets the global g_host and the destructor clears it, so
// two must not live at once.
constexpr u32 kIat = 0x00600000;     // GetProcAddress's stub
constexpr u32 kHandle = 0x00600004;  // its arguments
constexpr u32 kName = 0x00600008;
constexpr u32 kCaller = 0x401000;

// push [kName]; push [kHandle]; call [kIat]; ret
u32 f_401000(Ctx* c) {
  kit::Regs r(c);
  // The last argument goes first, which leaves the handle on top of the stack as the first
  // argument. The return address 0x401012 is 0x401000 plus three instructions of six bytes.
  r.push(r.ld32(kName));
  r.push(r.ld32(kHandle));
  kit::call_indirect(r, 0x401012, r.ld32(kIat));
  return kit::ret(r);
}

extern const TableRow table[] = {{kCaller, f_401000}};
extern const u32 table_size = 1;
// An array needs at least one element, so a blank row stands here while resume_size says that no
// row is in use.
extern const ResumeRow resume_table[1] = {{0, nullptr}};
extern const u32 resume_size = 0;

}  // namespace recomp

namespace {

constexpr u32 kExports = 2000;
constexpr u32 kDllBase = 0x10000000;
const char* const kKernel32Names[] = {"GetModuleHandleA",   "GetModuleHandleW",  "LoadLibraryA", "LoadLibraryW",
                                      "LoadLibraryExA",     "LoadLibraryExW",    "FreeLibrary",  "GetProcAddress",
                                      "GetModuleFileNameA", "GetModuleFileNameW"};

// A Host with the module functions registered, a loaded DLL of kExports exports, and a guest thread whose
// caller's import slot holds GetProcAddress.
struct Process {
  // Members are destroyed in reverse order: the thread before the host it was made from, and the
  // host before the directory holding its DLL.
  TempDir dir;
  qelt::host::Host host;
  std::unique_ptr<qelt::cpu::Thread> thread;
  const qelt::cpu::Module* dll = nullptr;

  Process() {
    qelt::host::g_host = &host;
    host.add_builtin("kernel32");
    qelt::host::init_k32_misc();
    fixtures::PeLayout s;
    s.image_base = kDllBase;
    s.dll = true;
    // 0xC3 is a one-byte RET. Exports lie 4 bytes apart, so the last one, 1999, starts at offset
    // 7996 of the 8,000-byte body.
    s.body.assign(4 * kExports, 0xC3);
    for (u32 i = 0; i < kExports; ++i) s.exports.push_back({export_name(i), fixtures::kBodyRva + 4 * i, ""});
    fixtures::write_file(dir / "big.dll", fixtures::write_pe(s).bytes);
    host.dll_dirs = {dir.path};
    dll = host.load_library("big.dll");
    thread = std::make_unique<qelt::cpu::Thread>(host, 0x10000);
    recomp::st32(thread->ctx, recomp::kIat, host.import_stub("kernel32.dll", "GetProcAddress"));
  }
  // This runs before the members are destroyed, so the thread and the host are torn down with
  // g_host already null.
  ~Process() { qelt::host::g_host = nullptr; }

  static std::string export_name(u32 i) {
    // Zero padding keeps names below kExports at ten characters, 7 giving Export0007, which fits
    // here with the terminator.
    char name[16];
    std::snprintf(name, sizeof name, "Export%04u", i);
    return name;
  }
  // Guest copies of the names.
  std::vector<u32> guest_names(const std::vector<std::string>& names) {
    std::vector<u32> at;
    for (const std::string& n : names) {
      const u32 a = host.valloc(0, n.size() + 1, false, 16);
      qelt::host::put_cstr(a, u32(n.size() + 1), n);
      at.push_back(a);
    }
    return at;
  }
  // GetProcAddress(handle, name) through the translated caller; 0 also when the stack came back unbalanced.
  u32 call(u32 handle, u32 name) {
    recomp::Ctx* c = thread->ctx;
    const u32 esp = c->esp;
    recomp::st32(c, recomp::kHandle, handle);
    recomp::st32(c, recomp::kName, name);
    // The sentinel is the return address that ends the run. It takes 4 bytes and the two arguments
    // 8; ESP matches again only if the callee removed its arguments and the final ret took the
    // sentinel.
    recomp::push32(c, qelt::cpu::Thread::sentinel());
    const u32 next = recomp::f_401000(c);
    return next == qelt::cpu::Thread::sentinel() && c->esp == esp ? c->eax : 0;
  }
};

std::vector<std::string> dll_keys() {
  std::vector<std::string> keys;
  // 7919 shares no factor with 2000, so every export comes up exactly once, in a scattered order:
  // 0, 1919, 1838, 1757 and so on. The largest product, about 15.8 million, fits in 32 bits.
  for (u32 i = 0; i < kExports; ++i) keys.push_back(Process::export_name((i * 7919) % kExports));
  return keys;
}

std::vector<std::string> kernel32_keys() { return {std::begin(kKernel32Names), std::end(kKernel32Names)}; }

void BM_GetProcAddressOnAGuestDll(benchmark::State& state) {
  Process p;
  const std::vector<u32> names = p.guest_names(dll_keys());
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(p.call(kDllBase, names[i]));
    i = i + 1 == names.size() ? 0 : i + 1;
  }
  // Checked after the loop to keep the test out of the timing; a failed lookup would otherwise
  // pass as a fast one.
  if (p.call(kDllBase, names[0]) == 0) state.SkipWithError("export not found");
}
BENCHMARK(BM_GetProcAddressOnAGuestDll);

void BM_MachineGetProc(benchmark::State& state) {
  Process p;
  const std::vector<std::string> keys = dll_keys();
  size_t i = 0;
  for (auto _ : state) {
    // The keys stay host strings here, in the same order as in the guest benchmark, and no guest
    // code runs.
    benchmark::DoNotOptimize(p.host.get_proc(p.dll, keys[i]));
    i = i + 1 == keys.size() ? 0 : i + 1;
  }
}
BENCHMARK(BM_MachineGetProc);

void BM_GetProcAddressOnKernel32(benchmark::State& state) {
  Process p;
  const std::vector<u32> names = p.guest_names(kernel32_keys());
  const std::vector<u32> kernel32_name = p.guest_names({"kernel32"});
  const u32 kernel32 =
      p.thread->call_n(p.host.import_stub("kernel32.dll", "GetModuleHandleA"), kernel32_name.data(), 1).value;
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(p.call(kernel32, names[i]));
    i = i + 1 == names.size() ? 0 : i + 1;
  }
  // The first condition confirms that the handle is kernel32's pseudo handle, not the base of a
  // loaded image.
  if (kernel32 != qelt::host::kPseudoHandleBase || p.call(kernel32, names[0]) == 0)
    state.SkipWithError("kernel32 function not found");
}
BENCHMARK(BM_GetProcAddressOnKernel32);

void BM_MachineImportStub(benchmark::State& state) {
  Process p;
  const std::vector<std::string> keys = kernel32_keys();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(p.host.import_stub("kernel32.dll", keys[i]));
    i = i + 1 == keys.size() ? 0 : i + 1;
  }
}
BENCHMARK(BM_MachineImportStub);

}  // namespace

BENCHMARK_MAIN();
