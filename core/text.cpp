#include "core/text.h"

namespace core {

size_t codePointAt(std::string_view s, size_t i, char32_t& cp) {
  auto b = static_cast<unsigned char>(s[i]);
  size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (n == 0 || i + n > s.size()) {
    cp = invalidUnit;
    return 1;
  }
  char32_t v = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
  for (size_t k = 1; k < n; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c >> 6) != 2) {
      cp = invalidUnit;
      return 1;
    }
    v = (v << 6) | (c & 0x3F);
  }
  // Overlong forms (C0 85 for U+0005), surrogates and values past U+10FFFF are no
  // well-formed UTF-8: read as code points they would let a control character or a
  // slash pass as something else.
  static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (v < smallest[n] || (v >= 0xD800 && v <= 0xDFFF) || v > 0x10FFFF) {
    cp = invalidUnit;
    return 1;
  }
  cp = v;
  return n;
}

bool isUnicodeSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string trimUnicodeSpace(std::string_view s) {
  size_t start = s.size(), end = 0;
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    size_t n = codePointAt(s, i, cp);
    if (!isUnicodeSpace(cp)) {
      if (start == s.size()) start = i;
      end = i + n;
    }
    i += n;
  }
  return start < end ? std::string(s.substr(start, end - start)) : std::string();
}

bool sameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  return true;
}

}  // namespace core
