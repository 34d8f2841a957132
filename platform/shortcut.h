// How this platform's shortcuts are made: Windows shortcut files (.lnk) written
// through PowerShell, or, as the Linux stand-in, desktop entries (.desktop) that
// the program writes itself. The writers live with their users; this only tells
// which one applies here.
#pragma once
#include <string>
#include <string_view>

namespace plat {

enum class shortcutStyle {
  windowsLink,   // .lnk under APPDATA\Microsoft\Windows\Start Menu\Programs and on the desktop
  desktopEntry,  // .desktop under the XDG applications folder and on the desktop
};

shortcutStyle shortcutStyleHere();

// Desktop-entry text, shared by the hub's shortcuts and the program's own entry:
// a string value with backslash, line breaks and tabs escaped (and a leading space
// as "\s"), and one argument of an Exec line in the entry's own quoting ("%"
// doubled, since it starts a field code), before the value escaping.
std::string desktopEntryValue(std::string_view s);
std::string desktopExecArgument(std::string_view s);

}  // namespace plat
