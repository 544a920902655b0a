/*
 * Builds the surroundings of a system test. The constructor makes a Host, publishes it through
 * g_host, registers the builtin DLLs and their functions, then writes two small PE images into the
 * game folder and loads them. The fixture's static memory helpers go through g_host, so they need
 * a live test object.
 */
#include "tests/host/system/system_fixture.h"

#include <filesystem>

#include "host/boot.h"
#include "host/kernel32/k32_file.h"
#include "host/kernel32/k32_misc.h"
#include "host/kernel32/k32_sync.h"
#include "host/system/advapi32.h"
#include "tests/fixtures/pe_writer.h"

namespace system_test {

namespace {

void put(const std::string& path, const fixtures::PeLayout& layout) {
  fixtures::write_file(path, fixtures::write_pe(layout).bytes);
}

}  // namespace

SystemTest::SystemTest(int verbosity) : host_(std::make_unique<qelt::host::Host>()) {
  qelt::host::g_host = host_.get();
  std::filesystem::create_directories(game());
  std::filesystem::create_directories(save());
  host_->config.game_dir = game();
  host_->config.save_dir = save();
  host_->config.verbosity = verbosity;
  host_->dll_dirs = {game()};
  for (const char* dll : qelt::host::kBuiltinDlls) host_->add_builtin(dll);
  qelt::host::init_k32_sync();
  qelt::host::init_k32_file();
  qelt::host::init_k32_misc();
  qelt::host::init_advapi();

  fixtures::PeLayout exe;
  exe.image_base = kExeBase;
  exe.entry_rva = kExeEntryRva;
  exe.body.assign(0x100, 0);
  put(game() + "/Qelt.exe", exe);
  fixtures::PeLayout dll;
  dll.image_base = kDllBase;
  dll.dll = true;
  dll.entry_rva = kDllEntryRva;
  dll.body.assign(0x3000, 0);
  put(game() + "/sysaux.dll", dll);
  host_->load_exe(game() + "/Qelt.exe");
  if (!host_->load_library("sysaux.dll")) throw std::runtime_error("sysaux.dll did not load");
}

// The destructor body runs before the members are destroyed, so g_host is cleared while the Host
// still exists.
SystemTest::~SystemTest() { qelt::host::g_host = nullptr; }

}  // namespace system_test
