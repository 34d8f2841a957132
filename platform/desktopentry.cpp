/*
 * Escapes text for desktop entry files, as a plain value or as a quoted Exec argument.
 */
#include "platform/shortcut.h"

namespace plat {

std::string desktopEntryValue(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  // Blanks after the "=" are ignored by readers, so a leading space must be written as \s.
  if (!out.empty() && out[0] == ' ') out.replace(0, 1, "\\s");
  return out;
}

std::string desktopExecArgument(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    // A single "%" would start a field code such as %f.
    if (c == '%') out += '%';
    out += c;
  }
  return out + "\"";
}

}  // namespace plat
