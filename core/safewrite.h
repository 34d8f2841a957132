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
// a ".tmp" that is there while no writer runs is a leftover.
void clearLeftoverTemps(const std::string& dir);

}  // namespace core
