/*
 * Builds a new Host for each test and publishes it through g_host, which the helpers use for guest
 * memory. The config and folders are set before the functions are registered, synchronisation
 * first and files last.
 */
#include "tests/host/kernel32/k32_file_fixture.h"

#include <filesystem>

#include "host/kernel32/k32_sync.h"

namespace k32_file_test {

using qelt::host::g_host;

FileTest::FileTest() : host_(std::make_unique<qelt::host::Host>()) {
  g_host = host_.get();
  host_->config.game_dir = game();
  host_->config.save_dir = save();
  std::filesystem::create_directories(game());
  std::filesystem::create_directories(overlay());
  qelt::host::init_k32_sync();
  qelt::host::init_k32_file();
}

// The global is cleared before the members are destroyed, so it never points to a freed Host.
FileTest::~FileTest() { g_host = nullptr; }

void FileTest::game_file(const std::string& rest, const std::string& bytes) {
  std::filesystem::path p = game() + "/" + rest;
  std::filesystem::create_directories(p.parent_path());
  write_file(p, bytes);
}

u32 FileTest::guest_alloc(u32 size) { return g_host->valloc(0, size, false, 0x10000); }

unsigned char* FileTest::host(u32 addr) { return g_host->base + addr; }

u32 FileTest::open(Guest& g, const std::string& path, u32 access, u32 disposition, u32 flags) {
  return g.call("CreateFileA", {g.ansi(path), access, 0, 0, disposition, flags, 0});
}

}  // namespace k32_file_test
