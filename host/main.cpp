// qelthost: start-up, configuration and the hand-over to the guest boot.
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "host/app_prepare.h"
#include "host/boot.h"
#include "host/config.h"
#include "host/crash.h"
#include "host/data_dir.h"
#include "host/install.h"
#include "host/net/crash_upload.h"
#include "host/net/event_upload.h"
#include "host/net/launch_state.h"
#include "host/net/update_check.h"
#include "host/ui/cocoa.h"
#include "host/ui/cocoa_settings.h"
#include "plat/bundle.h"
#include "plat/http.h"
#include "plat/instance.h"

using namespace qelt::host;

int main(int argc, char** argv) {
  // Comes first so that a crash in the rest of start-up is handled too.
  install_crash_handling();
  // Line buffering gets each finished log line out at once, even if the process dies soon after.
  std::setvbuf(stderr, nullptr, _IOLBF, 0);
  ui::migrate_defaults();

  // The sources are applied in rising priority: defaults, stored settings, environment, then the
  // command line, so the last one to set a value wins.
  Config config = default_config();
  apply_settings(config);
  apply_environment(config);
  const StartRequest req = apply_command_line(config, argc, argv);
  switch (req.action) {
    case StartRequest::Action::version:
      std::printf("%s\n", kVersion);
      return 0;
    case StartRequest::Action::usage:
      std::fprintf(stderr, "%s\n", usage_text().c_str());
      return 2;
    case StartRequest::Action::run:
      break;
  }
  // An install run ends here, before it would join the instance lock or start any network work.
  if (req.install) return app_install(req.install_src, req.install_disc);
  // Every bundle run is counted, so that a launcher's start can tell whether the game already runs.
  if (plat::bundle_resources(plat::executable_path())) {
    // The folder has to exist before the lock file can be created in it.
    mkdirs(data_dir());
    plat::instance_join(data_dir() + "/.instance.lock");
  }
  app_prepare(config, argc, argv);

  // Has to precede the steps below, which may send requests from other threads.
  plat::http_global_init();
  update_check_start(kVersion);
  crash_upload_start(kVersion, [] { return ui::gfx_get("CrashUpload") != 0; });
  if (req.launch) launch_start(req.launch_code, kVersion);
  event_upload_start();
  mkdirs(config.save_dir + "/GameFiles");

  const std::string exe = config.game_dir + "/Qelt.exe";
  struct stat st;
  if (stat(exe.c_str(), &st) != 0) {
    std::fprintf(stderr, "%s not found\n", exe.c_str());
    return 3;
  }
  // The lambda holds its own copies of config and exe, so the boot does not depend on main's
  // locals.
  ui::run_app(false, [config, exe] { return guest_boot(config, exe); });
}
