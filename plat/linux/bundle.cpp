#include "plat/bundle.h"

#include <unistd.h>

#include <string_view>

namespace plat {

std::string exe_path() {
  char path[4097];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path);
  if (n <= 0 || size_t(n) >= sizeof path) return {};
  return std::string(path, size_t(n));
}

std::string bundle_contents(const std::string& exe) {
  static constexpr std::string_view kContents = ".app/Contents";
  const size_t at = exe.rfind(".app/Contents/MacOS/");
  if (at == std::string::npos) return {};
  return exe.substr(0, at + kContents.size());
}

}  // namespace plat
