// Shortcuts to installed programs in the hub's own Start-menu folder and, on
// request, on the desktop. On Windows they are .lnk files written by PowerShell
// through WScript.Shell with a fixed script; the paths reach it only through the
// environment. The Linux stand-in writes desktop entries itself.
#pragma once
#include <functional>
#include <string>

#include "hub/state.h"
#include "platform/process.h"

namespace hub {

// APPDATA\Microsoft\Windows\Start Menu\Programs\Velmaro (on Linux the XDG
// applications folder, then Velmaro). Never fails, creates nothing.
std::string startMenuDir();
// The shortcut file name for a display name: safeName with "תוכנה" as the
// fallback, then ".lnk" (".desktop" on Linux).
std::string shortcutName(const std::string& displayName);

// Writes a shortcut at `link` to `target` (working folder: the target's folder;
// icon: its first icon). Waits until it is written; reports nothing.
void shortcut(const std::string& link, const std::string& target);
// Writes the Start-menu shortcut of that file name and, when asked, the desktop one.
void makeShortcuts(const std::string& linkName, const std::string& target, bool desktop);

// A program's shortcuts belong to it alone. The hub's own shortcut file name:
std::string hubShortcutName();
// The file name a record's shortcuts bear: the one its install chose, or for a
// record from an older copy, the one of its display name.
std::string shortcutOf(const installed& r);
// Whether the record's program has a desktop shortcut of its making.
bool ownsDesktopShortcut(const installed& r);

// A shortcut file name chosen for one install, held against other installs that
// run at the same time until the claim ends (after the record is saved).
struct shortcutClaim {
  std::string name;
  shortcutClaim() = default;
  explicit shortcutClaim(std::string n) : name(std::move(n)) {}
  shortcutClaim(shortcutClaim&& o) noexcept : name(std::move(o.name)) { o.name.clear(); }
  shortcutClaim& operator=(shortcutClaim&&) = delete;
  ~shortcutClaim();
};
// The first of shortcutName(displayName), then "name (2)", "name (3)" ... (the
// number before the extension) that is not the hub's own, not another installed
// program's, not held by another install under way, and not a file in either
// folder that this program's earlier install did not make. Case-free, as Windows
// compares file names.
shortcutClaim claimShortcutName(const std::string& id, const std::string& displayName, const installedMap& all);

// Deletes the record's shortcuts: the Start-menu one, and the desktop one where it
// made one (a record from an older copy: tried on the desktop too).
void removeShortcuts(const installed& r);
// The same for the program `id` of `all`, leaving a file that the hub or another
// installed program bears as well (records from older copies may share a name).
void removeOwnShortcuts(const std::string& id, const installedMap& all);

// The PowerShell run that writes one .lnk file: program, arguments, hidden window
// and the three variables at the end of the environment.
plat::processOptions linkCommand(const std::string& link, const std::string& target);
inline const std::string linkScript =
    "$s=(New-Object -ComObject WScript.Shell).CreateShortcut($env:QV_LNK);$s.TargetPath=$env:QV_TGT;"
    "$s.WorkingDirectory=$env:QV_DIR;$s.IconLocation=$env:QV_TGT+',0';$s.Save()";
// The text of a desktop entry that starts `target` in its folder.
std::string desktopEntry(const std::string& name, const std::string& target);

// Runs the PowerShell command and waits for it (plat::runProcess unless a test
// puts a recorder in place for the object's life: Wine's powershell.exe does
// nothing). Empty: the default.
using shortcutRunner = std::function<void(const plat::processOptions&)>;
struct ScopedShortcutRunnerForTests {
  explicit ScopedShortcutRunnerForTests(shortcutRunner r);
  ~ScopedShortcutRunnerForTests();
  ScopedShortcutRunnerForTests(const ScopedShortcutRunnerForTests&) = delete;
  ScopedShortcutRunnerForTests& operator=(const ScopedShortcutRunnerForTests&) = delete;

 private:
  shortcutRunner previous;
};

}  // namespace hub
