// Shortcuts to installed programs in the hub's own Start-menu folder and, on
// request, on the desktop. On Windows they are .lnk files written by PowerShell
// through WScript.Shell with a fixed script; the paths reach it only through the
// environment. The Linux stand-in writes desktop entries itself.
#pragma once
#include <functional>
#include <string>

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
void makeShortcuts(const std::string& displayName, const std::string& target, bool desktop);
void removeShortcuts(const std::string& displayName);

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
