/*
 * Builds the emulated process and runs the game's entry point in it. guest_boot publishes the Host
 * in g_host, sets its hooks and built-in DLL names and registers the host functions before it
 * loads the executable and creates the main guest thread. A standard exception up to that point is
 * logged and gives 1; after it run_inits comes first, then the entry point, whose result becomes
 * the exit code.
 */
#include "host/boot.h"

#include <cstdlib>
#include <exception>
#include <memory>

#include "cpu/thread.h"
#include "host/core.h"
#include "host/def.h"
#include "host/directx/com_stubs.h"
#include "host/directx/d3d9_guest.h"
#include "host/directx/dinput.h"
#include "host/directx/dsound.h"
#include "host/game/lua_host.h"
#include "host/game/nx_log.h"
#include "host/game/skip_intro.h"
#include "host/kernel32/k32_file.h"
#include "host/kernel32/k32_mem.h"
#include "host/kernel32/k32_misc.h"
#include "host/kernel32/k32_sync.h"
#include "host/net/discord.h"
#include "host/net/ws2_32.h"
#include "host/seh.h"
#include "host/system/advapi32.h"
#include "host/ui/cocoa_settings.h"
#include "host/ui/user32.h"

namespace qelt::host {
namespace {

void register_families() {
  init_k32_mem();
  init_k32_sync();
  init_k32_file();
  init_k32_misc();
  init_seh();
  init_advapi();
  init_ws2_32();
  init_user32();
  init_com_stubs();
  init_d3d9_guest();
  // The variable's presence decides, so even an empty value skips this call.
  if (!std::getenv("QELT_NO_AUDIO")) init_dsound();
  init_dinput();
  init_lua_patch_and_feed();
  init_nx_log();
  init_skip_intro();
}

// The main guest thread, entered in the Host's thread list for its lifetime.
struct MainThread {
  Host& host;
  cpu::Thread thread;
  explicit MainThread(Host& h) : host(h), thread(h, kMainStackSize) {
    cpu::Thread::cur_ = &thread;
    host.main_tid = thread.tid();
    std::lock_guard lock(host.threads_mu);
    // The list holds a bare pointer to this member, so the object must stay at its address until
    // the destructor takes it out.
    host.threads.push_back(&thread);
  }
  ~MainThread() {
    std::lock_guard lock(host.threads_mu);
    // Members are destroyed after this body, so the thread leaves the list while it still exists.
    std::erase(host.threads, &thread);
    cpu::Thread::cur_ = nullptr;
  }
};

}  // namespace

int guest_boot(const Config& config, const std::string& exe_path) {
  std::unique_ptr<MainThread> main_thread;
  cpu::Module* exe = nullptr;
  try {
    Host* h = new Host();  // lives for the rest of the process
    g_host = h;
    h->config = config;
    // qpc_now counts ticks of 100 ns, so 25,000,000 of them become 2.5 seconds.
    h->start_time = double(qpc_now()) / 1e7;
    h->dll_dirs = {config.game_dir, config.dll_dir};
    h->alias_dll("msvcrt.dll", "msvcr90.dll");
    h->sig_hook = &Host::sig;
    h->ordinal_hook = &ordinal_name;
    h->unresolved_hook = [](const std::string& label) { logf("[unresolved] %s", label.c_str()); };
    for (const char* dll : kBuiltinDlls) h->add_builtin(dll);
    register_families();
    discord_start([] { return ui::gfx_get("DiscordPresence") != 0; });
    exe = h->load_exe(exe_path);
    main_thread = std::make_unique<MainThread>(*h);
  } catch (const std::exception& e) {
    logf("[host] boot failed: %s", e.what());
    return 1;
  }
  g_host->run_inits(main_thread->thread);
  logf("[host] loaded %zu modules; entering %08x", g_host->modules.size(), exe->entry);
  const cpu::Result r = main_thread->thread.call_n(exe->entry, nullptr, 0);
  logf("[host] entry returned kind=%d ret=%u eip=%08x", int(r.kind), r.value, r.eip);
  main_thread.reset();
  // With kind 0 the guest's value passes through as a signed number: 4294967295 becomes -1.
  return r.kind != 0 ? 1 : int(r.value);
}

}  // namespace qelt::host
