// Stand-ins for Edge, the Windows shell's file handler and Explorer's /select:
// Edge or Chromium from the search path, xdg-open, and xdg-open on the folder.
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/files.h"
#include "platform/posix/searchpath.h"
#include "platform/shell.h"

namespace plat {

std::string appBrowserPath() {
  for (const char* name : {"microsoft-edge", "msedge", "chromium", "google-chrome"})
    if (auto p = findOnPath(name); !p.empty()) return p;
  return "";
}

std::vector<std::string> appBrowserLeadingArgs() {
  // Chromium refuses to start its sandbox as root (containers, CI); users never are.
  if (::geteuid() == 0) return {"--no-sandbox"};
  return {};
}

processOptions openTargetCommand(const std::string& target) {
  return {.program = "xdg-open", .args = {target}, .hidden = true};
}

processOptions showInFolderCommand(const std::string& path) {
  // xdg-open has no way to select a file, so the folder that holds it is opened.
  std::string dir = parentPath(path);
  return {.program = "xdg-open", .args = {dir.empty() ? std::string(".") : dir}};
}

}  // namespace plat
