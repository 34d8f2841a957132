// Finding a program on the search path, for the Linux stand-ins.
#pragma once
#include <string>

namespace plat {
// The full path of an executable file `name` in a folder of PATH, or empty.
std::string findOnPath(const std::string& name);
}  // namespace plat
