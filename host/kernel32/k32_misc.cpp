#include "host/kernel32/k32_misc.h"

#include <exception>
#include <mutex>
#include <string>

#include "cpu/thread.h"
#include "host/core.h"
#include "host/def.h"
#include "host/win_error.h"
#include "recomp/guest_mem.h"

namespace qelt::host {
namespace {

constexpr const char* kGameFolder = "C:\\Games\\Qelt\\";
constexpr const char* kSystemFolder = "C:\\Windows\\System32\\";
constexpr const char* kExeModule = "qelt.exe";  // the executable's module name
constexpr const char* kExeFile = "Qelt.exe";    // and its file name as the guest sees it

// The handle of a normalised built-in DLL name, assigned on its first request.
u32 pseudo_handle(const std::string& dll) {
  Host& h = *g_host;
  std::lock_guard lock(h.pmu);
  if (auto it = h.pseudo_handles.find(dll); it != h.pseudo_handles.end()) return it->second;
  const u32 handle = kPseudoHandleBase + u32(h.pseudo_handles.size()) * kPseudoHandleStep;
  h.pseudo_handles.emplace(dll, handle);
  h.pseudo_names.emplace(handle, dll);
  return handle;
}

// The executable's base for an empty name, else a loaded module's base or a built-in DLL's handle.
u32 get_module_handle(cpu::Thread& t, const std::string& name) {
  if (name.empty()) return recomp::ld32(t.ctx, g_host->peb + cpu::kPebImageBase);
  const std::string dll = cpu::Machine::norm_dll(name);
  if (const cpu::Module* m = g_host->find_module(dll)) return m->base;
  if (g_host->is_builtin(dll)) return pseudo_handle(dll);
  set_last_error(t, ERROR_MOD_NOT_FOUND);
  return 0;
}

// As get_module_handle, loading a guest DLL (and what it imports) that is not loaded yet; the entry points
// of what was loaded run on t.
u32 load_library(cpu::Thread& t, const std::string& name) {
  const std::string dll = cpu::Machine::norm_dll(name);
  if (const cpu::Module* m = g_host->find_module(dll)) return m->base;
  if (g_host->is_builtin(dll)) return pseudo_handle(dll);
  const cpu::Module* loaded = nullptr;
  try {
    // Only the bare name: the loader searches the DLL folders, and a guest path never reaches the host.
    loaded = g_host->load_library(dll);
  } catch (const std::exception& e) {
    logf("[host] LoadLibrary(%s) failed: %s", name.c_str(), e.what());
  }
  if (loaded) {
    g_host->run_inits(t);
    return loaded->base;
  }
  if (g_host->config.verbosity > 0) logf("[host] LoadLibrary(%s) -> not found", name.c_str());
  set_last_error(t, ERROR_MOD_NOT_FOUND);
  return 0;
}

// The host stub of dll!key for the pseudo handle of a built-in DLL; 0 for any other handle.
u32 builtin_proc(u32 handle, const std::string& key) {
  Host& h = *g_host;
  std::string dll;
  {
    std::lock_guard lock(h.pmu);
    auto it = h.pseudo_names.find(handle);
    if (it == h.pseudo_names.end()) return 0;
    if (u32 stub = h.import_stub(it->second, key)) return stub;
    dll = it->second;
  }
  if (h.config.verbosity > 0) logf("[host] GetProcAddress(%s!%s) -> NULL (not implemented)", dll.c_str(), key.c_str());
  return 0;
}

// A procedure by name or, when the upper 16 bits of proc are 0, by ordinal: the host stub of a built-in
// DLL, or the export of the loaded module that contains the handle.
u32 get_proc_address(cpu::Thread& t, u32 handle, u32 proc) {
  const std::string key = proc >> 16 == 0 ? "#" + std::to_string(proc) : a2s(proc);
  if (u32 stub = builtin_proc(handle, key)) return stub;
  if (handle != 0)
    if (const cpu::Module* m = g_host->module_at(handle))
      if (u32 address = g_host->get_proc(m, key)) return address;
  set_last_error(t, ERROR_PROC_NOT_FOUND);
  return 0;
}

// The Windows file name of a module, of the executable for null: a module from the game folder is named in
// the game folder, any other as a system DLL.
std::string module_win_path(const cpu::Module* m) {
  if (!m || m->name == kExeModule) return std::string(kGameFolder) + kExeFile;
  if (m->path.starts_with(g_host->config.game_dir + "/")) return kGameFolder + m->name;
  return kSystemFolder + m->name;
}

// The module containing a handle; null (the executable) for 0 and for a handle inside no image.
const cpu::Module* module_of(u32 handle) { return handle ? g_host->module_at(handle) : nullptr; }

void def_module_functions() {
  const char* k32 = "kernel32.dll";
  using cpu::Thread;
  using uint = unsigned;
  def(k32, "GetModuleHandleA", [](Thread& t, uint name) { return get_module_handle(t, a2s(name)); });
  def(k32, "GetModuleHandleW", [](Thread& t, uint name) { return get_module_handle(t, u16_to_utf8(w2s(name))); });
  def(k32, "LoadLibraryA", [](Thread& t, uint name) { return load_library(t, a2s(name)); });
  def(k32, "LoadLibraryW", [](Thread& t, uint name) { return load_library(t, u16_to_utf8(w2s(name))); });
  def(k32, "LoadLibraryExA", [](Thread& t, uint name, uint, uint) { return load_library(t, a2s(name)); });
  def(k32, "LoadLibraryExW", [](Thread& t, uint name, uint, uint) { return load_library(t, u16_to_utf8(w2s(name))); });
  // Nothing is ever unloaded.
  def(k32, "FreeLibrary", [](Thread&, uint) { return 1u; });
  def(k32, "GetProcAddress", [](Thread& t, uint handle, uint proc) { return get_proc_address(t, handle, proc); });
  // Too small a buffer stays untouched and the size is returned.
  def(k32, "GetModuleFileNameA", [](Thread&, uint handle, uint buf, uint size) -> uint {
    const std::string name = module_win_path(module_of(handle));
    return name.size() + 1 <= size ? put_cstr(buf, size, name) : size;
  });
  def(k32, "GetModuleFileNameW", [](Thread&, uint handle, uint buf, uint size) -> uint {
    const std::u16string name = utf8_to_u16(module_win_path(module_of(handle)));
    return name.size() + 1 <= size ? put_wstr(buf, size, name) : size;
  });
}

}  // namespace

// One call per block; the blocks keep their order, which fixes the stub addresses.
void init_k32_misc() {
  def_module_functions();
  def_environment_functions();
  def_time_functions();
  def_helper_functions();
  def_console_input_stubs();
  def_locale_functions();
}

}  // namespace qelt::host
