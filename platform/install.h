// What installing the program into the user's profile asks of the system: its
// entry in the list of installed programs (the removal entry), deleting the install
// folder after the program has ended, and file-name comparison.
#pragma once
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"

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
std::string installEntryFile(const std::string& key);

// The process that deletes the install folder once this one has ended, given the
// command text in cmd.exe's syntax. An empty program: this system lets a running
// program's folder be deleted at once, so the caller deletes it itself.
processOptions delayedRemovalProcess(const std::string& commandText);

// Moves `from` over `to` in one step, trying once: unlike replaceFile it does not
// wait for a holder of the target to let go, since the installation has a retry
// loop of its own with a quit request to the running copy between tries.
std::expected<void, std::string> renameOnce(const std::string& from, const std::string& to);

// Lets the copied program file be started (the executable mode bits, where files
// have them; nothing to do on Windows).
std::expected<void, std::string> makeRunnable(const std::string& path);

// Whether a file's first bytes (up to programHeadLength of them, fewer when the file
// is shorter) mark a program that this system can start.
inline constexpr std::size_t programHeadLength = 4;
bool looksLikeProgram(std::string_view head);

// Whether two UTF-8 texts are equal when letter case is ignored.
bool equalIgnoringCase(std::string_view a, std::string_view b);

}  // namespace plat
