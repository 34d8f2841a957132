/*
 * Names, writes and removes the shortcuts of installed programs. A claim settles on a file name
 * that no other record, running claim or stray file bears; the shortcuts are then made under it,
 * and the claim's end frees the name for others. Names are compared folded to lower case, while
 * files are written with their original spelling. The platform's link style decides between a
 * PowerShell run and a desktop entry written directly. The test runner and the set of claims each
 * have a mutex of their own, and the records come in from the caller, which keeps them unchanged
 * meanwhile.
 */
#include "hub/shortcuts.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "core/folders.h"
#include "core/reasons.h"
#include "core/safewrite.h"
#include "core/text.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/shortcut.h"
#include "platform/testseams.h"
#include "storage/safename.h"

namespace hub {

namespace {

// Serves twice: as the Start-menu subfolder of the programs and as the display name behind the
// hub's own shortcut.
const std::string menuFolderName = "Velmaro";
const std::string fallbackName = "תוכנה";

std::mutex runnerMu;  // a leaf lock: only the runner below
shortcutRunner runner;

std::mutex claimsMu;            // a leaf lock: only the names below
std::set<std::string> claimed;  // lower-cased ASCII, as compared

std::string folded(std::string s) {
  for (char& c : s) c = core::asciiLower(c);
  return s;
}

void runWaited(const plat::processOptions& o) {
  shortcutRunner r;
  {
    // The runner is copied under the lock and called after it is released, so a slow recorder
    // holds up nobody and one that replaces the runner does not deadlock.
    std::lock_guard lock(runnerMu);
    r = runner;
  }
  if (r) return r(o);
  // A missing shortcut is no failure of the install: a failure to start and the exit
  // status are only told on standard error.
  plat::runResult run = plat::runProcess(o, -1);
  if (!run.started) core::tellReason("shortcut " + o.program, run.error);
  else if (run.exitCode != 0) core::tellReason("shortcut " + o.program, "exit code " + std::to_string(run.exitCode));
}

bool windowsLinks() { return plat::shortcutStyleHere() == plat::shortcutStyle::windowsLink; }

std::string join(std::string base, std::initializer_list<const char*> parts) {
  for (const char* p : parts) base = plat::joinPath(base, p);
  return base;
}

// A dot in first place starts no extension: ".lnk" stays whole, while "Tool (2).lnk" gives "Tool
// (2)".
std::string stem(const std::string& fileName) {
  auto dot = fileName.rfind('.');
  return dot == std::string::npos || dot == 0 ? fileName : fileName.substr(0, dot);
}

// Whether a folded file name is base + ext or base + " (n)" + ext.
bool inSequence(std::string_view name, std::string_view base, std::string_view ext) {
  if (!name.ends_with(ext) || !name.starts_with(base)) return false;
  name = name.substr(base.size(), name.size() - base.size() - ext.size());
  if (name.empty()) return true;
  // Four characters are the least that hold a digit, as in " (2)". Without the size check " ()"
  // would leave an empty text, which all_of accepts.
  if (!name.starts_with(" (") || !name.ends_with(")") || name.size() < 4) return false;
  // Drops two characters in front and one behind: " (12)" has five, so two are kept from position
  // 2, "12".
  name = name.substr(2, name.size() - 3);
  return std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

ScopedShortcutRunnerForTests::ScopedShortcutRunnerForTests(shortcutRunner r) {
  if constexpr (plat::testSeams) {
    plat::seamChanged("ScopedShortcutRunnerForTests");
    std::lock_guard lock(runnerMu);
    // The replaced runner is kept so that nested objects, ending in reverse order, each put back
    // the one they found.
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
  if (windowsLinks())
    return join(plat::getEnv("APPDATA"), {"Microsoft", "Windows", "Start Menu", "Programs", menuFolderName.c_str()});
  // The XDG applications folder, where desktops look for per-user menu entries.
  std::string data = plat::getEnv("XDG_DATA_HOME");
  // An unset variable and an empty one look alike here, and both lead to the XDG default under the
  // home folder.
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
  // The script text is the same for every shortcut; a path with a quote or "$" in it arrives as a
  // variable's value and is not parsed as PowerShell.
  o.env = {{"QV_LNK", link}, {"QV_TGT", target}, {"QV_DIR", plat::parentPath(target)}};
  return o;
}

std::string desktopEntry(const std::string& name, const std::string& target) {
  std::string out = "[Desktop Entry]\nType=Application\n";
  out += "Name=" + plat::desktopEntryValue(name) + "\n";
  // Two layers, in this order: first the quoting of an Exec argument, then the escaping of a
  // value. One backslash in the target becomes two in the first and four in the second, and a
  // reader undoes them in reverse.
  out += "Exec=" + plat::desktopEntryValue(plat::desktopExecArgument(target)) + "\n";
  out += "Path=" + plat::desktopEntryValue(plat::parentPath(target)) + "\n";
  out += "Icon=" + plat::desktopEntryValue(target) + "\n";
  out += "Terminal=false\n";
  return out;
}

// A shortcut that cannot be made is passed over; the system's reason is told on
// standard error.
void shortcut(const std::string& link, const std::string& target) {
  // A folder that cannot be made is only reported; the write below is still tried and reports its
  // own failure.
  if (auto made = plat::makeDirs(plat::parentPath(link)); !made) core::tellReason("shortcut " + link, made.error());
  if (windowsLinks()) return runWaited(linkCommand(link, target));
  // The entry's visible name comes from the file name, so a number such as " (2)" shows in the
  // menu too.
  if (auto written = core::writeFileSafe(link, desktopEntry(stem(plat::fileName(link)), target)); !written)
    core::tellReason("shortcut " + link, written.error());
}

void makeShortcuts(const std::string& linkName, const std::string& target, bool desktop) {
  shortcut(plat::joinPath(startMenuDir(), linkName), target);
  if (desktop) shortcut(plat::joinPath(core::desktopDir(), linkName), target);
}

std::string hubShortcutName() { return shortcutName(menuFolderName); }

std::string shortcutOf(const installed& r) { return r.Shortcut.empty() ? shortcutName(r.Name) : r.Shortcut; }

// A record without a Shortcut has no answer of its own in DesktopShortcut, so what the user asked
// for stands in for it.
bool ownsDesktopShortcut(const installed& r) { return r.Shortcut.empty() ? r.Desktop : r.DesktopShortcut; }

shortcutClaim::~shortcutClaim() {
  // A default or moved-from claim has an empty name and frees nothing, so a name is released once,
  // by the last object that holds it.
  if (name.empty()) return;
  std::lock_guard lock(claimsMu);
  claimed.erase(folded(name));
}

shortcutClaim claimShortcutName(const std::string& id, const std::string& displayName, const installedMap& all) {
  auto self = all.find(id);
  const std::string own = self == all.end() ? "" : folded(shortcutOf(self->second));
  // The hub's name is taken from the start, so a program with the same display name gets " (2)" or
  // a higher number.
  std::set<std::string> taken{folded(hubShortcutName())};
  for (auto& [otherID, r] : all)
    if (otherID != id) taken.insert(folded(shortcutOf(r)));
  const std::string base = storage::safeName(displayName, fallbackName);
  const std::string ext = windowsLinks() ? ".lnk" : ".desktop";
  const std::string menu = startMenuDir(), desk = core::desktopDir();
  // Held from the first look at the claims to the insert, so that two installs at the same time
  // cannot both find a name free.
  std::lock_guard lock(claimsMu);
  // An update keeps the name its program's shortcuts already bear, while that name
  // still comes of the display name and nobody else holds it.
  if (!own.empty() && inSequence(own, folded(base), folded(ext)) && !taken.contains(own) && !claimed.contains(own)) {
    claimed.insert(own);
    // The recorded spelling is handed back, not the folded one, so the update writes over the
    // existing files under the same name.
    return shortcutClaim(shortcutOf(self->second));
  }
  // Ends: every name tried and refused is one of finitely many records, claims and files.
  for (int n = 1;; ++n) {
    std::string name = n == 1 ? base + ext : base + " (" + std::to_string(n) + ")" + ext;
    std::string key = folded(name);
    if (taken.contains(key) || claimed.contains(key)) continue;
    // A file in either folder uses a name up even without a record. With "Tool.lnk" on the desktop
    // and "Tool (2).lnk" claimed, the answer is "Tool (3).lnk", provided that one is free.
    if (key != own && (plat::fileExists(plat::joinPath(menu, name)) || plat::fileExists(plat::joinPath(desk, name))))
      continue;
    claimed.insert(key);
    return shortcutClaim(std::move(name));
  }
}

void removeShortcuts(const installed& r) {
  std::string name = shortcutOf(r);
  (void)plat::removeFile(plat::joinPath(startMenuDir(), name));
  if (r.Shortcut.empty() || r.DesktopShortcut) (void)plat::removeFile(plat::joinPath(core::desktopDir(), name));
}

void removeOwnShortcuts(const std::string& id, const installedMap& all) {
  auto self = all.find(id);
  // The record must still be in `all`: uninstallApp calls this before erasing it, since without
  // the record the shortcut's name is unknown and nothing is removed.
  if (self == all.end()) return;
  const std::string key = folded(shortcutOf(self->second));
  if (key == folded(hubShortcutName())) return;
  for (auto& [otherID, r] : all)
    if (otherID != id && folded(shortcutOf(r)) == key) return;
  removeShortcuts(self->second);
}

}  // namespace hub
