// The application bundle a run may start from: "X.app/Contents/MacOS/exe", resources in "Contents/Resources".
#pragma once
#include <string>

namespace plat {

// The running executable's path (/proc/self/exe); empty when it cannot be read or is longer than 4096 bytes.
std::string exe_path();
// The bundle's "…/X.app/Contents" folder when exe lies in "X.app/Contents/MacOS/", else empty.
std::string bundle_contents(const std::string& exe);

}  // namespace plat
