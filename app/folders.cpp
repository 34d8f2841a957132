/*
 * Resolves the user's folders through the platform lookup, with a path under the home directory as
 * the substitute when that lookup gives nothing.
 */
#include "app/folders.h"

#include "app/appinfo.h"
#include "platform/env.h"
#include "platform/files.h"

namespace {
std::string home() { return plat::homeDir(); }
}  // namespace

std::string knownFolder(const std::string& fallback, const plat::folderId& id) {
  std::string p = plat::knownFolderPath(id);
  return p.empty() ? fallback : p;
}

std::string desktopDir() { return knownFolder(plat::joinPath(home(), "Desktop"), plat::desktopFolderId); }
std::string documentsDir() { return knownFolder(plat::joinPath(home(), "Documents"), plat::documentsFolderId); }

std::string outputDir() {
  // A failed creation is ignored below, so the returned path may not exist.
  std::string dir = plat::joinPath(documentsDir(), appInfo.Folder);
  (void)plat::makeDirs(dir);
  return dir;
}
