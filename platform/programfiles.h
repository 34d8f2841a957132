// What self-installation and program installs ask of the system about program
// files: deleting the install folder after the program has ended, a one-try rename,
// making a copied file startable, telling a program file by its first bytes, and
// comparing file names as the file system does.
#pragma once
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "platform/process.h"

namespace plat {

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
