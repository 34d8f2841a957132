// safeName on any text: what comes out is a name Windows can hold as a file name.
#include <cstdint>
#include <string>

#include "core/text.h"
#include "fuzzsupport.h"
#include "storage/safename.h"

namespace {

bool deviceStem(std::string_view s) {
  size_t end = s.find('.');
  std::string_view stem = s.substr(0, end);
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  std::string up;
  for (char c : stem) up += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  for (std::string_view d : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
    if (up == d) return true;
  if (up.size() == 4 && (up.starts_with("COM") || up.starts_with("LPT")) && up[3] >= '0' && up[3] <= '9') return true;
  return false;
}

void checkName(std::string_view name, std::string_view fallback) {
  std::string s = storage::safeName(name, fallback);
  if (s == fallback) return;
  FUZZ_CHECK(!s.empty(), "");
  size_t codePoints = 0;
  for (size_t i = 0; i < s.size(); ++codePoints) {
    char32_t cp;
    size_t n = fuzz::strictCodePoint(s, i, cp);
    if (n == 0) {
      // A byte of no character stays a byte (it is not read as a forbidden one).
      ++i;
      continue;
    }
    FUZZ_CHECK(cp >= 0x20 && (cp >= 0x80 ||
                              std::string_view("<>:\"/\\|?*").find(static_cast<char>(cp)) == std::string_view::npos),
               s);
    if (i == 0) FUZZ_CHECK(!core::isUnicodeSpace(cp), s);
    // No bidirectional control, which could make "x\u202Egpj.exe" show as a picture.
    FUZZ_CHECK(!(cp >= 0x202A && cp <= 0x202E) && !(cp >= 0x2066 && cp <= 0x2069), s);
    // Nor DEL, a C1 control, a direction mark or a leading byte order mark, which show nothing.
    FUZZ_CHECK(!(cp >= 0x7F && cp <= 0x9F) && cp != 0x200E && cp != 0x200F && cp != 0x061C, s);
    if (i == 0) FUZZ_CHECK(cp != 0xFEFF, s);
    i += n;
  }
  FUZZ_CHECK(codePoints <= storage::safeNameLength, s);
  // The cut never splits a character: a name in UTF-8 stays UTF-8.
  if (fuzz::validUTF8(name)) FUZZ_CHECK(fuzz::validUTF8(s), s);
  FUZZ_CHECK(s.find("  ") == std::string::npos, s);
  FUZZ_CHECK(!deviceStem(s), s);
  // A name under the limit is complete: nothing at its end that Windows would drop.
  if (codePoints < storage::safeNameLength) FUZZ_CHECK(s.back() != '.' && s.back() != ' ', s);
  // Each code point of the result comes from the name, except the spaces and a "_" after a device name.
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    size_t n = core::codePointAt(s, i, cp);
    if (s[i] != ' ' && s[i] != '_') FUZZ_CHECK(name.find(s.substr(i, n)) != std::string_view::npos, s);
    i += n;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::initProcess();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  std::string_view name(reinterpret_cast<const char*>(data), size);
  checkName(name, "Velmaro");
  checkName(name, "\xD7\xAA\xD7\x95\xD7\x9B\xD7\xA0\xD7\x94");  // the shortcut fallback
  return 0;
}
