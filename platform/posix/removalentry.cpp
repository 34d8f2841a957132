// Stand-in for the removal entry: a desktop entry in the per-user applications folder.
#include <algorithm>
#include <string_view>

#include "platform/env.h"
#include "platform/files.h"
#include "platform/removalentry.h"
#include "platform/shortcut.h"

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

std::string removalEntryFile(const std::string& key) {
  std::string dir = applicationsDir(), name = keyName(key);
  if (dir.empty() || name.empty()) return "";
  return joinPath(dir, name + ".desktop");
}

// Stand-in for the removal entry: a desktop entry in the applications folder,
// written whole once with the values merged into those it held, and deleted.
void writeRemovalEntry(const std::string& key, const std::vector<removalValue>& values) {
  std::string file = removalEntryFile(key);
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
  if (std::string file = removalEntryFile(key); !file.empty()) (void)removeFile(file);
}

}  // namespace plat
