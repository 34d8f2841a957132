/*
 * Reports windowsLink as the shortcut style for this platform.
 */
#include "platform/shortcut.h"

namespace plat {
shortcutStyle shortcutStyleHere() { return shortcutStyle::windowsLink; }
}  // namespace plat
