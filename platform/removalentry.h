// The program's entry in the system's list of installed programs (on Windows the
// "Add or remove programs" list, under HKCU\...\Uninstall): the removal entry that
// self-installation writes and self-removal deletes.
#pragma once
#include <string>
#include <vector>

namespace plat {

// One value of the removal entry, as the list of installed programs holds it.
struct removalValue {
  std::string name;
  std::string type;  // "REG_SZ" (text) or "REG_DWORD" (a number, in decimal)
  std::string data;
};

// Writes the values into the entry of `key` (a key under HKCU\...\Uninstall), in
// their order, each replacing a value of its name; the entry's other values stay.
// A value that cannot be written does not stop the next; nothing is reported.
void writeRemovalEntry(const std::string& key, const std::vector<removalValue>& values);
// Deletes the entry of `key` with all its values; nothing is reported.
void deleteRemovalEntry(const std::string& key);

// Where the stand-in for the list of installed programs keeps the entry of a key
// (empty on Windows, where the registry itself holds it).
std::string removalEntryFile(const std::string& key);

}  // namespace plat
