/*
 * Fills a Config from built-in defaults, stored settings, the environment and the command line.
 * The last three overwrite just the fields they find a value for, so where two name the same
 * folder, the call made last wins. Parsing the command line also returns a StartRequest with the
 * actions asked for.
 */
#include "host/config.h"

#include <cstdio>
#include <cstdlib>

#include "host/settings.h"
#include "host/ui/cocoa_settings.h"

namespace qelt::host {

Config default_config() {
  Config c;
  const char* home = std::getenv("HOME");
  // Without HOME the path is relative to the working directory: ./Library/Application
  // Support/QeltNative.
  c.save_dir = std::string(home ? home : ".") + "/Library/Application Support/QeltNative";
  return c;
}

void apply_settings(Config& c) {
  if (std::string v = settings::get("GameDir"); !v.empty()) c.game_dir = v;
  if (std::string v = settings::get("SaveDir"); !v.empty()) c.save_dir = v;
}

void apply_environment(Config& c) {
  if (const char* v = std::getenv("QELT_DLL_DIR")) c.dll_dir = v;
  if (const char* v = std::getenv("QELT_GAME_DIR")) c.game_dir = v;
  if (const char* v = std::getenv("QELT_PATCH_DIR")) c.patch_dir = v;
}

StartRequest apply_command_line(Config& c, int argc, char** argv) {
  StartRequest req;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // An option with a value takes the next argument whatever it is; at the end, the empty text.
    auto value = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
    if (arg == "--version") {
      // Options before this one have already changed the Config; those after it are not read.
      req.action = StartRequest::Action::version;
      return req;
    } else if (arg == "--game-dir") {
      // value() moves i forward, so "--game-dir --version" names a folder "--version" and does not
      // ask for the version.
      c.game_dir = value();
    } else if (arg == "--save-dir") {
      c.save_dir = value();
    } else if (arg == "--dll-dir") {
      c.dll_dir = value();
    } else if (arg == "--patch-dir") {
      c.patch_dir = value();
    } else if (arg == "--launch-code") {
      // The flag is separate from the code, so a launch request with an empty code can still be
      // told from none.
      req.launch = true;
      req.launch_code = value();
    } else if (arg == "--install") {
      req.install = true;
      req.install_src = value();
    } else if (arg == "--install-disc") {
      req.install_disc = value();
    } else if (arg == "-v") {
      c.verbosity = 1;
    } else if (arg == "--nickname") {
      const std::string name = ui::nickname_set(value());
      std::fprintf(stderr, "nickname: %s\n", name.c_str());
    } else if (arg == "-vv") {
      // The later of -v and -vv wins: "-vv -v" leaves 1.
      c.verbosity = 2;
    } else {
      req.action = StartRequest::Action::usage;
      return req;
    }
  }
  return req;
}

std::string usage_text() {
  return "usage: qelthost [--version] [--game-dir D] [--dll-dir D] [--save-dir D] [--patch-dir D] "
         "[--nickname NAME] [--launch-code CODE] [--install SRC [--install-disc DISC]] [-v|-vv]";
}

}  // namespace qelt::host
