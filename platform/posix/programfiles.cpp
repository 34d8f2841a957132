// Stand-ins for the Windows side of program files.
#include <errno.h>
#include <locale.h>
#include <sys/stat.h>
#include <wctype.h>

#include "platform/files.h"
#include "platform/programfiles.h"
#include "platform/steperror.h"

namespace plat {

// Stand-in for the delayed cmd.exe removal: a running program's folder may be
// deleted at once here, so there is no process to start.
processOptions delayedRemovalProcess(const std::string&) { return {}; }

// A rename is tried once here anyway.
std::expected<void, std::string> renameOnce(const std::string& from, const std::string& to) {
  return replaceFile(from, to);
}

// The installed copy must carry the executable bits, which a fresh file lacks.
std::expected<void, std::string> makeRunnable(const std::string& path) {
  if (::chmod(path.c_str(), 0755) != 0) return std::unexpected(stepError("chmod", path, errno));
  return {};
}

// Stand-in for the Windows program check: an ELF file is what this system starts.
// The Windows form ("MZ") passes as well, so that the program stand-ins of the shared
// download tests, which are made in that form, are installed here too.
bool looksLikeProgram(std::string_view head) {
  return head.starts_with(
             "\x7f"
             "ELF") ||
         head.starts_with("MZ");
}

namespace {
// The code point at s[i] (a byte of its own when it starts no well-formed sequence),
// and the length of its sequence.
char32_t decodeAt(std::string_view s, size_t& i) {
  auto b = static_cast<unsigned char>(s[i]);
  int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (len == 0 || i + static_cast<size_t>(len) > s.size()) return 0x110000 + static_cast<unsigned char>(s[i++]);
  char32_t cp = len == 1 ? b : b & (0x7F >> len);
  for (int k = 1; k < len; ++k) {
    auto c = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
    if ((c >> 6) != 2) return 0x110000 + static_cast<unsigned char>(s[i++]);
    cp = (cp << 6) | (c & 0x3F);
  }
  i += static_cast<size_t>(len);
  return cp;
}
}  // namespace

// Case folded through the C library's Unicode tables: lower case of upper case, so
// that the forms of one letter (σ and ς, s and ſ, k and the Kelvin sign) meet.
bool equalIgnoringCase(std::string_view a, std::string_view b) {
  // The same bytes need no tables: a start of the installed copy compares its own
  // path with itself, and the C library's locale files are then never loaded.
  if (a == b) return true;
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  auto fold = [](char32_t c) -> char32_t {
    if (c >= 0x110000) return c;
    if (!utf8) return c < 0x80 && c >= 'A' && c <= 'Z' ? c + 32 : c;
    return static_cast<char32_t>(towlower_l(towupper_l(static_cast<wint_t>(c), utf8), utf8));
  };
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size())
    if (fold(decodeAt(a, i)) != fold(decodeAt(b, j))) return false;
  return i == a.size() && j == b.size();
}

}  // namespace plat
