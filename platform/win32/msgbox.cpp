/*
 * Shows message boxes laid out for right-to-left text; each call blocks until the user answers.
 */
#include <windows.h>

#include "platform/msgbox.h"
#include "platform/win32/wide.h"

namespace plat {
// Information icon, one OK button, right-aligned right-to-left text.
constexpr UINT infoStyle = MB_OK | MB_ICONINFORMATION | MB_RIGHT | MB_RTLREADING;
// 0x40 is the icon, 0x80000 the alignment, 0x100000 the reading order.
static_assert(infoStyle == 0x00180040);

void showInfo(const std::string& title, const std::string& text) {
  MessageBoxW(nullptr, widen(text).c_str(), widen(title).c_str(), infoStyle);
}

bool askYesNo(const std::string& title, const std::string& text) {
  // Closing without IDYES, or a failed call's zero, counts as no.
  return MessageBoxW(nullptr, widen(text).c_str(), widen(title).c_str(),
                     MB_YESNO | MB_ICONQUESTION | MB_RIGHT | MB_RTLREADING) == IDYES;
}
}  // namespace plat
