// The safe writer of every JSON file the program keeps.
#pragma once
#include <expected>
#include <string>
#include <string_view>

namespace core {

// Writes `content` to path + ".tmp", forces it to disk and moves it over `path`
// in one step, so readers see the old file or the new one, never a torn one.
// The ".tmp" is made new each time: a leftover, or a link put in its place, is
// deleted, never written through.
// Writers of the same path are serialised, since they share the ".tmp" name.
std::expected<void, std::string> writeFileSafe(const std::string& path, std::string_view content);

// Deletes every "<name>.json.tmp" in `dir` that a killed writer left behind. Each
// is deleted under its file's writer lock, so a save under way is never touched:
// a ".tmp" that is there while no writer runs is a leftover. The same holds for the
// names that claimTempName hands out, while none of them is claimed.
void clearLeftoverTemps(const std::string& dir);

// A temporary name of its own beside `path` (path + "." + 20 hexadecimal characters +
// ".tmp") for a writer that takes its time, such as a save that follows its body while
// it arrives: no other writer uses it, and clearLeftoverTemps leaves it alone until it
// is released.
std::string claimTempName(const std::string& path);
void releaseTempName(const std::string& tmp);

}  // namespace core
