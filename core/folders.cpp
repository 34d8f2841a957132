/*
 * Builds per-user folder paths by asking the platform first and taking a fallback when the answer
 * is empty: the temporary folder for the program's own folders, a name under the home folder for
 * the desktop and Documents. Two strings shared by the whole process can override that second
 * pair, and the output folder and the key follow the override.
 */
#include "core/folders.h"

#include <utility>

#include "core/appinfo.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/testseams.h"

namespace core {

namespace {
std::string home() { return plat::homeDir(); }
}  // namespace

std::string configDir() {
  std::string base = plat::roamingDataDir();
  if (base.empty()) base = plat::tempDir();
  return plat::joinPath(base, appInfo.Name);
}

std::string localDir() {
  std::string base = plat::localDataDir();
  if (base.empty()) base = plat::tempDir();
  return plat::joinPath(base, appInfo.Name);
}


std::string knownFolder(const std::string& fallback, const plat::folderId& id) {
  std::string p = plat::knownFolderPath(id);
  return p.empty() ? fallback : p;
}

namespace {
// Set only by the seam below, before any folder is asked for; empty: the system's answer.
std::string desktopForTests, documentsForTests;
}  // namespace

ScopedKnownFoldersForTests::ScopedKnownFoldersForTests(std::string desktop, std::string documents) {
  if constexpr (plat::testSeams) {
    plat::seamChanged("ScopedKnownFoldersForTests");
    // The earlier values are kept so that an inner scope gives the outer one its folders back,
    // provided scopes end in reverse order.
    previousDesktop = std::exchange(desktopForTests, std::move(desktop));
    previousDocuments = std::exchange(documentsForTests, std::move(documents));
  }
}

ScopedKnownFoldersForTests::~ScopedKnownFoldersForTests() {
  if constexpr (plat::testSeams) {
    desktopForTests = std::move(previousDesktop);
    documentsForTests = std::move(previousDocuments);
    plat::seamRestored("ScopedKnownFoldersForTests");
  }
}

std::string desktopDir() {
  if (!desktopForTests.empty()) return desktopForTests;
  return knownFolder(plat::joinPath(home(), "Desktop"), plat::desktopFolderId);
}
std::string documentsDir() {
  if (!documentsForTests.empty()) return documentsForTests;
  return knownFolder(plat::joinPath(home(), "Documents"), plat::documentsFolderId);
}

// The home folder is part of the key because the fallback path is built from it; the line feeds
// keep neighbouring parts from running together.
std::string documentsKey() { return documentsForTests + '\n' + home() + '\n' + plat::knownFolderSource(); }

std::string outputDir() {
  std::string dir = plat::joinPath(documentsDir(), appInfo.Folder);
  // Made once; later calls only look (one stat), and make it again if it went away.
  if (!plat::isDirectory(dir)) (void)plat::makeDirs(dir);
  // Returned even when the folder could not be made, so a caller learns of that only on using the
  // path.
  return dir;
}

}  // namespace core
