/*
 * Makes each folder along a path, parents first, ignoring what mkdir returns.
 */
#include "plat/folders.h"

#include <sys/stat.h>

namespace plat {

void mkdirs(const std::string& path) {
  for (size_t i = 1; i <= path.size(); ++i)
    if (i == path.size() || path[i] == '/') ::mkdir(path.substr(0, i).c_str(), 0755);
}

}  // namespace plat
