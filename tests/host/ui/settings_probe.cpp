// Runs the settings facade through the commands of its command line, in order, one answer line each on
// standard output, so that every test row starts with a fresh process:
//   setup                       setup_graphics
//   get KEY / set KEY VALUE     gfx_get ("KEY=answer") / gfx_set
//   renderer                    the renderer's settings ("renderer vsync=1 fps=0 aniso=0")
//   disk KEY                    the key as settings.ini on disk holds it ("disk KEY=value", "disk KEY missing")
//   env NAME VALUE / unenv NAME changes the environment
//   nickname-for-run NAME, nickname-set NAME ("nickname-set=cleaned"), nickname-get ("nickname=answer")
#include <cstdio>
#include <cstdlib>
#include <string>

#include "d3d9metal/renderer_settings.h"
#include "host/settings.h"
#include "host/ui/cocoa_settings.h"
#include "tests/fixtures/temp_dir.h"

namespace settings = qelt::host::settings;
namespace ui = qelt::host::ui;

int main(int argc, char** argv) {
  int at = 1;
  auto next = [&]() -> std::string {
    if (at >= argc) {
      std::fprintf(stderr, "probe: missing argument\n");
      std::exit(2);
    }
    return argv[at++];
  };
  while (at < argc) {
    const std::string cmd = next();
    if (cmd == "setup") {
      ui::setup_graphics();
    } else if (cmd == "get") {
      const std::string key = next();
      std::printf("%s=%d\n", key.c_str(), ui::gfx_get(key));
    } else if (cmd == "set") {
      const std::string key = next();
      ui::gfx_set(key, std::atoi(next().c_str()));
    } else if (cmd == "renderer") {
      std::printf("renderer vsync=%d fps=%d aniso=%d\n", int(d3d9metal::gVsync.load()), d3d9metal::gFpsLimit.load(),
                  d3d9metal::gAniso.load());
    } else if (cmd == "disk") {
      const std::string key = next();
      const settings::Section top = settings::parse(read_file(settings::path()))[""];
      const auto it = top.find(key);
      if (it == top.end())
        std::printf("disk %s missing\n", key.c_str());
      else
        std::printf("disk %s=%s\n", key.c_str(), it->second.c_str());
    } else if (cmd == "env") {
      const std::string name = next();
      setenv(name.c_str(), next().c_str(), 1);
    } else if (cmd == "unenv") {
      unsetenv(next().c_str());
    } else if (cmd == "nickname-for-run") {
      ui::nickname_for_run(next());
    } else if (cmd == "nickname-set") {
      std::printf("nickname-set=%s\n", ui::nickname_set(next()).c_str());
    } else if (cmd == "nickname-get") {
      std::printf("nickname=%s\n", ui::nickname_get().c_str());
    } else {
      std::fprintf(stderr, "probe: unknown command %s\n", cmd.c_str());
      return 2;
    }
  }
  return 0;
}
