#include "hub/shortcuts.h"

#include <mutex>
#include <utility>

#include "core/folders.h"
#include "core/safewrite.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/shortcut.h"
#include "platform/testseams.h"
#include "storage/safename.h"

namespace hub {

namespace {

const std::string menuFolderName = "Velmaro";
const std::string fallbackName = "תוכנה";

std::mutex runnerMu;  // a leaf lock: only the runner below
shortcutRunner runner;

void runWaited(const plat::processOptions& o) {
  shortcutRunner r;
  {
    std::lock_guard lock(runnerMu);
    r = runner;
  }
  if (r) return r(o);
  // Exit status and a failure to start are not looked at: a missing shortcut is no failure.
  (void)plat::runProcess(o, -1);
}

bool windowsLinks() { return plat::shortcutStyleHere() == plat::shortcutStyle::windowsLink; }

std::string join(std::string base, std::initializer_list<const char*> parts) {
  for (const char* p : parts) base = plat::joinPath(base, p);
  return base;
}

std::string stem(const std::string& fileName) {
  auto dot = fileName.rfind('.');
  return dot == std::string::npos || dot == 0 ? fileName : fileName.substr(0, dot);
}

}  // namespace

ScopedShortcutRunnerForTests::ScopedShortcutRunnerForTests(shortcutRunner r) {
  if constexpr (plat::testSeams) {
    plat::seamChanged("ScopedShortcutRunnerForTests");
    std::lock_guard lock(runnerMu);
    previous = std::exchange(runner, std::move(r));
  }
}

ScopedShortcutRunnerForTests::~ScopedShortcutRunnerForTests() {
  if constexpr (plat::testSeams) {
    {
      std::lock_guard lock(runnerMu);
      runner = std::move(previous);
    }
    plat::seamRestored("ScopedShortcutRunnerForTests");
  }
}

std::string startMenuDir() {
  if (windowsLinks()) return join(plat::getEnv("APPDATA"), {"Microsoft", "Windows", "Start Menu", "Programs", menuFolderName.c_str()});
  // The XDG applications folder, where desktops look for per-user menu entries.
  std::string data = plat::getEnv("XDG_DATA_HOME");
  if (data.empty()) data = join(plat::homeDir(), {".local", "share"});
  return join(data, {"applications", menuFolderName.c_str()});
}

std::string shortcutName(const std::string& displayName) {
  return storage::safeName(displayName, fallbackName) + (windowsLinks() ? ".lnk" : ".desktop");
}

plat::processOptions linkCommand(const std::string& link, const std::string& target) {
  plat::processOptions o;
  o.program = "powershell.exe";
  o.args = {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command", linkScript};
  o.hidden = true;
  o.env = {{"QV_LNK", link}, {"QV_TGT", target}, {"QV_DIR", plat::parentPath(target)}};
  return o;
}

std::string desktopEntry(const std::string& name, const std::string& target) {
  std::string out = "[Desktop Entry]\nType=Application\n";
  out += "Name=" + plat::desktopEntryValue(name) + "\n";
  out += "Exec=" + plat::desktopEntryValue(plat::desktopExecArgument(target)) + "\n";
  out += "Path=" + plat::desktopEntryValue(plat::parentPath(target)) + "\n";
  out += "Icon=" + plat::desktopEntryValue(target) + "\n";
  out += "Terminal=false\n";
  return out;
}

void shortcut(const std::string& link, const std::string& target) {
  (void)plat::makeDirs(plat::parentPath(link));
  if (windowsLinks()) return runWaited(linkCommand(link, target));
  (void)core::writeFileSafe(link, desktopEntry(stem(plat::fileName(link)), target));
}

void makeShortcuts(const std::string& displayName, const std::string& target, bool desktop) {
  std::string name = shortcutName(displayName);
  shortcut(plat::joinPath(startMenuDir(), name), target);
  if (desktop) shortcut(plat::joinPath(core::desktopDir(), name), target);
}

void removeShortcuts(const std::string& displayName) {
  std::string name = shortcutName(displayName);
  (void)plat::removeFile(plat::joinPath(startMenuDir(), name));
  (void)plat::removeFile(plat::joinPath(core::desktopDir(), name));
}

}  // namespace hub
