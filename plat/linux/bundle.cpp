/*
 * Reads the running executable's path from /proc and derives a bundle's resource folder from a
 * given path by text alone, without checking that it exists.
 */
#include "plat/bundle.h"

#include <unistd.h>

namespace plat {

std::string executable_path() {
  char path[4096];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path);
  // readlink truncates silently, so a completely filled buffer counts as failure.
  if (n <= 0 || std::size_t(n) >= sizeof path) return {};
  return std::string(path, std::size_t(n));
}

std::optional<std::string> bundle_resources(const std::string& exe) {
  const std::string macos = ".app/Contents/MacOS/";
  const std::size_t at = exe.rfind(macos);
  if (at == std::string::npos) return std::nullopt;
  return exe.substr(0, at) + ".app/Contents/Resources";
}

}  // namespace plat
