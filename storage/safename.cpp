#include "storage/safename.h"

#include <array>
#include <cstdio>

#include "core/appinfo.h"
#include "core/patterns.h"
#include "core/text.h"
#include "platform/files.h"
#include "storage/pathcheck.h"

namespace storage {

using namespace core;

namespace {
bool equalsUpper(std::string_view s, std::string_view upper) {
  if (s.size() != upper.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != upper[i]) return false;
  }
  return true;
}

// The names Windows keeps for devices, in any letter case: CON, PRN, AUX, NUL,
// COM0-9 and LPT0-9 (also with a superscript 1, 2 or 3), CONIN$ and CONOUT$.
bool isDeviceName(std::string_view stem) {
  for (std::string_view d : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
    if (equalsUpper(stem, d)) return true;
  if (stem.size() < 4) return false;
  std::string_view head = stem.substr(0, 3), tail = stem.substr(3);
  if (!equalsUpper(head, "COM") && !equalsUpper(head, "LPT")) return false;
  if (tail.size() == 1) return tail[0] >= '0' && tail[0] <= '9';
  return tail == "\u00B9" || tail == "\u00B2" || tail == "\u00B3";
}

// Windows reads the part before the first dot, without trailing spaces, as the
// device name, whatever follows ("nul.txt", "con .tar.gz"); a "_" after that part
// turns it back into an ordinary file name.
void avoidDeviceName(std::string& s) {
  size_t end = s.find('.');
  if (end == std::string::npos) end = s.size();
  while (end > 0 && s[end - 1] == ' ') --end;
  if (!isDeviceName(std::string_view(s).substr(0, end))) return;
  std::string out = s.substr(0, end);
  out += '_';
  out.append(s, end);
  s = std::move(out);
}

// Characters a person cannot see in a file name, so that what a name shows is
// what it is: the embedding, override and isolate controls (U+202A-U+202E,
// U+2066-U+2069) reorder it ("gpj.exe" behind U+202E displays as "exe.jpg"); DEL,
// the C1 controls (U+0080-U+009F) and the direction marks U+200E, U+200F and
// U+061C show nothing at all.
bool isInvisible(char32_t c) {
  return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || (c >= 0x7F && c <= 0x9F) || c == 0x200E ||
         c == 0x200F || c == 0x061C;
}

// Drops the invisible characters. Bytes that start no character stay bytes;
// where a character between two of them goes, a space keeps them apart, so that
// they cannot join into a character the name never held (C3 7F A9 would be "é").
std::string withoutInvisible(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  bool lastInvalid = false, dropped = false;
  for (size_t i = 0; i < name.size();) {
    char32_t cp;
    size_t n = codePointAt(name, i, cp);
    if (isInvisible(cp)) {
      dropped = true;
    } else {
      bool invalid = cp == invalidUnit;
      if (invalid && lastInvalid && dropped) out += ' ';
      out.append(name, i, n);
      lastInvalid = invalid;
      dropped = false;
    }
    i += n;
  }
  return out;
}
}  // namespace

std::string safeName(std::string_view name, std::string_view fallback) {
  std::string replaced = boost::regex_replace(withoutInvisible(name), patterns().badNameChars, " ",
                                              boost::regex_constants::format_literal);
  // Trims white space at both ends and turns every inner run into one space.
  std::string s;
  bool gap = false;
  for (size_t i = 0; i < replaced.size();) {
    char32_t cp;
    size_t n = codePointAt(replaced, i, cp);
    if (isUnicodeSpace(cp)) {
      gap = !s.empty();
    } else if (cp == 0xFEFF && s.empty()) {
      // A byte order mark in front, pasted from a file's start, would sit unseen
      // before the name (inside a name it is no such mark and stays).
    } else {
      if (gap) s += ' ';
      gap = false;
      s.append(replaced, i, n);
    }
    i += n;
  }
  while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.pop_back();
  avoidDeviceName(s);
  // The cut comes last and nothing is trimmed after it.
  size_t at = 0;
  for (size_t count = 0; at < s.size() && count < safeNameLength; ++count) {
    char32_t cp;
    at += codePointAt(s, at, cp);
  }
  s.resize(at);
  if (s.empty()) return std::string(fallback);
  return s;
}

namespace {
std::string candidate(const std::string& folder, const std::string& base, const std::string& ext, int n) {
  if (n == 1) return plat::joinPath(folder, base + ext);
  return plat::joinPath(folder, base + " (" + std::to_string(n) + ")" + ext);
}
}  // namespace

std::optional<std::string> freePath(const std::string& folder, const std::string& base, const std::string& ext,
                                    int limit) {
  for (int n = 1; n <= limit; ++n) {
    std::string p = candidate(folder, base, ext, n);
    if (checkPath(p) == pathState::absent) return p;
  }
  return std::nullopt;
}

std::expected<std::string, std::string> createFreeFile(const std::string& folder, const std::string& base,
                                                       const std::string& ext, std::string_view content, int limit) {
  for (int n = 1; n <= limit; ++n) {
    std::string p = candidate(folder, base, ext, n);
    // The check skips names that are taken (or cannot be told apart from taken);
    // the exclusive creation settles a race with another save of the same name.
    if (checkPath(p) != pathState::absent) continue;
    auto made = plat::createExclusive(p, content);
    if (!made) return std::unexpected(std::move(made.error()));
    if (*made == plat::createResult::created) return p;
  }
  return std::unexpected("no free name up to (" + std::to_string(limit) + ")");
}

}  // namespace storage
