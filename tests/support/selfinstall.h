// The program as the tests start it: a copy placed where it installs itself (so that
// it serves instead of handing over to an installed copy), and the entry that it
// writes in the list of installed programs, read back as the system holds it.
#pragma once
#include <map>
#include <optional>
#include <string>

namespace testenv {

// The built program (another version when asked), as the running system names it.
std::string builtProgram(bool otherVersion = false);

// <localAppData>\Programs\Quorvi\Quorvi.exe, where the program installs itself.
std::string installedPath(const std::string& localAppData);
// Copies the program there unless a copy is there already (a running copy cannot be
// overwritten on Windows); returns the installed path, or empty when the copy failed.
std::string placeInstalled(const std::string& program, const std::string& localAppData);

struct entryValue {
  std::string type;  // "REG_SZ", "REG_DWORD"
  std::string data;  // a DWORD in decimal
  bool operator==(const entryValue&) const = default;
};
// The values of the registry key (reg.exe export on Windows; the desktop-entry
// stand-in elsewhere), or nothing when there is no such entry.
std::optional<std::map<std::string, entryValue>> readInstallEntry(const std::string& key);

}  // namespace testenv
