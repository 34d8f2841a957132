// Stand-in for SHGetKnownFolderPath: the XDG user folders (what xdg-user-dir reads).
#include <fstream>
#include <string>

#include "platform/env.h"
#include "platform/files.h"
#include "platform/knownfolder.h"

namespace plat {
namespace {
std::string userDir(const std::string& key) {
  std::string home = homeDir();
  std::string cfg = getEnv("XDG_CONFIG_HOME");
  if (cfg.empty()) cfg = joinPath(home, ".config");
  std::ifstream in(fsPath(joinPath(cfg, "user-dirs.dirs")));
  std::string line, want = "XDG_" + key + "_DIR=";
  while (std::getline(in, line)) {
    if (line.rfind(want, 0) != 0) continue;
    std::string v = line.substr(want.size());
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    if (v.rfind("$HOME", 0) == 0) v = home + v.substr(5);
    // A folder set to the home folder itself means "not configured".
    if (v.empty() || v == home || v == home + "/") return "";
    return v;
  }
  return "";
}
}  // namespace

std::string knownFolderPath(const folderId& id) {
  if (id == desktopFolderId) return userDir("DESKTOP");
  if (id == documentsFolderId) return userDir("DOCUMENTS");
  return "";
}
}  // namespace plat
