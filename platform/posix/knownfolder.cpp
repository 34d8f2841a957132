// Stand-in for SHGetKnownFolderPath: the XDG user folders (what xdg-user-dir reads).
#include <mutex>
#include <string>
#include <string_view>

#include "platform/env.h"
#include "platform/files.h"
#include "platform/knownfolder.h"
#include "platform/stamp.h"

namespace plat {
namespace {
// The file's text from the last reading, kept while its stamp stays the same (the
// state route asks for the Documents folder on every call).
std::mutex userDirsMu;
fileCheck userDirsCheck;
std::string userDirsText;

std::string userDirsFile(const std::string& path) {
  fileLook look = lookAt(path);
  std::lock_guard lock(userDirsMu);
  if (!unchangedSince(userDirsCheck, look)) userDirsText = readFile(path).value_or("");
  return userDirsText;
}

std::string userDirsPath(const std::string& home) {
  std::string cfg = getEnv("XDG_CONFIG_HOME");
  if (cfg.empty()) cfg = joinPath(home, ".config");
  return joinPath(cfg, "user-dirs.dirs");
}

std::string userDir(const std::string& key) {
  std::string home = homeDir();
  std::string text = userDirsFile(userDirsPath(home));
  std::string want = "XDG_" + key + "_DIR=";
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + at, end - at);
    at = end + 1;
    if (!line.starts_with(want)) continue;
    std::string v(line.substr(want.size()));
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    if (v.rfind("$HOME", 0) == 0) v = home + v.substr(5);
    // A folder set to the home folder itself means "not configured".
    if (v.empty() || v == home || v == home + "/") return "";
    return v;
  }
  return "";
}
}  // namespace

std::string knownFolderSource() { return userDirsPath(homeDir()); }

std::string knownFolderPath(const folderId& id) {
  if (id == desktopFolderId) return userDir("DESKTOP");
  if (id == documentsFolderId) return userDir("DOCUMENTS");
  return "";
}
}  // namespace plat
