// The application bundle the program runs from: "X.app/Contents/MacOS/exe", resources in "X.app/Contents/Resources".
#pragma once
#include <optional>
#include <string>

namespace plat {

// The running executable's path (at most 4,096 bytes); empty when it can't be read.
std::string executable_path();

// The resource folder of the bundle an executable path lies in (it holds ".app/Contents/MacOS/"); nothing
// outside a bundle.
std::optional<std::string> bundle_resources(const std::string& exe);

}  // namespace plat
