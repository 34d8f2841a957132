#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/files.h"
#include "platform/shell.h"

namespace plat {

std::string appBrowserPath() {
  // Machine-wide installs first (32-bit folder, then 64-bit), then a per-user one.
  for (const char* var : {"ProgramFiles(x86)", "ProgramFiles", "LocalAppData"}) {
    std::string base = getEnv(var);
    if (base.empty()) continue;
    std::string p = joinPath(joinPath(joinPath(joinPath(base, "Microsoft"), "Edge"), "Application"), "msedge.exe");
    if (fileExists(p)) return p;
  }
  return "";
}

std::vector<std::string> appBrowserLeadingArgs() { return {}; }

processOptions openTargetCommand(const std::string& target) {
  // The shell picks the default browser, the program of the file's type, or Explorer.
  return {.program = "rundll32.exe", .args = {"url.dll,FileProtocolHandler", target}, .hidden = true};
}

processOptions showInFolderCommand(const std::string& path) {
  return {.program = "explorer.exe", .args = {"/select,", path}};
}

}  // namespace plat
