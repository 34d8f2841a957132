// The program's only native window: a blocking right-to-left message box.
#pragma once
#include <string>

namespace plat {
void showInfo(const std::string& title, const std::string& text);
bool askYesNo(const std::string& title, const std::string& text);
}  // namespace plat
