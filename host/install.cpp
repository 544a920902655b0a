#include "host/install.h"

#include <csignal>

#include "app/install_flow.h"
#include "host/data_dir.h"
#include "host/settings.h"

namespace qelt::host {
namespace {

void request_cancel(int) { app::g_install_cancel.store(true, std::memory_order_relaxed); }

app::InstallSetup setup_from_settings() {
  app::InstallSetup setup;
  setup.table = settings::get("InstallFileTable");
  setup.exe_md5 = settings::get("InstallExeMD5");
  return setup;
}

}  // namespace

int app_install(const std::string& source, const std::string& disc) {
  app::g_install_cli.store(true);
  struct sigaction sa = {};
  sa.sa_handler = request_cancel;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  // A file-size limit is a write error of the step, not the end of the process.
  std::signal(SIGXFSZ, SIG_IGN);

  const std::string data = data_dir();
  return app::first_launch_install(data, game_dir_for(data), data + "/dlls", source, disc, setup_from_settings())
             ? 0
             : 1;
}

bool first_launch(const std::string& data, const std::string& game, const std::string& dlls) {
  // As on the command line, a file-size limit fails the installation instead of ending the process.
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
  const bool installed = app::first_launch_install(data, game, dlls, {}, {}, setup_from_settings());
  std::signal(SIGXFSZ, previous);
  return installed;
}

}  // namespace qelt::host
