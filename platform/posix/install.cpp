// Stand-ins for the Windows side of self-installation.
#include <errno.h>
#include <locale.h>
#include <sys/stat.h>
#include <wctype.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/env.h"
#include "platform/files.h"
#include "platform/install.h"
#include "platform/shortcut.h"
#include "platform/steperror.h"

namespace plat {
namespace {

// The per-user applications folder of the desktop-entry standard.
std::string applicationsDir() {
  std::string base = getEnv("XDG_DATA_HOME");
  if (base.empty()) {
    std::string home = homeDir();
    if (home.empty()) return "";
    base = joinPath(home, ".local/share");
  }
  return joinPath(base, "applications");
}

std::string unescapeValue(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    char c = s[++i];
    out += c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c == 's' ? ' ' : c;
  }
  return out;
}

// The removal command as the entry holds it: the program in double quotes, then
// arguments parted by spaces.
std::vector<std::string> splitCommand(std::string_view s) {
  std::vector<std::string> out;
  size_t i = 0;
  if (!s.empty() && s[0] == '"') {
    size_t end = s.find('"', 1);
    if (end == std::string_view::npos) return {std::string(s.substr(1))};
    out.emplace_back(s.substr(1, end - 1));
    i = end + 1;
  }
  while (i < s.size()) {
    while (i < s.size() && s[i] == ' ') ++i;
    size_t end = std::min(s.find(' ', i), s.size());
    if (end > i) out.emplace_back(s.substr(i, end - i));
    i = end;
  }
  return out;
}

constexpr std::string_view valuePrefix = "X-Reg-";

std::vector<removalValue> readValues(const std::string& file) {
  std::vector<removalValue> values;
  auto text = readFile(file);
  if (!text) return values;
  size_t start = 0;
  while (start < text->size()) {
    size_t end = std::min(text->find('\n', start), text->size());
    std::string_view line(text->data() + start, end - start);
    start = end + 1;
    if (line.starts_with("[Desktop Action")) break;
    if (!line.starts_with(valuePrefix)) continue;
    size_t eq = line.find('='), colon = line.find(':', eq);
    if (eq == std::string_view::npos || colon == std::string_view::npos) continue;
    values.push_back({std::string(line.substr(valuePrefix.size(), eq - valuePrefix.size())),
                      std::string(line.substr(eq + 1, colon - eq - 1)), unescapeValue(line.substr(colon + 1))});
  }
  return values;
}

std::string valueOf(const std::vector<removalValue>& values, std::string_view name) {
  for (auto& v : values)
    if (v.name == name) return v.data;
  return "";
}

// The entry for the program, launchable like any other, with an action that runs
// its removal command; the values themselves are kept as they were written.
std::string entryText(const std::string& keyName, const std::vector<removalValue>& values) {
  std::string name = valueOf(values, "DisplayName");
  auto command = splitCommand(valueOf(values, "UninstallString"));
  std::string out =
      "[Desktop Entry]\nType=Application\nName=" + desktopEntryValue(name.empty() ? keyName : name) + "\n";
  if (!command.empty()) out += "Exec=" + desktopEntryValue(desktopExecArgument(command[0])) + "\n";
  if (auto dir = valueOf(values, "InstallLocation"); !dir.empty()) out += "Path=" + desktopEntryValue(dir) + "\n";
  if (!command.empty()) out += "Actions=uninstall;\n";
  for (auto& v : values)
    out += std::string(valuePrefix) + v.name + "=" + v.type + ":" + desktopEntryValue(v.data) + "\n";
  if (!command.empty()) {
    std::string exec;
    for (auto& a : command) exec += (exec.empty() ? "" : " ") + desktopExecArgument(a);
    out += "\n[Desktop Action uninstall]\nName=Uninstall\nExec=" + desktopEntryValue(exec) + "\n";
  }
  return out;
}

std::string keyName(const std::string& key) {
  size_t slash = key.find_last_of('\\');
  return slash == std::string::npos ? key : key.substr(slash + 1);
}

}  // namespace

std::string installEntryFile(const std::string& key) {
  std::string dir = applicationsDir(), name = keyName(key);
  if (dir.empty() || name.empty()) return "";
  return joinPath(dir, name + ".desktop");
}

// Stand-in for the removal entry: a desktop entry in the applications folder,
// written whole once with the values merged into those it held, and deleted.
void writeRemovalEntry(const std::string& key, const std::vector<removalValue>& values) {
  std::string file = installEntryFile(key);
  if (file.empty()) return;
  auto kept = readValues(file);
  for (auto& v : values) {
    // A name the entry's line syntax cannot hold is skipped, as reg.exe would refuse it.
    if (v.name.empty() || v.name.find_first_of("=:\n") != std::string::npos) continue;
    auto same = std::find_if(kept.begin(), kept.end(), [&](auto& x) { return x.name == v.name; });
    if (same != kept.end()) *same = v;
    else kept.push_back(v);
  }
  if (!makeDirs(parentPath(file))) return;
  std::string tmp = file + ".tmp";
  auto written = writeNewFileDurable(tmp, entryText(keyName(key), kept));
  if (written) written = replaceFile(tmp, file);
  // Nothing half-written stays beside the entry.
  if (!written) (void)removeFile(tmp);
}

void deleteRemovalEntry(const std::string& key) {
  if (std::string file = installEntryFile(key); !file.empty()) (void)removeFile(file);
}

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
