#include "core/launch.h"

#include <cstdio>
#include <utility>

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

std::vector<std::string> appWindowArgs(const std::string& address, int width, int height) {
  char size[64];
  std::snprintf(size, sizeof size, "--window-size=%d,%d", width, height);
  return {"--app=" + address,
          "--user-data-dir=" + plat::joinPath(localDir(), "window"),
          "--no-first-run",
          "--no-default-browser-check",
          "--disable-features=Translate",
          "--autoplay-policy=no-user-gesture-required",
          // A minimised window's page would wake its keep-alive timer only once a
          // minute after a while, longer than the program waits for it.
          "--disable-background-timer-throttling",
          size};
}

bool openApp(const std::string& address, int width, int height, bool fallback) {
  if (std::string edge = edgePath(); !edge.empty()) {
    plat::processOptions o{.program = edge, .args = plat::appBrowserLeadingArgs()};
    for (auto& a : appWindowArgs(address, width, height)) o.args.push_back(std::move(a));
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
