#include "core/launch.h"

#include <cstdio>
#include <utility>

#include "core/appinfo.h"
#include "core/base64.h"
#include "core/folders.h"
#include "platform/files.h"
#include "platform/shell.h"
#include "platform/testseams.h"

namespace core {

namespace {
launchFunction& launcher() {
  static launchFunction f = plat::launchDetached;
  return f;
}

bool launch(const plat::processOptions& o) {
  try {
    return launcher()(o);
  } catch (...) {
    return false;  // a launcher never reports a failure to its caller
  }
}
}  // namespace

ScopedLaunchFunctionForTests::ScopedLaunchFunctionForTests(launchFunction f) {
  if constexpr (plat::testSeams) {
    plat::seamChanged("ScopedLaunchFunctionForTests");
    previous = std::exchange(launcher(), f ? std::move(f) : launchFunction(plat::launchDetached));
  }
}

ScopedLaunchFunctionForTests::~ScopedLaunchFunctionForTests() {
  if constexpr (plat::testSeams) {
    launcher() = std::move(previous);
    plat::seamRestored("ScopedLaunchFunctionForTests");
  }
}

std::string edgePath() { return plat::appBrowserPath(); }

std::string siteKeyFile(const std::string& caFile) {
  if (caFile.empty()) return "";
  std::string name = plat::fileName(caFile);
  if (auto dot = name.rfind('.'); dot != std::string::npos && dot > 0) name.resize(dot);
  return plat::joinPath(plat::parentPath(caFile), name + ".spki");
}

std::vector<std::string> siteTrustArgs(const std::string& caFile) {
  if (caFile.empty()) return {};
  auto text = plat::readFile(siteKeyFile(caFile));
  if (!text) return {};
  std::string hash = *text;
  while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r' || hash.back() == ' ')) hash.pop_back();
  auto bytes = base64Decode(hash);
  if (!bytes || bytes->size() != 32) return {};
  // The browser then takes a chain that shows this key despite its unknown issuer;
  // the site presents its CA for that.
  return {"--ignore-certificate-errors-spki-list=" + hash};
}

std::vector<std::string> appWindowArgs(const std::string& address, int width, int height) {
  char size[64];
  std::snprintf(size, sizeof size, "--window-size=%d,%d", width, height);
  std::vector<std::string> args = {"--app=" + address, "--user-data-dir=" + plat::joinPath(localDir(), "window"),
                                   "--no-first-run", "--no-default-browser-check", "--disable-features=Translate",
                                   "--autoplay-policy=no-user-gesture-required",
                                   // A minimised window's page would wake its keep-alive timer only once a
                                   // minute after a while, longer than the program waits for it.
                                   "--disable-background-timer-throttling"};
  // A test or demo build's window trusts the one extra CA that the build names, as
  // the program's own downloads do, so that the site's icons show.
  const std::vector<std::string> trust = siteTrustArgs(siteCA);
  args.insert(args.end(), trust.begin(), trust.end());
  args.push_back(size);
  return args;
}

bool openApp(const std::string& address, int width, int height, bool fallback) {
  if (std::string edge = edgePath(); !edge.empty()) {
    plat::processOptions o{.program = edge, .args = plat::appBrowserLeadingArgs()};
    for (auto& a : appWindowArgs(address, width, height)) o.args.push_back(std::move(a));
    // The browser's own chatter goes to the build's log, where the build names one.
    o.outputFile = browserLog;
    if (launch(o)) return true;
  }
  return fallback && launch(plat::openTargetCommand(address));
}

std::string noWindowMessage(const std::string& address) {
  return "לא נמצא דפדפן לפתיחת התוכנה. אפשר לפתוח אותה בדפדפן בכתובת: " + address;
}

void openBrowser(const std::string& address) { launch(plat::openTargetCommand(address)); }

void openFile(const std::string& path) { launch(plat::openTargetCommand(path)); }

void selectInFolder(const std::string& path) { launch(plat::showInFolderCommand(path)); }

}  // namespace core
