#include "hub/paths.h"

#include "core/appinfo.h"
#include "core/folders.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/knownfolder.h"

namespace hub {

std::string installDir() {
  std::string base = plat::getEnv("LOCALAPPDATA");
  // The platform's own answer: on Windows the same variable, on Linux the XDG data folder.
  if (base.empty()) base = plat::localDataDir();
  // The shell's local application-data folder, where the variable is missing.
  if (base.empty()) base = plat::knownFolderPath(plat::localAppDataFolderId);
  return plat::joinPath(plat::joinPath(base, "Programs"), "Quorvi");
}

std::string appsDir() { return plat::joinPath(installDir(), "apps"); }
std::string programDir(const std::string& id) { return plat::joinPath(appsDir(), id); }
std::string appExe(const std::string& id, const std::string& file) { return plat::joinPath(programDir(id), file); }
std::string hubPath() { return plat::joinPath(core::configDir(), "hub.json"); }
std::string catalogCache() { return plat::joinPath(core::configDir(), "catalog.json"); }

bool windowsDeviceName(std::string_view id) {
  for (std::string_view d : {"con", "prn", "aux", "nul"})
    if (id == d) return true;
  // COM0-COM9 and LPT0-LPT9; ids are lower case and hold no superscript digits.
  return id.size() == 4 && (id.starts_with("com") || id.starts_with("lpt")) && id[3] >= '0' && id[3] <= '9';
}

std::string trimmedSite() {
  std::string s = core::siteURL;
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace hub
