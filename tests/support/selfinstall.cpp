/*
 * Puts a copy of the built program at its install path and reads the install entry back as a map
 * from value name to type and data. On Windows the entry goes through a reg.exe export file, which
 * is converted from UTF-16 to UTF-8, split into lines and parsed; elsewhere the desktop-entry file
 * is split and parsed directly. Both ways skip lines they do not recognise and return nothing when
 * the source cannot be read, so callers handle one shape on either system.
 */
#include "support/selfinstall.h"

#include <filesystem>
#include <vector>

#include "platform/env.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/programfiles.h"
#include "platform/random.h"
#include "platform/removalentry.h"
#include "support/echorecords.h"
#include "support/testenv.h"

namespace testenv {
namespace {


// Picks the length by the size of c, then puts six bits in each byte after the first: 0x20AC takes
// the three-byte branch and gives E2 82 AC.
void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// reg.exe writes its export files in UTF-16 (little-endian, with a byte-order mark).
std::string utf16ToUtf8(const std::string& bytes) {
  std::string out;
  // The byte-order mark is stepped over; otherwise it would be decoded as a character in front of
  // the first line.
  size_t i =
      bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE
          ? 2
          : 0;
  auto unit = [&](size_t k) {
    return static_cast<char32_t>(static_cast<unsigned char>(bytes[k]) |
                                 (static_cast<unsigned char>(bytes[k + 1]) << 8));
  };
  // Needs two bytes per unit, so an odd byte at the end is dropped.
  for (; i + 1 < bytes.size(); i += 2) {
    char32_t c = unit(i);
    if (c >= 0xD800 && c < 0xDC00 && i + 3 < bytes.size()) {
      char32_t low = unit(i + 2);
      if (low >= 0xDC00 && low < 0xE000) {
        // A surrogate pair becomes one character: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
        // 0x1F600. A surrogate without its partner is passed on as it is.
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    appendUtf8(out, c);
  }
  return out;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  // With <=, text that ends in a newline yields one more, empty line, and empty text yields a
  // single empty line; callers skip those.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
    start = end + 1;
  }
  return out;
}

// A double-quoted .reg string from s[i] (at the opening quote); i ends past the closing one.
std::string regString(const std::string& s, size_t& i) {
  std::string out;
  for (++i; i < s.size() && s[i] != '"'; ++i) {
    // A backslash makes the next character plain data, so an escaped quote does not end the string
    // and a doubled backslash becomes one.
    if (s[i] == '\\' && i + 1 < s.size()) ++i;
    out += s[i];
  }
  // Without a closing quote i ends beyond s.size(), so callers must check the range before they
  // read s[i].
  ++i;
  return out;
}

std::optional<std::map<std::string, entryValue>> exportedEntry(const std::string& key) {
  unsigned char r[4];
  plat::randomBytes(r, sizeof r);
  std::string file = plat::joinPath(plat::tempDir(), "entry-" + std::to_string(r[0] | r[1] << 8 | r[2] << 16) + ".reg");
  auto run = plat::runProcess({.program = "reg.exe", .args = {"export", key, file, "/y"}, .hidden = true}, 60000);
  auto bytes = plat::readFile(file);
  // Removed before the outcome is checked, so a failed export leaves no file behind either.
  plat::removeFile(file);
  if (!run.started || run.exitCode != 0 || !bytes) return std::nullopt;
  std::map<std::string, entryValue> values;
  for (auto& line : lines(utf16ToUtf8(*bytes))) {
    // Named values start with a quote; this passes over the file heading, key names, the default
    // value (@=) and the continuation lines of long hex data.
    if (line.empty() || line[0] != '"') continue;
    size_t i = 0;
    std::string name = regString(line, i);
    if (i >= line.size() || line[i] != '=') continue;
    std::string rest = line.substr(i + 1);
    if (!rest.empty() && rest[0] == '"') {
      size_t j = 0;
      values[name] = {"REG_SZ", regString(rest, j)};
    } else if (rest.starts_with("dword:")) {
      // The export holds hexadecimal digits: dword:0000000a is stored as "10".
      values[name] = {"REG_DWORD", std::to_string(std::stoul(rest.substr(6), nullptr, 16))};
    } else {
      values[name] = {"other", rest};
    }
  }
  return values;
}

// The stand-in keeps each value as a line X-Reg-<name>=<type>:<data>, data escaped
// as a desktop-entry string.
std::optional<std::map<std::string, entryValue>> desktopEntry(const std::string& key) {
  auto text = plat::readFile(plat::removalEntryFile(key));
  if (!text) return std::nullopt;
  std::map<std::string, entryValue> values;
  for (auto& line : lines(*text)) {
    // Values count only up to the first action group.
    if (line.starts_with("[Desktop Action")) break;
    if (!line.starts_with("X-Reg-")) continue;
    // The first colon after the equals sign ends the type, so data may hold colons itself:
    // X-Reg-A=REG_SZ:b:c gives name A, type REG_SZ and data b:c.
    size_t eq = line.find('='), colon = line.find(':', eq);
    if (eq == std::string::npos || colon == std::string::npos) continue;
    std::string data;
    for (size_t i = colon + 1; i < line.size(); ++i) {
      if (line[i] == '\\' && i + 1 < line.size()) {
        char c = line[++i];
        data += c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c == 's' ? ' ' : c;
      } else {
        data += line[i];
      }
    }
    values[line.substr(6, eq - 6)] = {line.substr(eq + 1, colon - eq - 1), data};
  }
  return values;
}

}  // namespace

std::string builtProgram(bool otherVersion) {
  if (onWindows()) return binaryPath(otherVersion ? "QuorviOther.exe" : "Quorvi.exe");
  return binaryPath(otherVersion ? "quorvi-other" : "quorvi");
}

std::string installedPath(const std::string& localAppData) {
  return plat::joinPath(plat::joinPath(plat::joinPath(localAppData, "Programs"), "Quorvi"), "Quorvi.exe");
}

std::string placeInstalled(const std::string& program, const std::string& localAppData) {
  std::string path = installedPath(localAppData);
  // An existing copy wins even when program names a different build; to switch versions under one
  // profile, the old copy has to go first.
  if (plat::fileExists(path)) return path;
  if (!copyProgram(program, path)) return "";
  // Executable on Linux, as the program's own copy makes it.
  if (!plat::makeRunnable(path)) return "";
  return path;
}

std::optional<std::map<std::string, entryValue>> readInstallEntry(const std::string& key) {
  return onWindows() ? exportedEntry(key) : desktopEntry(key);
}

}  // namespace testenv
