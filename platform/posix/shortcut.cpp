// Stand-in for Windows shortcuts: desktop entries, which desktops read from the
// applications folder and the desktop.
#include "platform/shortcut.h"

namespace plat {
shortcutStyle shortcutStyleHere() { return shortcutStyle::desktopEntry; }
}  // namespace plat
