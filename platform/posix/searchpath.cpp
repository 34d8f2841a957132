/*
 * Tries the folders of PATH in order; the first executable match that is not a folder wins.
 */
#include "platform/posix/searchpath.h"

#include <unistd.h>

#include "platform/env.h"
#include "platform/files.h"

namespace plat {
std::string findOnPath(const std::string& name) {
  std::string path = getEnv("PATH");
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    // An empty entry, which shells take for the current folder, is skipped.
    if (!dir.empty()) {
      std::string p = joinPath(dir, name);
      if (::access(p.c_str(), X_OK) == 0 && !isDirectory(p)) return p;
    }
    start = end + 1;
  }
  return "";
}
}  // namespace plat
