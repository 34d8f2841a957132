// Turning a name given by the user or the catalog into a file name, and finding a
// path that no file holds yet, so that a saved file never overwrites another.
#pragma once
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace storage {

// The longest safe name, in code points.
inline constexpr size_t safeNameLength = 60;
// The highest number that freePath and createFreeFile try ("name (9999).ext").
inline constexpr int freeNameLimit = 9999;

// A text fit for a Windows file name: what a person cannot see in it is dropped
// (the bidirectional controls U+202A-U+202E and U+2066-U+2069, DEL and the C1
// controls, the marks U+200E, U+200F and U+061C, a leading U+FEFF), runs of
// forbidden characters become one space, white space is trimmed and collapsed,
// trailing dots and spaces go, at most 60 code points stay; `fallback` when
// nothing is left. Never fails.
// Windows device names (CON, NUL.txt, ...) get a "_" after the device part,
// since a save under such a name reaches a device instead of a file.
std::string safeName(std::string_view name, std::string_view fallback);

// The first of folder/base+ext, folder/"base (2)"+ext, ... that does not exist;
// a path whose check fails for another reason counts as taken. Nothing once
// `limit` is passed.
std::optional<std::string> freePath(const std::string& folder, const std::string& base, const std::string& ext,
                                    int limit = freeNameLimit);

// Creates a new file under the first free name of freePath's sequence and writes
// `content` into it, in one step with the choice of the name: the file is created
// only if no file of that name exists, and a name taken in the meantime moves on
// to the next number. Gives the path, or the reason it failed (the system's text,
// or that no number up to `limit` was free). A failed write leaves what was written.
std::expected<std::string, std::string> createFreeFile(const std::string& folder, const std::string& base,
                                                       const std::string& ext, std::string_view content,
                                                       int limit = freeNameLimit);

}  // namespace storage
