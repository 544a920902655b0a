/*
 * Builds small DLL images and a game folder on disk, then boots a Host from them for the module
 * tests. The layouts build on one another: plain_dll reserves the counter, counting_dll adds the
 * entry point, and aux_dll adds exports. The fixture writes the images before load_exe, which has
 * to find the imported DLL in the folders already configured.
 */
#include "tests/host/kernel32/k32_misc_fixture.h"

#include <cstring>
#include <filesystem>

#include "host/boot.h"
#include "host/kernel32/k32_misc.h"

namespace k32_misc_test {

using qelt::host::g_host;

// Exports are given relative to the base, so kAuxFirst becomes 0x1100. Ordinals run on from 10,
// which makes the nameless third entry 12; the forwarder has a target text in place of an address.
fixtures::PeLayout aux_dll() {
  fixtures::PeLayout s = counting_dll(kAuxBase);
  s.ordinal_base = 10;
  s.exports = {{"AuxFirst", kAuxFirst - kAuxBase, ""},
               {"AuxSecond", kAuxSecond - kAuxBase, ""},
               {"", kAuxTwelve - kAuxBase, ""},
               {"AuxHandle", 0, "KERNEL32.GetModuleHandleA"}};
  return s;
}

fixtures::PeLayout plain_dll(u32 base) {
  fixtures::PeLayout s;
  s.image_base = base;
  s.dll = true;
  // The zeroed body reaches just past the counter, to 0x1804, so attach counts start at 0 and lie
  // inside the image.
  s.body.assign(kAttachCountRva + 4 - fixtures::kBodyRva, 0);
  return s;
}

fixtures::PeLayout counting_dll(u32 base) {
  fixtures::PeLayout s = plain_dll(base);
  s.entry_rva = kDllMainRva;
  return s;
}

ModulesTest::ModulesTest() : host_(std::make_unique<qelt::host::Host>()) {
  g_host = host_.get();
  std::filesystem::create_directories(game());
  std::filesystem::create_directories(dlls());
  host_->config.game_dir = game();
  host_->config.dll_dir = dlls();
  host_->dll_dirs = {game(), dlls()};
  host_->alias_dll("msvcrt.dll", "msvcr90.dll");
  for (const char* dll : qelt::host::kBuiltinDlls) host_->add_builtin(dll);
  qelt::host::init_k32_misc();

  fixtures::PeLayout exe;
  exe.image_base = kExeBase;
  exe.body.assign(0x100, 0);
  exe.imports = {{"MSVCR90.dll", {"_msize"}}};
  fixtures::PeLayout msvcr = plain_dll(kMsvcrBase);
  msvcr.exports = {{"_msize", 0x1010, ""}};
  put(dlls(), "msvcr90.dll", msvcr);
  // Loading comes last, since it depends on the folders, the alias, the built-in DLLs and the
  // msvcr90.dll written just above.
  host_->load_exe(put(game(), "Qelt.exe", exe));
}

ModulesTest::~ModulesTest() { g_host = nullptr; }

std::string ModulesTest::put(const std::string& folder, const std::string& name, const fixtures::PeLayout& layout) {
  const std::string path = folder + "/" + name;
  fixtures::write_file(path, fixtures::write_pe(layout).bytes);
  return path;
}

u32 ModulesTest::ld(u32 addr) {
  u32 v;
  std::memcpy(&v, g_host->base + addr, 4);
  return v;
}

}  // namespace k32_misc_test
