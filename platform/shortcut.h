// How this platform's shortcuts are made: Windows shortcut files (.lnk) written
// through PowerShell, or, as the Linux stand-in, desktop entries (.desktop) that
// the program writes itself. The writers live with their users; this only tells
// which one applies here.
#pragma once

namespace plat {

enum class shortcutStyle {
  windowsLink,   // .lnk under APPDATA\Microsoft\Windows\Start Menu\Programs and on the desktop
  desktopEntry,  // .desktop under the XDG applications folder and on the desktop
};

shortcutStyle shortcutStyleHere();

}  // namespace plat
